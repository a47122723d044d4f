// T-junction mending of the hull 0 world tree.
#pragma once

#include "compiler/records.h"

// Rewrites the node face lists so that no face edge passes a vertex of another.
void tjunc(Node *headnode);
