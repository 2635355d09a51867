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

// Creates /tmp/updating, the mark that an upgrade is under way, in one step (no
// test-then-create race between uploaders). 0; -1 when it already exists
// (another upgrade runs); 16 when it cannot be created.
int updating_flag_create(void);

// Gets and attaches the segment and starts the image at offset 0. 0, or 16.
int shm_image_attach(void);
// Appends length bytes. 0, or 16 when no segment is attached or the image would
// pass the end of the segment (nothing is copied then).
int shm_image_append(const void *data, size_t length);
// 1 when the bytes appended are a whole image: a header that parses and every
// part it lists within them; 0 for anything shorter (or no image at all).
int shm_image_complete(void);
// Gives up an image: detaches and removes the segment, writes nothing. 0, or 16
// when no segment was attached.
int shm_image_abandon(void);
// Writes {"size":N} to /tmp/update_info and detaches. 0, or 16 when the file
// cannot be written.
int shm_image_finish(void);
// Writes /tmp/update_flag ("1234" and its NUL). 0, or 16 (logged).
int update_flag_write(void);

// What one reading of /tmp/update_info held.
#define UPDATE_INFO_HAS_PROGRESS 1
#define UPDATE_INFO_HAS_ERRCODE 2
// Told after each reading: the values so far and which of them this reading had.
typedef void (*update_info_reading_fn)(void *arg, int progress, int errcode, int has);

// 1 when progress and errcode read from /tmp/update_info are tovupgrade's
// verdict: "errcode" 1 with "progress" at least 100 (success), or any other
// "errcode" but -1 (a failure: tovupgrade writes no progress 100 then); else 0.
int update_info_is_verdict(int progress, int errcode);
// Reads /tmp/update_info once a second until update_info_is_verdict holds.
// Values start at progress 0
// and errcode -1 and persist from one reading to the next; each reading goes to
// on_reading when given. Returns the errcode at once (no pause), or -1 when the
// calling task was asked to stop first.
int update_info_wait_verdict(update_info_reading_fn on_reading, void *arg);
// update_flag_write, update_info_wait_verdict, then a pause of 3 s; returns 16
// (the caller reboots).
int update_flag_write_and_wait(void);
// Reads "progress" and "errcode" of /tmp/update_info into *progress and
// *errcode; a value the file lacks (or a file that cannot be read) leaves its
// variable as it was. Returns the UPDATE_INFO_HAS_* bits of what it read.
int update_info_verdict(int *progress, int *errcode);

} // extern "C"
