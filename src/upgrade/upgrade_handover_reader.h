// tovupgrade's side of the hand-over: the image in the System V segment (key
// 1234) with its size in /tmp/update_info, or an image file.
#pragma once

#include <cstddef>

extern "C" {

#define SHARE_UPDATE_KEY 1234
#define SHARE_UPDATE_ATTACH_SIZE 8388608

// Attaches the segment (created empty, 0600, when nobody handed one over). The
// segment must belong to this user and be writable by nobody else. 0 or -1.
int get_share_update_addr(void **address, int *id);
// "size" of /tmp/update_info; it must be a whole image that fits the segment id
// (940 bytes up to the segment's size). 0 or -1.
int get_share_update_size(int id, size_t *size);
// Detaches and removes the segment. 0 or -1.
int detach_and_free_share_update_addr(int id, void *address);
// Reads the image file at path into a new buffer (free it with free()). 0, or -1
// with result 5 (no such file), 11 (cannot open or read) or 15 (larger than any
// image can be).
int upgrade_read_image_file(const char *path, unsigned char **buffer, size_t *size);

} // extern "C"
