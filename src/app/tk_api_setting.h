// The web program's settings service: each request of the browser interface
// arrives as a "setting" message over the local RPC channel and is carried out at
// once, on the RPC server thread, which is the only thread that touches the
// service's state (the web login record and the browser's canvas size). The reply
// is a "setting" message whose JSON text goes back unchanged.
#pragma once

#include "iot_msg_records.h"
#include "tov_timer.h"

#include <cstdint>

class iot_msg_setting;

// The RPC callback of client "webserver": out gets a tk_mem_malloc copy of the
// reply's JSON text (the caller frees it), or stays empty when there is no reply.
// Always 0.
int tk_api_client_msg_handle_sync(void *arg, const char *request, char **reply);
// The reply message to one request text, or nullptr (not JSON, another service,
// a code not served, or the reply could not be made). The caller deletes it.
iot_msg_setting *tk_api_setting_msg_handle(const char *request);
// The start callback of the weekly reboot plan's events: a controlled reboot.
int reboot_callback(TimerNotifyInfo *info);
// All fifteen image values from the stored settings (selector 0) or the
// defaults (1), each marked present.
void tk_setting_img_param_fill(img_param_record *rec, int selector);
// The reply to a network query: link, addresses, DHCP, self-adaption, web port
// and cloud state.
iot_msg_setting *tk_setting_net_param_reply(void);

// Positions between the 1920 x 1080 reference frame and the browser's canvas, in
// 64-bit arithmetic and clamped to the target frame: towards the canvas rounded
// down, back rounded up, so that a position the canvas shows comes back as
// itself. Without a canvas (a side of 0 or less) a position is the same in both.
int32_t tk_setting_canvas_to_view(int32_t value, int32_t view_side, int32_t ref_side);
int32_t tk_setting_canvas_from_view(int32_t value, int32_t view_side, int32_t ref_side);
// A position the browser sent, as one of the reference frame into *out: the
// stored one (when it lies in the frame) when the canvas shows that as the value
// sent (a form saved unchanged changes nothing), else the value converted back. false when the
// value lies outside the canvas (the frame without one).
bool tk_setting_canvas_take(int32_t value, int32_t stored, int32_t view_side, int32_t ref_side, int32_t *out);
// A web port text as sent by the browser: digits only, a port the pages can be
// served and opened on (tk_limit_web_port_fits).
bool tk_setting_web_port_valid(const char *text);

// Where the web login record lives (owner-only, replaced atomically).
#define TK_SETTING_WEB_LOGIN_FILE "/data/config/user/web_login.json"
