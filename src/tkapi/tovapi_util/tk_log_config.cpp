// Log level and output mode: chosen at start-up by the mere presence of
// tk_log_config.json on the SD card or in /data, changed later only by the setters.
#include "tk_log.h"
#include "tk_root.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace {

std::atomic<unsigned> log_level{2};
std::atomic<unsigned> log_output_mode{2};

const char config_name[] = "tk_log_config.json";

bool config_readable(const char *dir)
{
    char path[256];
    snprintf(path, sizeof path, "%s/%s", dir, config_name);
    FILE *f = fopen(tk_path(path).c_str(), "r");
    if (!f)
        return false;
    fclose(f);
    return true;
}

} // namespace

void tk_tbx_set_log_level(unsigned level)
{
    log_level = level ? level : 1;
    printf("[%s]_L%d log_level=%d\n", "tk_tbx_set_log_level", 287, (int)log_level);
}

void tk_tbx_set_log_output_mode(unsigned mode)
{
    log_output_mode = mode;
    printf("[%s]_L%d log_output_mode=%d\n", "tk_tbx_set_log_output_mode", 322, (int)mode);
}

unsigned tk_tbx_get_log_level(void) { return log_level; }
unsigned tk_tbx_get_log_output_mode(void) { return log_output_mode; }

int tk_tbx_read_config(void)
{
    static const char fn[] = "tk_tbx_read_config";
    char path[256];
    snprintf(path, sizeof path, "%s/%s", "/mnt/disk_0", config_name);
    printf("[%s-L%d]---->>tk_tbx_read_config [%s]\n", fn, 765, path);
    if (config_readable("/mnt/disk_0"))
        return 0;
    printf("[%s-L%d]---->>tk_tbx_read_config open file(%s) failed.\n", fn, 776, path);
    snprintf(path, sizeof path, "%s/%s", "/data", config_name);
    printf("[%s-L%d]---->>tk_tbx_read_config data [%s]\n", fn, 784, path);
    if (config_readable("/data"))
        return 0;
    printf("[%s-L%d]---->>tk_tbx_read_config open data file(%s) failed.\n", fn, 795, path);
    return TK_ERR_FAIL;
}

void tk_tbx_init(void)
{
    printf("[%s-L%d] ENTER... \n", "tk_tbx_init", 815);
    // The writers' mutexes are static, so lines logged before this point are
    // serialised too; nothing to create here.
    if (tk_tbx_read_config() != 0) {
        puts("---->>default config info is used");
        log_output_mode = 2;
        log_level = 1;
    } else {
        printf("[%s-L%d] ---->>file config is used\n", "tk_tbx_init", 830);
        log_output_mode = 4;
        log_level = 3;
    }
}
