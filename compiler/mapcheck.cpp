// Checks of a whole map once it is read.
#include "compiler/mapcheck.h"

#include "common/cmdlib.h"
#include "compiler/entities.h"
#include "compiler/state.h"

// Requires entity 0 to exist and own a brush, tested after parsing ends because later func_group
// or func_detail entities can still lend the world theirs.
void CheckMapHasWorld(const char *source) {
  // Tested before slot 0 is read, since resetting the count leaves an earlier load's entity in the
  // table.
  if (registry.num_entities == 0)
    FatalError("%s holds no entity: a map begins with the world (worldspawn) and its brushes",
               source);
  const Entity *world = &registry.entities[0];
  if (!world->brushes) {
    const char *classname = LookupKey(world, "classname");
    FatalError(
        "%s: the first entity (classname \"%s\") has no brushes: a map begins with the world "
        "(worldspawn) and its brushes",
        source, classname);
  }
}
