// The compiler's command line and the order of all stages.
#pragma once

// The program: parses the command line, compiles, prints the elapsed time.
int KilnarMain(int argc, char **argv);
// One compile (or -onlyents update) of source into the outputs of dest.
void CompileFile(const char *source, const char *dest);
// CompileEntity over the entity table for the hulls the settings select.
void BuildHulls();
// The pipeline for one entity and run.hullnum.
void CompileEntity(int entnum);
