// Stand-ins for stages whose modules have not landed yet; each module's
// owner deletes its stand-ins as the real code arrives.
#include "common/cmdlib.h"
#include "light/driver.h"
#include "light/lightface.h"

void AddPointLight(const LightEntity &, FaceLightInfo &) { FatalError("AddPointLight: not built yet"); }
void AddAreaLight(const FaceLightInfo &, float, FaceLightInfo &) { FatalError("AddAreaLight: not built yet"); }
void LightFace(int) { FatalError("LightFace: not built yet"); }
int StyleSlot(FaceLightInfo &, int, bool *) { FatalError("StyleSlot: not built yet"); }
int GetFileSpace(int) { FatalError("GetFileSpace: not built yet"); }
void ResetLightingSpace() {}
int LightingSpaceUsed() { FatalError("LightingSpaceUsed: not built yet"); }
void RunOnWorkers(void (*)(int)) { FatalError("RunOnWorkers: not built yet"); }
void LightFaceWorker(int) { FatalError("LightFaceWorker: not built yet"); }
