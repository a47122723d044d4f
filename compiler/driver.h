// The compiler's command line and the order of all stages.
#pragma once

// The program: parses the command line, compiles, prints the elapsed time.
int KilnarMain(int argc, char **argv);
// One compile (or -onlyents update) of source into the outputs of dest.
// False when the run ended after the side file of a -hullnum run (no BSP
// file); true when the BSP file was written.
bool CompileFile(const char *source, const char *dest);
// CompileEntity over the entity table for the hulls the settings select.
// With -hullnum: that hull's pass and its side file, then false (the run
// ends there); otherwise the passes that fill the BSP tables, then true.
bool BuildHulls();
// CompileEntity over the whole entity table for hullnum (statistics only for
// the first entity of the first pass, unless -verbose).
void CompilePass(int hullnum);
// Clears what a clip hull pass put into the BSP tables (models, planes, clip
// nodes); its side file holds them.
void DiscardClipPass();
// The pipeline for one entity and hullnum.
void CompileEntity(int entnum, int hullnum);
