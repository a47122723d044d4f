/*
 * Passes the command line to ScryerMain, whose result becomes the exit status.
 */
#include "vis/vis.h"

int main(int argc, char **argv) { return ScryerMain(argc, argv); }
