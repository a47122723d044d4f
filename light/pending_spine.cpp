// Stand-ins for stages whose modules have not landed yet; each module's
// owner deletes its stand-ins as the real code arrives.
#include "common/cmdlib.h"
#include "light/driver.h"

int GlowenMain(int, char **) { FatalError("glowen: not built yet"); }
