// System information task. Counters of /proc/stat are read as 64-bit numbers: on
// a host with many cores they pass 2^32 within weeks.
#include "tk_sysinfo.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_root.h"

#include <cstdio>
#include <cstring>

namespace {

struct meminfo {
    int total, free, available, buffers, cached;
};

// Zeroing first means a missing file or key reports 0. Only the first five lines are scanned, and
// scanning stops at a line that does not give a name, a number and a unit, so a key that appears
// later also stays 0. Values are in whatever unit the file gives, which the log line prints as kB.
void meminfo_read(meminfo *m)
{
    *m = meminfo{};
    const struct {
        const char *name;
        int *value;
    } keys[] = {{"MemTotal:", &m->total},
                {"MemFree:", &m->free},
                {"MemAvailable:", &m->available},
                {"Buffers:", &m->buffers},
                {"Cached:", &m->cached}};
    FILE *f = fopen(tk_path("/proc/meminfo").c_str(), "re");
    if (!f)
        return;
    char name[64], unit[16];
    int value;
    for (int line = 0; line < 5 && fscanf(f, "%63s %d %15s\n", name, &value, unit) == 3; line++)
        for (auto &k : keys)
            if (strcmp(name, k.name) == 0)
                *k.value = value;
    fclose(f);
}

// size must be at least 1. The file's raw bytes are kept, including any line end, so the logged
// temperature is the text as read. The text is empty when the file cannot be opened.
void temperature_read(char *text, size_t size)
{
    text[0] = '\0';
    FILE *f = fopen(tk_path("/sys/class/mstar/msys/TEMP_R").c_str(), "re");
    if (!f)
        return;
    size_t n = fread(text, 1, size - 1, f);
    text[n] = '\0';
    fclose(f);
}

// Only the seven fields of tk_cpu_times are summed, so time in later /proc/stat columns counts
// neither as busy nor as idle.
uint64_t total_of(const tk_cpu_times *t)
{
    return t->user + t->nice + t->system + t->idle + t->iowait + t->irq + t->softirq;
}

} // namespace

int tk_sysinfo_cpu_read(tk_cpu_times *out)
{
    *out = tk_cpu_times{};
    FILE *f = fopen(tk_path("/proc/stat").c_str(), "re");
    if (!f)
        return -1;
    char name[32];
    // Counters that are not read stay 0, and out is filled even on a partial read.
    unsigned long long v[7] = {};
    int n = fscanf(f, "%31s %llu %llu %llu %llu %llu %llu %llu", name, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                   &v[6]);
    fclose(f);
    *out = tk_cpu_times{v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
    return n == 8 ? 0 : -1;
}

double tk_sysinfo_cpu_load(const tk_cpu_times *before, const tk_cpu_times *after)
{
    // The differences are unsigned. Example: idle 1000 → 1300 and total 5000 → 5400 give idle 300
    // of 400, so the load is 100 - 75 = 25.
    uint64_t total = total_of(after) - total_of(before);
    if (total == 0)
        return 0;
    uint64_t idle = after->idle - before->idle;
    return 100.0 - 100.0 * ((double)idle / (double)total);
}

double tk_sysinfo_cpu_sample(void)
{
    tk_cpu_times before, after;
    tk_sysinfo_cpu_read(&before);
    tk_sleep_ms(1000);
    tk_sysinfo_cpu_read(&after);
    return tk_sysinfo_cpu_load(&before, &after);
}

void printsysinfo(void *arg)
{
    while (!tk_task_stop_requested()) {
        // Below level 2 nothing is read, not even the 1 s CPU sample.
        if (tk_tbx_get_log_level() < 2) {
            tk_sleep_ms(20000);
            continue;
        }
        meminfo m;
        meminfo_read(&m);
        char temp[64];
        temperature_read(temp, sizeof temp);
        double load = tk_sysinfo_cpu_sample();
        // The "add" figure is buffers + cached + free.
        tk_log_error("the mem is: total %dKB vaild %dKB free %dKB buffer %dkB cache %dKB add %dkB cpu is %2.2f temp "
                     "%s\n",
                     m.total, m.available, m.free, m.buffers, m.cached, m.buffers + m.cached + m.free, load, temp);
        tk_sleep_ms(3000);
    }
}

int print_sys(void)
{
    long id = -1;
    // Priority 40 is the value nice_of turns into nice 20.
    return tk_task_create(&id, "print_sys", printsysinfo, nullptr, 0, 0x20000, 40);
}
