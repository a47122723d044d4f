/*
 * Hands the command line to GlowenMain and returns its result as exit status.
 */
#include "light/driver.h"

int main(int argc, char **argv) { return GlowenMain(argc, argv); }
