// Stand-ins for stages whose modules have not landed yet; each module's
// owner deletes its stand-ins as the real code arrives.
#include "common/cmdlib.h"
#include "light/driver.h"
#include "light/entities.h"
#include "light/frame.h"
#include "light/trace.h"

LightEntityTable light_entities;
FaceLeafList face_leafs[MAX_MAP_FACES];
int GlowenMain(int, char **) { FatalError("glowen: not built yet"); }
void LoadEntities() { FatalError("LoadEntities: not built yet"); }
void LinkTargets() { FatalError("LinkTargets: not built yet"); }
void SetLightKey(LightEntity *, const char *, const char *) { FatalError("SetLightKey: not built yet"); }
void WriteLightEntityText() { FatalError("WriteLightEntityText: not built yet"); }
void ResetLightEntities() {}
void ValidateLightInput() { FatalError("ValidateLightInput: not built yet"); }
void BuildFaceLeafLists() { FatalError("BuildFaceLeafLists: not built yet"); }
int LeafForPoint(const Vector3 &) { FatalError("LeafForPoint: not built yet"); }
int LeafCanSeeLeaf(int, int) { FatalError("LeafCanSeeLeaf: not built yet"); }
void BuildTraceTree() { FatalError("BuildTraceTree: not built yet"); }
int LineIsClear(const Vector3 &, const Vector3 &) { FatalError("LineIsClear: not built yet"); }
void ResetTraceState() {}
void SetupFaceInfo(FaceLightInfo &, int) { FatalError("SetupFaceInfo: not built yet"); }
void BuildTextureFrame(FaceLightInfo &) { FatalError("BuildTextureFrame: not built yet"); }
void MeasureFaceExtents(FaceLightInfo &) { FatalError("MeasureFaceExtents: not built yet"); }
void PlaceSamplePoints(FaceLightInfo &, float) { FatalError("PlaceSamplePoints: not built yet"); }
