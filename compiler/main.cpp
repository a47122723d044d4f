/*
 * Hands the command line to KilnarMain and returns its exit status.
 */
#include "compiler/driver.h"

int main(int argc, char **argv) { return KilnarMain(argc, argv); }
