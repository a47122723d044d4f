// Stand-ins for stages whose modules have not landed yet; each module's
// owner deletes its stand-ins as the real code arrives.
#include "common/cmdlib.h"
#include "compiler/faceedges.h"
#include "compiler/wad.h"
#include "compiler/writebsp.h"

// Separates output work, which ends the run with the function's name, from the state resets, which
// return at once. A caller can therefore clear state before a run without stopping it, and fails
// only on reaching a stage that must produce data.
void MakeFaceEdges(Node *) { FatalError("MakeFaceEdges: not built yet"); }
void GrowRegions(Node *) { FatalError("GrowRegions: not built yet"); }
// Empty, not fatal: no face edge state is kept here, so there is nothing to clear.
void ResetFaceEdgeState() {}
void PrepareBspTables() { FatalError("PrepareBspTables: not built yet"); }
void EmitTreePlanes(Node *) { FatalError("EmitTreePlanes: not built yet"); }
int AddFilePlane(const BspPlane &) { FatalError("AddFilePlane: not built yet"); }
void EmitDrawTree(Node *) { FatalError("EmitDrawTree: not built yet"); }
void EmitClipNodes(Node *) { FatalError("EmitClipNodes: not built yet"); }
void RecordClipModel(int) { FatalError("RecordClipModel: not built yet"); }
void FinishBSPFile() { FatalError("FinishBSPFile: not built yet"); }
void ResetWriterState() {}
void BuildTextureLump() { FatalError("BuildTextureLump: not built yet"); }
void TEX_InitFromWad(const char *) { FatalError("TEX_InitFromWad: not built yet"); }
void AddTextureFrames() { FatalError("AddTextureFrames: not built yet"); }
// The buffer is left untouched, and no length or status comes back.
int ReadWadTexture(const char *, uint8_t *, int) { FatalError("ReadWadTexture: not built yet"); }
void ResetWadState() {}
