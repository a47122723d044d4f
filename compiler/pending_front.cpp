// Stand-ins for stages whose modules have not landed yet; each module's
// owner deletes its stand-ins as the real code arrives.
#include "common/cmdlib.h"
#include "compiler/cliphull.h"
#include "compiler/driver.h"
#include "compiler/entities.h"
#include "compiler/map.h"
#include "compiler/planes.h"
#include "compiler/textures.h"

// Ends the run with a fatal message as soon as a front stage is reached, be it map parsing, entity
// keys, texture lookup, clip hull files or the driver. The definitions let callers link, and the
// message tells which stage was called. They share no state and need no call order. Functions with
// a return type have no return statement, so they depend on FatalError not returning.
const char *LookupKey(const Entity *, const char *) { FatalError("LookupKey: not built yet"); }
void SetKey(Entity *, const char *, const char *) { FatalError("SetKey: not built yet"); }
// The output vector is never written, which is harmless only because control does not come back to
// the caller.
void ReadVectorKey(const Entity *, const char *, Vector3 &) { FatalError("ReadVectorKey: not built yet"); }
void PrintEntityPairs(const Entity *) { FatalError("PrintEntityPairs: not built yet"); }
void BuildEntityText() { FatalError("BuildEntityText: not built yet"); }
int MiptexIndex(const char *) { FatalError("MiptexIndex: not built yet"); }
int TexinfoIndex(BspTexInfo &) { FatalError("TexinfoIndex: not built yet"); }
void LoadMapFile(const char *) { FatalError("LoadMapFile: not built yet"); }
int NextMapToken(int) { FatalError("NextMapToken: not built yet"); }
const char *MapToken() { FatalError("MapToken: not built yet"); }
int ParseEntity() { FatalError("ParseEntity: not built yet"); }
void ParseMapBrush(Entity *) { FatalError("ParseMapBrush: not built yet"); }
void ChooseTextureAxes(const Plane &, Vector3 &, Vector3 &) { FatalError("ChooseTextureAxes: not built yet"); }
void WriteClipHull() { FatalError("WriteClipHull: not built yet"); }
void ReadClipHull(int) { FatalError("ReadClipHull: not built yet"); }
// The message says "kilnar" instead of the function's name, so searching for KilnarMain in the
// output finds nothing.
int KilnarMain(int, char **) { FatalError("kilnar: not built yet"); }
void CompileFile(const char *, const char *) { FatalError("CompileFile: not built yet"); }
void BuildHulls() { FatalError("BuildHulls: not built yet"); }
void CompileEntity(int) { FatalError("CompileEntity: not built yet"); }
