// The "print_sys" task: memory use, CPU load and chip temperature in the log.
#pragma once

#include <cstdint>

extern "C" {

typedef struct tk_cpu_times {
    uint64_t user, nice, system, idle, iowait, irq, softirq;
} tk_cpu_times;

// Creates the task "print_sys"; the result of tk_task_create.
int print_sys(void);
// Body of "print_sys": while the log level is 2 or more, one line every ~4 s
// (the load is measured over 1 s); otherwise it wakes every 20 s.
void printsysinfo(void *arg);
// The first line of /proc/stat; 0, or -1 when it cannot be read.
int tk_sysinfo_cpu_read(tk_cpu_times *out);
// 100 - 100 x idle difference / total difference; 0 when no time passed.
double tk_sysinfo_cpu_load(const tk_cpu_times *before, const tk_cpu_times *after);
// Two readings 1 s apart.
double tk_sysinfo_cpu_sample(void);

} // extern "C"
