// tovupgrade [image file]: takes the image handed over in the segment (no
// argument) or the file, checks it whole, burns it, reports the result in
// /tmp/update_info and reboots the camera, whatever the result.
#include "tk_log.h"
#include "tk_os.h"
#include "tk_root.h"
#include "tk_syscall.h"
#include "tk_syscfg.h"
#include "tk_syslog.h"
#include "tk_upgrade_burn.h"
#include "upgrade_check.h"
#include "upgrade_handover_reader.h"
#include "upgrade_ota_info.h"
#include "upgrade_progress.h"
#include "upgrade_result.h"
#include "upgrade_watchdog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

struct image_source {
    unsigned char *image = nullptr;
    size_t size = 0;
    void *shm_addr = nullptr; // set while the handed-over segment is attached
    int shm_id = -1;
};

bool source_segment(image_source *src)
{
    if (get_share_update_addr(&src->shm_addr, &src->shm_id) != 0) {
        tk_log_error("get_share_update_addr error!\n");
        upgrade_set_result(UPGRADE_SHM_ATTACH_FAILED);
        src->shm_addr = nullptr;
        return false;
    }
    if (get_share_update_size(src->shm_id, &src->size) != 0) {
        tk_log_error("get_share_update_size error!\n");
        upgrade_set_result(UPGRADE_SHM_SIZE_FAILED);
        return false;
    }
    // A private copy: what is checked is what gets written, whatever happens to
    // the segment meanwhile.
    src->image = static_cast<unsigned char *>(malloc(src->size));
    if (!src->image) {
        upgrade_set_result(UPGRADE_MEMORY_ERROR);
        return false;
    }
    memcpy(src->image, src->shm_addr, src->size);
    return true;
}

void release_source(image_source *src)
{
    if (src->shm_addr) {
        tk_log_info("detach_and_free_share_update_addr start.\n");
        int rc = detach_and_free_share_update_addr(src->shm_id, src->shm_addr);
        tk_log_info("detach_and_free_share_update_addr ret:%d.\n", rc);
    }
    free(src->image);
    src->image = nullptr;
}

void report_result(void)
{
    int result = upgrade_get_result();
    char *text = upgrade_result_text(result);
    tk_log_info("%02d:%s \n", result, text);
    free(text);
    // "errcode" last: a reader that sees it sees the whole verdict.
    if (result == UPGRADE_SUCCESS)
        ota_info_set_int("progress", 100);
    ota_info_set_int("errcode", result);
}

} // namespace

int main(int argc, char **argv)
{
    printf("\n\33[1;33m hello tovupgrade : %s %s \33[m\n\n", __DATE__, __TIME__);
    if (tk_root_enter("tovupgrade") != 0)
        return 1;
    tk_sleep_scale_from_env();
    tk_tbx_set_log_output_mode(2);
    tk_tbx_set_log_level(2);
    tk_syslog_init();
    tk_api_syscfg_module_init();

    image_source src;
    bool have = false;
    if (argc > 2) {
        printf("tovupgrade para error!\n");
        upgrade_set_result(UPGRADE_PARA_ERROR);
    } else if (argc == 2) {
        have = upgrade_read_image_file(tk_path(argv[1]).c_str(), &src.image, &src.size) == 0;
    } else {
        have = source_segment(&src);
    }
    if (have && upgrade_check_image(src.image, src.size, 1) == 0) {
        upgrade_watchdog_feed();
        tk_upgrade_burn(src.image, src.size, burn_prog_cb);
        upgrade_watchdog_release();
    }
    release_source(&src);

    tk_sleep_ms(3000);
    report_result();
    tk_sleep_ms(10000);
    int rc = tk_syscall(TK_SYSCALL_MODE_WAIT, "busybox reboot &", 0);
    if (rc != 0)
        tk_log_error("system:reboot failed,ret:%d", rc);
    tk_root_leave();
    return rc;
}
