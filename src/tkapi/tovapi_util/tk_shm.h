// System V shared memory that only this user's programs reach. A segment is
// trusted when this user created it, still owns it and no one else may use it
// (0600): a segment another local user made beforehand under the same key could
// be read or written behind the program's back.
#pragma once

#include <cstddef>
#include <sys/types.h>

extern "C" {

// True when segment id is this user's own (created and owned by it, mode 0600);
// its size in *size when size is given.
bool tk_shm_is_private(int id, size_t *size);
// The segment of key with at least size bytes, created 0600 when there is none.
// One that is there but not this user's own (or too small) is removed and made
// afresh; when it cannot be removed it is refused. The id, or -1.
int tk_shm_get_private(key_t key, size_t size);

} // extern "C"
