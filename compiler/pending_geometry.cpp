// Stand-ins for stages whose modules have not landed yet; each module's
// owner deletes its stand-ins as the real code arrives.
#include "common/cmdlib.h"
#include "compiler/brush.h"
#include "compiler/csg.h"
#include "compiler/merge.h"
#include "compiler/solidbsp.h"
#include "compiler/subdivide.h"
#include "compiler/winding.h"

RecordCounts record_counts;
Winding *BaseWindingForPlane(const Plane &) { FatalError("BaseWindingForPlane: not built yet"); }
Winding *ClipWinding(Winding *, const Plane &, int) { FatalError("ClipWinding: not built yet"); }
void SplitWinding(Winding *, const Plane &, Winding **, Winding **) { FatalError("SplitWinding: not built yet"); }
Winding *NewWinding(int) { FatalError("NewWinding: not built yet"); }
void ReleaseWinding(Winding *) { FatalError("ReleaseWinding: not built yet"); }
Face *NewFace() { FatalError("NewFace: not built yet"); }
void ReleaseFace(Face *) { FatalError("ReleaseFace: not built yet"); }
Face *DeriveFace(const Face *) { FatalError("DeriveFace: not built yet"); }
Surface *NewSurface() { FatalError("NewSurface: not built yet"); }
void ReleaseSurface(Surface *) { FatalError("ReleaseSurface: not built yet"); }
Portal *NewPortal() { FatalError("NewPortal: not built yet"); }
void ReleasePortal(Portal *) { FatalError("ReleasePortal: not built yet"); }
Node *NewNode() { FatalError("NewNode: not built yet"); }
Brush *NewBrush() { FatalError("NewBrush: not built yet"); }
BrushSet *Brush_LoadEntity(Entity *, int) { FatalError("Brush_LoadEntity: not built yet"); }
Brush *BuildBrush(MapBrush *, int) { FatalError("BuildBrush: not built yet"); }
void CheckFace(Face *) { FatalError("CheckFace: not built yet"); }
Surface *CSGFaces(BrushSet *) { FatalError("CSGFaces: not built yet"); }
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
