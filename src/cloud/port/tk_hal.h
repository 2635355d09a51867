// The platform layer that the thing-model kit calls in the program: print and
// log, identity, timers, firmware persistence, a small key-value file and the
// network transport (TCP, and TLS 1.2 over mbed TLS).
//
// Threads: the kit calls these from its own thread and from report callers.
// The key-value store serialises its operations with one mutex. A TLS context
// serialises its reads and writes with its own mutex; a reader waiting for data
// does not hold it, so a writer is never kept waiting by an idle read.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Print and log.
int tk_hal_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void tk_hal_log(const char *module, const char *file, int line, int level, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));
// A transport diagnostic: "[prt] ", the message, "\r\n" through tk_hal_printf.
void tk_hal_prt(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Identity from the settings store; the getters return the text length
// (at most 64 characters), tk_hal_get_chip_id the buffer. buf holds 65 bytes.
#define TK_HAL_ID_LEN 64
int tk_hal_get_partner_id(char *buf);
int tk_hal_get_module_id(char *buf);
char *tk_hal_get_chip_id(char *buf);
int tk_hal_get_firmware_version(char *buf);

// Timers on the soft timers (100 ms tick). Handle: the slot, -1 when none is free.
typedef void (*tk_hal_timer_cb)(void *arg);
int tk_hal_timer_create(const char *name, tk_hal_timer_cb callback, void *arg);
int tk_hal_timer_start(int handle, int ms); // one-shot
int tk_hal_timer_stop(int handle);
int tk_hal_timer_delete(int handle);

// Firmware persistence: the hand-over writer. 0, or -1 (start: 16) on failure;
// a refused write fails, so an image that does not fit is never handed over.
int tk_hal_firmware_persistence_start(void);
int tk_hal_firmware_persistence_write(const char *data, unsigned length);
int tk_hal_firmware_persistence_stop(void);

// Key-value file /data/linkkit_kv.bin. 0, or -1.
#define TK_KV_PATH "/data/linkkit_kv.bin"
#define TK_KV_ROWS 64
#define TK_KV_ITEM 196
#define TK_KV_ROW (2 * TK_KV_ITEM)
#define TK_KV_KEY 64
#define TK_KV_VALUE 128
#define TK_KV_FILE_SIZE (TK_KV_ROWS * TK_KV_ROW)
int tk_hal_kv_set(const char *key, const void *value, int length, int sync);
int tk_hal_kv_get(const char *key, void *buffer, int *length);
int tk_hal_kv_del(const char *key);
// The row of a key.
int tk_kv_row(const char *key);

// TCP. Socket or -1; bytes, or -1 (read: 0 on a time-out with nothing read,
// -2 after a failure with nothing read).
intptr_t tk_hal_tcp_establish(const char *host, unsigned port);
int tk_hal_tcp_destroy(intptr_t fd);
int32_t tk_hal_tcp_write(intptr_t fd, const char *data, uint32_t length, uint32_t timeout_ms);
int32_t tk_hal_tcp_read(intptr_t fd, char *buffer, uint32_t length, uint32_t timeout_ms);

// TLS. The allocator pair may be replaced (0, or 0x1000001 when incomplete).
typedef struct tk_hal_ssl_hooks {
    void *(*malloc)(uint32_t size);
    void (*free)(void *ptr);
} tk_hal_ssl_hooks;
int tk_hal_ssl_hooks_set(const tk_hal_ssl_hooks *hooks);
// ca: PEM text (its NUL may or may not be counted in ca_len). The server's name
// is always checked against host. NULL on failure.
uintptr_t tk_hal_ssl_establish(const char *host, uint16_t port, const char *ca, uint32_t ca_len);
int tk_hal_ssl_destroy(uintptr_t handle);
int tk_hal_ssl_read(uintptr_t handle, char *buffer, int length, int timeout_ms);
int tk_hal_ssl_write(uintptr_t handle, const char *data, int length, int timeout_ms);
// Waits up to timeout_ms, without holding the connection's lock, until data can
// be read: 1 readable, 0 time-out, -1 failure.
int tk_hal_ssl_wait_readable(uintptr_t handle, int timeout_ms);

// DNS fallback: the resolvers are read from /etc/linkkit_dns.conf (dotted
// addresses, one a line, at most three used; none: no fallback). Fills up to
// three dotted addresses of 16 bytes; returns their count, or -1.
int tk_dns_resolve(const char *host, char addrs[3][16]);
// The query and answer of one exchange (exposed for tests).
int tk_dns_build_query(const char *host, uint16_t id, uint8_t *out, int size);
int tk_dns_parse_reply(const uint8_t *reply, int length, uint16_t id, const uint8_t *query, int query_len,
                       char addrs[3][16]);

} // extern "C"
