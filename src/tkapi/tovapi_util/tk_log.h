// Logging shared by the three programs: a fixed line head, a level gate and an
// output mode choosing console, two alternating /tmp files and the SD-card files.
#pragma once

#include <cstdarg>

#include "tk_os.h"

extern "C" {

// Output modes: 0 off, 1 console, 2 and 3 console and /tmp files, 4 adds the SD card.
// Levels: 1 errors, 2 adds information lines, 3 adds debug lines.
#define TK_LOG_TMP_LIMIT 0x20000
#define TK_LOG_SD_LIMIT 0xa00000
#define TK_LOG_SD_FILES 20
#define TK_LOG_LINE_MAX 1024

void tk_log_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void tk_log_info(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void tk_log_debug(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Level index 0..4 ("M", "E", "I", "D", "V"); file and line, when file is given,
// follow the head directly. Goes to the files only, not the console.
void tk_log_at(int level, const char *file, int line, const char *fmt, va_list ap);
// The text alone, without head or line end, to the files: the cloud kit prints
// its lines in pieces and ends them itself.
void tk_log_vprintf(const char *fmt, va_list ap);
// Ends the text (len characters in a buffer of size bytes, size >= 2) with
// exactly one line end: a text that ends in line ends keeps its first ("\n" or
// "\r\n") and loses the empty lines after it (a format's "\n" after a text that
// had one); any other text gets a "\n", its last character giving way when the
// buffer is full. Returns the new length; the text stays NUL-terminated. Every
// line of the console, the log files and the persistent log is ended this way,
// so a message may bring its own line end or none and never runs into the next
// line or leaves an empty one.
int tk_log_end_line(char *text, int len, int size);

void tk_tbx_init(void);
int tk_tbx_read_config(void);
void tk_tbx_set_log_level(unsigned level);
void tk_tbx_set_log_output_mode(unsigned mode);
unsigned tk_tbx_get_log_level(void);
unsigned tk_tbx_get_log_output_mode(void);
void tk_tbx_write(const char *line);
void tk_tbx_write_sd_card(const char *line);

// The writers' own mutex operations: they report on stdout only, so that logging
// never calls itself.
int tk_log_mutex_create(tk_handle *out);
int tk_log_mutex_lock(tk_handle mutex, long ms);
int tk_log_mutex_unlock(tk_handle mutex);

// Text sink into the System V message queue 0x23581321 for an outside reader.
#define TK_MSGLOG_KEY 0x23581321
#define TK_MSGLOG_TEXT 1024
int tk_msglog_init(void);
int tk_msglog_print(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
const char *tk_msglog_time_string(void);

} // extern "C"
