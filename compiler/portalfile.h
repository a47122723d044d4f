// The portal file (.prt).
#pragma once

#include "compiler/records.h"

// Numbers the leafs and writes run.portal_path.
void SavePortalFile(Node *headnode);
