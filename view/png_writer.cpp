#include "view/png_writer.h"

#include <png.h>

#include <cstring>
#include <string>

#include "common/cmdlib.h"

void WritePng(const char *name, const Picture &picture) {
  std::string failure;
  {
    SafeFileWriter out(name);
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = (png_uint_32)picture.width;
    image.height = (png_uint_32)picture.height;
    image.format = PNG_FORMAT_RGB;
    if (png_image_write_to_stdio(&image, out.file(), 0, picture.rgb.data(), picture.width * 3,
                                 nullptr)) {
      out.Commit();
      return;
    }
    failure = image.message;
    png_image_free(&image);
  }
  // The writer has removed its temporary file by now; the destination is
  // left as it was.
  FatalError("Error writing %s: %s", name, failure.c_str());
}
