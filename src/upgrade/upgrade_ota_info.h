// /tmp/update_info, the hand-over file between an uploader and tovupgrade: one
// JSON object of at most 127 bytes and a NUL. The uploader writes {"size":N};
// tovupgrade adds "progress" and "errcode", rewriting the file whole.
#pragma once

extern "C" {

#define UPDATE_INFO_FILE "/tmp/update_info"
#define UPDATE_INFO_MAX 128

// At most 127 bytes of the file and a NUL into buffer (128 bytes). 0 or -1.
int ota_info_read_raw(char *buffer);
// Sets key to value in the file's object and rewrites the file (a new file renamed
// over the old one, so a reader never sees half of it). 0, or -1 when the file
// cannot be read or parsed, or cannot be replaced.
int ota_info_set_int(const char *key, int value);

} // extern "C"
