// Checks of a whole map once it is read, before any work is done on it.
#pragma once

// A map must begin with the world and its brushes: a text with no entity, or
// whose first entity owns no brush (a map of point entities only), would give
// a BSP file without a world model that no later tool can read. Fatal, naming
// the source file and what it lacks.
void CheckMapHasWorld(const char *source);
