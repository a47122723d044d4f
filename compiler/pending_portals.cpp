// Stand-ins for stages whose modules have not landed yet; each module's
// owner deletes its stand-ins as the real code arrives.
#include "common/cmdlib.h"
#include "compiler/outside.h"
#include "compiler/portalfile.h"
#include "compiler/portals.h"
#include "compiler/tjunc.h"

Node void_node;
void portalize(Node *) { FatalError("portalize: not built yet"); }
void BuildOutsidePortals(Node *) { FatalError("BuildOutsidePortals: not built yet"); }
void CutNodePortals_r(Node *) { FatalError("CutNodePortals_r: not built yet"); }
void AddPortalToNode(Portal *, Node *, Node *) { FatalError("AddPortalToNode: not built yet"); }
void RemovePortalFromNode(Portal *, Node *) { FatalError("RemovePortalFromNode: not built yet"); }
void ReleaseTreePortals(Node *) { FatalError("ReleaseTreePortals: not built yet"); }
void SavePortalFile(Node *) { FatalError("SavePortalFile: not built yet"); }
int FillOutside(Node *) { FatalError("FillOutside: not built yet"); }
void ResetOutsideState() {}
void tjunc(Node *) { FatalError("tjunc: not built yet"); }
