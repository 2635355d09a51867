// Whole-partition erase and write of an image part, in the manner of the MTD
// utilities, plus the read-back that proves a part landed.
#pragma once

#include <cstddef>

extern "C" {

// Called after each written piece with the part's share of the image and the
// percentage of the part written so far.
typedef void (*mtd_progress_fn)(int percent, int share);

// Erases every good block of device. 0, or -1 when the device cannot be opened or
// measured, or a block fails to erase (a part is never written over flash that
// was not erased).
int mtd_erase_all(const char *device);
// Writes length bytes at offset 0 in 2048-byte pieces. 0, or -1 when the part
// does not fit, the device cannot be opened or a piece is not written whole.
int mtd_write(const char *device, const unsigned char *data, size_t length, mtd_progress_fn progress, int share);
// 0 when the first length bytes of device equal data, else -1.
int mtd_verify(const char *device, const unsigned char *data, size_t length);

} // extern "C"
