// The hand-over writer. /tmp is shared by every program of the camera, so the
// hand-over files are opened without following links, and the segment is
// readable and writable by this user only (one found under the key that is not
// this user's own is replaced).
#include "tk_upgrade_handover.h"
#include "tk_json.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_root.h"
#include "tk_shm.h"
#include "upgrade_image.h"

#include <cerrno>
#include <cjson/cJSON.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/shm.h>
#include <unistd.h>

namespace {

int shm_id = -1;
unsigned char *shm_addr = nullptr;
long long shm_len = 0;

// Creates or empties a /tmp file and writes data; false on any failure.
bool write_tmp_file(const char *file, const void *data, size_t len)
{
    std::string path = tk_path(file);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        tk_log_error("fopen %s failed.", file);
        return false;
    }
    bool ok = write(fd, data, len) == (ssize_t)len;
    return close(fd) == 0 && ok;
}

} // namespace

// Reads progress and errcode from /tmp/update_info into the running values.
int update_info_verdict(int *progress, int *errcode)
{
    char raw[128];
    int fd = open(tk_path(UPDATE_INFO_PATH).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        perror("fopen");
        tk_log_error("config file open failed:%s", UPDATE_INFO_PATH);
        tk_log_error("read ota info file failed.");
        return 0;
    }
    ssize_t n = read(fd, raw, sizeof raw - 1);
    close(fd);
    raw[n > 0 ? n : 0] = '\0';
    tk_log_info("ota_info :%s", raw);
    cJSON *root = tk_json_parse(raw);
    if (!root) {
        tk_log_error("cJSON_Parse get root failed.");
        return 0;
    }
    const cJSON *p = cJSON_GetObjectItemCaseSensitive(root, "progress");
    const cJSON *e = cJSON_GetObjectItemCaseSensitive(root, "errcode");
    int has = 0;
    if (cJSON_IsNumber(p)) {
        has |= UPDATE_INFO_HAS_PROGRESS;
        *progress = p->valueint;
        tk_log_info("install image progress:%d", *progress);
    } else {
        tk_log_info("No progress");
    }
    if (cJSON_IsNumber(e)) {
        has |= UPDATE_INFO_HAS_ERRCODE;
        *errcode = e->valueint;
        tk_log_info("install image errcode:%d", *errcode);
    } else {
        tk_log_info("No errcode");
    }
    cJSON_Delete(root);
    return has;
}

int updating_flag_create(void)
{
    int fd = open(tk_path(UPDATING_FLAG).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno == EEXIST ? -1 : TK_ERR_FAIL;
    close(fd);
    return 0;
}

int shm_image_attach(void)
{
    if (shm_addr) // an image that was never finished: its mapping goes
        shmdt(shm_addr);
    shm_id = -1;
    shm_addr = nullptr;
    shm_len = 0;
    int id = tk_shm_get_private(SHM_IMAGE_KEY, SHM_IMAGE_SIZE);
    if (id < 0) {
        tk_log_error(" shmget failed !!!");
        return TK_ERR_FAIL;
    }
    void *addr = shmat(id, nullptr, 0);
    if (addr == (void *)-1) {
        tk_log_error(" shmat failed !!!");
        return TK_ERR_FAIL;
    }
    shm_id = id;
    shm_addr = static_cast<unsigned char *>(addr);
    tk_log_info("Memory attached at %p", addr);
    return 0;
}

int shm_image_append(const void *data, size_t length)
{
    if (!shm_addr || (!data && length)) {
        tk_log_error("shm error.");
        return TK_ERR_FAIL;
    }
    if (length > (size_t)(SHM_IMAGE_SIZE - shm_len)) {
        tk_log_error("shm image past %d bytes, refused.", SHM_IMAGE_SIZE);
        return TK_ERR_FAIL;
    }
    memcpy(shm_addr + shm_len, data, length);
    shm_len += (long long)length;
    return 0;
}

int shm_image_complete(void)
{
    img_info info;
    return shm_addr && upgrade_header_parse(shm_addr, (size_t)shm_len, &info) == 0 ? 1 : 0;
}

int shm_image_abandon(void)
{
    if (!shm_addr)
        return TK_ERR_FAIL;
    shmdt(shm_addr);
    shmctl(shm_id, IPC_RMID, nullptr);
    shm_addr = nullptr;
    shm_id = -1;
    shm_len = 0;
    tk_log_info("shm image abandoned");
    return 0;
}

int shm_image_finish(void)
{
    char text[64];
    int n = snprintf(text, sizeof text, "{\"size\":%lld}", shm_len);
    if (!write_tmp_file(UPDATE_INFO_PATH, text, (size_t)n + 1))
        return TK_ERR_FAIL;
    if (shm_addr) {
        if (shmdt(shm_addr) == 0)
            tk_log_debug("shmdt success.");
        else
            tk_log_error("shmdt failed.");
        shm_addr = nullptr;
    }
    tk_log_info("shm write len %lld stop", shm_len);
    return 0;
}

int update_flag_write(void)
{
    return write_tmp_file(UPDATE_FLAG_FILE, "1234", 5) ? 0 : TK_ERR_FAIL;
}

int update_info_is_verdict(int progress, int errcode)
{
    // tovupgrade writes progress 100 only on success, and errcode after it: a
    // progress of 100 alone is not yet a verdict, while a failure's errcode is
    // one as soon as it shows, so the uploader can tell why.
    return errcode != -1 && (errcode != 1 || progress >= 100);
}

int update_info_wait_verdict(update_info_reading_fn on_reading, void *arg)
{
    int progress = 0, errcode = -1;
    while (!update_info_is_verdict(progress, errcode)) {
        tk_sleep_ms(1000);
        if (tk_task_stop_requested())
            return -1;
        int has = update_info_verdict(&progress, &errcode);
        if (on_reading)
            on_reading(arg, progress, errcode, has);
    }
    return errcode;
}

int update_flag_write_and_wait(void)
{
    update_flag_write(); // a failure is logged; tovupgrade may still be started
    update_info_wait_verdict(nullptr, nullptr);
    tk_sleep_ms(3000);
    return TK_ERR_FAIL;
}
