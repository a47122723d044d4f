// Stand-ins for stages whose modules have not landed yet; each module's
// owner deletes its stand-ins as the real code arrives.
#include "common/cmdlib.h"
#include "compiler/brush.h"
#include "compiler/csg.h"
#include "compiler/merge.h"
#include "compiler/solidbsp.h"
#include "compiler/subdivide.h"
#include "compiler/winding.h"

BrushSet *Brush_LoadEntity(Entity *, int) { FatalError("Brush_LoadEntity: not built yet"); }
Brush *BuildBrush(MapBrush *, int) { FatalError("BuildBrush: not built yet"); }
void CheckFace(Face *) { FatalError("CheckFace: not built yet"); }
Surface *CSGFaces(BrushSet *) { FatalError("CSGFaces: not built yet"); }
// Neither output pointer is set before the stop, so no code may run after this call expecting
// halves to read.
void SplitFace(Face *, const Plane &, Face **, Face **) { FatalError("SplitFace: not built yet"); }
void CalcSurfaceInfo(Surface *) { FatalError("CalcSurfaceInfo: not built yet"); }
Surface *MakeSurfaceList() { FatalError("MakeSurfaceList: not built yet"); }
Face **PlaneFaces() { FatalError("PlaneFaces: not built yet"); }
Face *MergePair(Face *, Face *) { FatalError("MergePair: not built yet"); }
Face *MergeIntoList(Face *, Face *) { FatalError("MergeIntoList: not built yet"); }
Face *DropMergedScraps(Face *) { FatalError("DropMergedScraps: not built yet"); }
void MergeAll(Surface *) { FatalError("MergeAll: not built yet"); }
void SubdivideFace(Face *, Face **) { FatalError("SubdivideFace: not built yet"); }
Node *SolidBSP(Surface *, int) { FatalError("SolidBSP: not built yet"); }
int FacePlaneSide(const Face *, const Plane &) { FatalError("FacePlaneSide: not built yet"); }
Surface *CollectTreeFaces(Node *) { FatalError("CollectTreeFaces: not built yet"); }
