// The command socket's records: the 16-byte header `tk_onvif_cmd_header`, the
// table of command codes with their reply lengths and handlers, and the pure
// decoders of request records (shared with the fuzz target). Little-endian,
// 32-bit integers, as the daemon writes them.
#pragma once

#include "tk_ports.h"

#include <cstddef>
#include <cstdint>
#include <string>

#define TK_ONVIF_MAGIC 0x13572468u
#define TK_ONVIF_PORT TK_PORT_ONVIF_CMD
#define TK_ONVIF_HEADER_LEN 16
#define TK_ONVIF_PAYLOAD_MAX 4100
#define TK_ONVIF_JSON_REPLY_LEN 2048

struct tk_onvif_cmd_header {
    uint32_t magic;
    uint32_t code;
    uint32_t length; // request: bytes that follow; reply: the code's reply length
    uint32_t reserved;
};

// 0 for a header with the magic and a payload of at most 4100 bytes, else -1.
int tk_onvif_header_decode(const uint8_t *bytes, size_t n, tk_onvif_cmd_header *h);
void tk_onvif_header_encode(const tk_onvif_cmd_header *h, uint8_t out[TK_ONVIF_HEADER_LEN]);

uint32_t tk_onvif_get_u32(const uint8_t *p);
int32_t tk_onvif_get_i32(const uint8_t *p);
float tk_onvif_get_float(const uint8_t *p);
void tk_onvif_put_u32(uint8_t *p, uint32_t v);
void tk_onvif_put_float(uint8_t *p, float v);
// A text field of size bytes: up to its first NUL, never past its end.
std::string tk_onvif_get_text(const uint8_t *p, size_t size);
// Copies text into a field of size bytes, NUL-terminated, cut when longer.
void tk_onvif_put_text(uint8_t *p, size_t size, const std::string &text);

/* Positions: ONVIF's -1..1 against the 1920 x 1080 frame. */
void tk_onvif_osd_to_onvif(int px, int py, float *x, float *y);
// false for NaN, infinite or values outside -1..1 (nothing is stored then).
bool tk_onvif_osd_from_onvif(float x, float y, int *px, int *py);

/* Stream record (codes 96-99) */
struct tk_onvif_stream_record {
    uint8_t stream, codec, rate_control;
    int32_t width, height, bitrate, fps, gop;
};
void tk_onvif_stream_decode(const uint8_t rec[32], tk_onvif_stream_record *s);
void tk_onvif_stream_encode(const tk_onvif_stream_record *s, uint8_t rec[32]);
// Corrects the record in place: codec, resolution (through check, which may be
// null), gop, frame rate, bit rate and rate control.
typedef int (*tk_onvif_resolution_check)(int row, int *width, int *height);
void QZ_FLASH_CheckVideoEncParam(tk_onvif_stream_record *s, tk_onvif_resolution_check check);
// Whether a set may carry the record: QZ_FLASH_CheckVideoEncParam would leave it
// as it is (a codec, resolution, key interval, frame rate, bit rate and rate
// control of its own). A set is refused rather than stored corrected.
bool tk_onvif_stream_unchanged_by_check(const tk_onvif_stream_record *s, tk_onvif_resolution_check check);

/* Date set (code 45) */
struct tk_onvif_date {
    int hour, minute, second, year, month, day; // year: the full year
};
// The request's year is the year minus 2000; the full year is kept (no wrap).
tk_onvif_date tk_onvif_date_decode(const uint8_t *payload);
// Month 1..12, day 1..31 (and within the month), hour < 24, minute and second < 60,
// year 2000..2099.
bool tk_onvif_date_valid(const tk_onvif_date *d);

/* The command table (tk_onvif_cmd.cpp) */
// A handler reads the request payload (always 4100 bytes, zero after what came)
// and fills the reply record, which is zeroed before it runs.
typedef void (*tk_onvif_handler)(const uint8_t *req, uint8_t *reply);
// A set checks the whole request before it stores or applies anything: false
// refuses it (nothing changed, logged), and the connection is closed without a
// reply, the one failure the daemon sees on this socket. true: carried out, and
// answered with the code's (zeroed) reply record.
typedef bool (*tk_onvif_set)(const uint8_t *req);
struct tk_onvif_cmd {
    uint32_t code;
    const char *name;
    uint32_t reply_len;
    tk_onvif_handler handler; // null: nothing to do
    tk_onvif_set set;         // instead of a handler, for the commands that change a setting
    uint32_t get_code;        // a set's get: a request that is its reply now is answered as taken, changing nothing
};
// The code's row, or null for a code not served (answered with length 0).
const tk_onvif_cmd *tk_onvif_cmd_find(uint32_t code);
// Reload of the subscription file (codes 70 and 101).
void tk_onvif_cmd_reload(const uint8_t *, uint8_t *);

/* Handlers by concern */
void tk_onvif_get_local_time(const uint8_t *, uint8_t *reply);
bool tk_onvif_set_date_time(const uint8_t *req);
void QZ_GetOsdTime(const uint8_t *, uint8_t *reply);
bool QZ_SetOsdTime(const uint8_t *req);
void QZ_GetOsdTitle(const uint8_t *, uint8_t *reply);
bool QZ_SetOsdTitle(const uint8_t *req);
void QZ_GetVedioMainStreamParam(const uint8_t *, uint8_t *reply);
bool QZ_SetVedioMainStreamParam(const uint8_t *req);
void QZ_GetVedioMinStreamParam(const uint8_t *, uint8_t *reply);
bool QZ_SetVedioMinStreamParam(const uint8_t *req);
void QZ_GetAudioParam(const uint8_t *, uint8_t *reply);
bool QZ_SetAudioParam(const uint8_t *req);
void QZ_GetAudioOutput(const uint8_t *, uint8_t *reply);
bool QZ_SetAudioOutput(const uint8_t *req);
void tk_onvif_image_get(const uint8_t *req, uint8_t *reply);
bool tk_onvif_image_set(const uint8_t *req);
void tk_get_mdalarm_config(const uint8_t *, uint8_t *reply);
bool tk_set_mdalarm_config(const uint8_t *req);
void tk_get_hdalarm_config(const uint8_t *, uint8_t *reply);
bool tk_set_hdalarm_config(const uint8_t *req);
void tk_get_vg_rect_alarm_config(const uint8_t *, uint8_t *reply);
bool tk_set_vg_rect_alarm_config(const uint8_t *req);
void tk_get_vg_line_alarm_config(const uint8_t *, uint8_t *reply);
bool tk_set_vg_line_alarm_config(const uint8_t *req);
void tk_get_cover_alarm_config(const uint8_t *, uint8_t *reply);
bool tk_set_cover_alarm_config(const uint8_t *req);
void tk_onvif_system_data(const uint8_t *req, uint8_t *reply);

// The login check against the web user file: 0 (result 1 when the password is
// right), or 16 for a mode other than 1.
int tk_auth_check_password(int mode, const char *user, const char *password, int *result);

// One command on a connected socket whose header has been read: 0, -1 (short
// payload, a refused set or header not sent: no reply) or -2 (reply record not
// sent).
int QZ_ONVIF_ParseListenPacket(int fd, const tk_onvif_cmd_header *h);
