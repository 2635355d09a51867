// Reading the handed-over image: the segment and its size, or a file.
#include "upgrade_handover_reader.h"
#include "tk_json.h"
#include "tk_log.h"
#include "tk_root.h"
#include "tk_shm.h"
#include "tk_upgrade_handover.h"
#include "upgrade_image.h"
#include "upgrade_ota_info.h"
#include "upgrade_progress.h"
#include "upgrade_result.h"

#include <cerrno>
#include <cjson/cJSON.h>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

// Creates the segment when none exists, so a missing hand-over gives an empty segment rather than
// a failure here. The address and id are written only on success, so on -1 the caller's variables
// keep their values.
int get_share_update_addr(void **address, int *id)
{
    int shmid = shmget(SHARE_UPDATE_KEY, SHARE_UPDATE_ATTACH_SIZE, IPC_CREAT | 0600);
    if (shmid < 0) {
        printf("shmget failed!\n");
        return -1;
    }
    // Only this user's programs may have put the image there.
    if (!tk_shm_is_private(shmid, nullptr)) {
        // A segment that fails the ownership test is removed as well as refused, so its contents
        // are not read on a later run either.
        tk_log_error("segment %d is not the camera's own, refused.\n", shmid);
        shmctl(shmid, IPC_RMID, nullptr);
        return -1;
    }
    void *addr = shmat(shmid, nullptr, SHM_RDONLY);
    // shmat reports failure with (void *)-1, not nullptr.
    if (addr == (void *)-1) {
        printf("shmat failed!\n");
        return -1;
    }
    tk_log_info("\nMemory attached at %lX\n", (unsigned long)addr);
    *address = addr;
    *id = shmid;
    return 0;
}

// The size comes from the update-info JSON, not from the segment, and is held between the header
// size and the segment's real size from IPC_STAT, so a later parse never reads past the
// attachment. With a segment of 8388608 bytes, 900 and 9000000 are refused and 5000 is accepted.
int get_share_update_size(int id, size_t *size)
{
    char raw[UPDATE_INFO_MAX];
    if (ota_info_read_raw(raw) != 0) {
        tk_log_error("read ota info file failed.\n");
        return -1;
    }
    cJSON *root = tk_json_parse(raw);
    if (!root) {
        tk_log_error("cJSON_Parse get root failed.\n");
        return -1;
    }
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(root, "size");
    // A missing or non-numeric "size" becomes -1, so it fails the same test as a negative one.
    double value = cJSON_IsNumber(item) ? item->valuedouble : -1;
    cJSON_Delete(root);
    if (value < 0) {
        tk_log_error("cJSON_Parse get pacakge size error.\n");
        return -1;
    }
    tk_log_info("package size:%.0f", value);
    struct shmid_ds ds;
    // The comparisons are made in double before the cast to size_t, so a negative or huge value
    // never wraps into a plausible size.
    if (shmctl(id, IPC_STAT, &ds) != 0 || value < IMG_HEADER_SIZE || value > (double)ds.shm_segsz) {
        tk_log_error("package size %.0f does not fit the segment.\n", value);
        return -1;
    }
    *size = (size_t)value;
    return 0;
}

// Both steps are tried even when the first fails; the result is -1 if either failed.
int detach_and_free_share_update_addr(int id, void *address)
{
    int rc = 0;
    if (shmdt(address) != 0) {
        tk_log_error("shmdt failed.");
        rc = -1;
    }
    if (shmctl(id, IPC_RMID, nullptr) != 0) {
        tk_log_error("shmctl rmid failed.");
        rc = -1;
    }
    return rc;
}

namespace {

// Shared failure path: logs, records the result code, closes fd when one was opened (negative
// means none) and frees buf (free(nullptr) does nothing). Always returns -1.
int read_failed(int code, const char *text, int fd, unsigned char *buf)
{
    tk_log_error("%s", text);
    upgrade_set_result(code);
    if (fd >= 0)
        close(fd);
    free(buf);
    return -1;
}

} // namespace

int upgrade_read_image_file(const char *path, unsigned char **buffer, size_t *size)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return read_failed(UPGRADE_NO_PROFILE, "no found bin.\n", -1, nullptr);
    // Nothing larger than the hand-over segment is an image.
    if (!S_ISREG(st.st_mode) || st.st_size > SHM_IMAGE_SIZE)
        return read_failed(UPGRADE_ILLEGAL_IMAGE, "image file too large.\n", -1, nullptr);
    size_t total = (size_t)st.st_size;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return read_failed(UPGRADE_OPEN_IMAGE_FAILED, "open image failed.\n", -1, nullptr);
    // One byte is allocated for an empty file so that malloc yields a buffer to hand back. The
    // loop then never runs, so no percentage divides by zero.
    unsigned char *buf = static_cast<unsigned char *>(malloc(total ? total : 1));
    if (!buf)
        return read_failed(UPGRADE_MEMORY_ERROR, "image buffer failed.\n", fd, nullptr);
    size_t got = 0;
    while (got < total) {
        // Reads in pieces of at most 2048 bytes so that progress follows the read. For a 5000-byte
        // file the pieces are 2048, 2048 and 904 bytes, and the reports are 40, 81 and 100.
        size_t piece = total - got < 2048 ? total - got : 2048;
        ssize_t n = read(fd, buf + got, piece);
        // End of file before st_size bytes (as when the file shrank) and read errors both fail
        // with result 11.
        if (n <= 0)
            return read_failed(UPGRADE_OPEN_IMAGE_FAILED, "read image failed.\n", fd, buf);
        got += (size_t)n;
        check_prog_cb(nullptr, (int)(got * 100 / total));
    }
    // The buffer passes to the caller only here, after the whole file has been read.
    close(fd);
    *buffer = buf;
    *size = total;
    return 0;
}
