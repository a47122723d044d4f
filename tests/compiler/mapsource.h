// The map-source helpers now live in tests/support/mapsource.h; this name
// stays for the suites that include it.
#pragma once

#include "support/mapsource.h"
