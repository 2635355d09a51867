// The whole check of an image before anything is written: header and sizes,
// device model and hardware version, digest, and where every part would go.
#pragma once

#include <cstddef>

extern "C" {

// 0, or -1 with the result set (2, 8, 9, 13 or 15). skip_software: the software
// version is not compared (tovupgrade always skips it).
int upgrade_check_image(const unsigned char *image, size_t size, int skip_software);

} // extern "C"
