// The uploader's side of the firmware hand-over to tovupgrade (the web upload,
// the LAN push and the cloud download use it): the image goes into the System V
// segment with key 1234, its size into /tmp/update_info, then /tmp/update_flag
// asks for the upgrade and the uploader waits for tovupgrade's verdict.
//
// One writer per process; the functions are not for use from several threads at
// once. The segment is this user's only (0600); tovupgrade removes it after use.
#pragma once

#include <cstddef>

extern "C" {

#define SHM_IMAGE_KEY 1234
#define SHM_IMAGE_SIZE 11534336 // the largest image that can be handed over
#define UPDATING_FLAG "/tmp/updating"
#define UPDATE_FLAG_FILE "/tmp/update_flag"
#define UPDATE_INFO_PATH "/tmp/update_info"

// Creates /tmp/updating, the mark that an upgrade is under way. 0, or -1 when it
// already exists (another upgrade runs) or cannot be created.
int updating_flag_create(void);

// Gets and attaches the segment and starts the image at offset 0. 0, or 16.
int shm_image_attach(void);
// Appends length bytes. 0, or 16 when no segment is attached or the image would
// pass the end of the segment (nothing is copied then).
int shm_image_append(const void *data, size_t length);
// Gives up an image: detaches and removes the segment, writes nothing. 0, or 16
// when no segment was attached.
int shm_image_abandon(void);
// Writes {"size":N} to /tmp/update_info and detaches. 0, or 16 when the file
// cannot be written.
int shm_image_finish(void);
// Writes /tmp/update_flag, then reads /tmp/update_info once a second until the
// verdict is there: "errcode" 1 with "progress" at least 100 (success), or any
// other "errcode" but -1 (a failure: tovupgrade writes no progress 100 then);
// returns 16 three seconds after that (the caller reboots).
int update_flag_write_and_wait(void);
// Reads "progress" and "errcode" of /tmp/update_info into *progress and
// *errcode; a value the file lacks (or a file that cannot be read) leaves its
// variable as it was.
void update_info_verdict(int *progress, int *errcode);

} // extern "C"
