// bspview [options] file.bsp out.png
#include "view/bspview.h"

int main(int argc, char **argv) {
  RunBspView(ParseViewOptions(argc, argv));
  return 0;
}
