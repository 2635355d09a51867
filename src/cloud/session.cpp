// The session kinds: what each does with frames, replies and the bridge binding.
#include "session.h"

#include "tk_client_hooks.h"
#include "tk_log.h"

#include <ctime>

namespace tk_cloud {

namespace {

// How long a viewer's close may take before wait_close gives up.
constexpr long kViewerCloseWaitMs = 4000000;

// Turns now into local broken-down time and back through mktime; bind_time holds the result.
int64_t local_seconds(void)
{
    time_t now = time(nullptr);
    struct tm tm_local;
    localtime_r(&now, &tm_local);
    return (int64_t)mktime(&tm_local);
}

} // namespace

session::session(const char *default_line) : default_line_(default_line)
{
    tk_log_info("start session \n");
}

session::~session()
{
    tk_log_info("end session \n");
}

session *session::self()
{
    return this;
}

// Base versions fail; of the kinds shown only p2p_session overrides waiting and sending.
int session::wait_close()
{
    return TK_ERR_FAIL;
}

int session::send_msg(const char *, int)
{
    return TK_ERR_FAIL;
}

int session::send_video(const tk_media_frame_info *, const uint8_t *, int)
{
    return TK_ERR_FAIL;
}

int session::send_audio(const tk_media_frame_info *, const uint8_t *, int)
{
    return TK_ERR_FAIL;
}

// Returns the session to the free state: sub_handle -1 means nothing bound, and bind_time becomes
// now. Logs the kind's own line.
int session::set_default()
{
    sub_handle = -1;
    bind_time = local_seconds();
    state = SESSION_FREE;
    stream_kind = STREAM_KIND_NONE;
    services = 0;
    reserved = 0;
    tk_log_info("%s", default_line_);
    return 0;
}

int session::bridge_notify(int)
{
    return TK_ERR_FAIL;
}

void session::set_bridge_bound(int) {}

// Records the bound handle and when it was bound.
void session::bind(intptr_t sub)
{
    sub_handle = sub;
    bind_time = local_seconds();
}

iot_session::iot_session() : session("set iot_session default \n") {}

web_session::web_session() : session("set web_session default \n") {}

onvif_session::onvif_session() : session("set TK_onvif_SUPPORT default \n") {}

p2p_session::p2p_session() : session("set p2p_session default \n") {}

int p2p_session::wait_close()
{
    // Waits for the viewer's session on the live client, at most kViewerCloseWaitMs.
    return tk_client_lv()->wait_session(sub_handle, kViewerCloseWaitMs);
}

int p2p_session::send_video(const tk_media_frame_info *info, const uint8_t *data, int length)
{
    // Video and audio go through the same stream_send; info carries the frame's details.
    return tk_client_lv()->stream_send(sub_handle, info, data, length);
}

int p2p_session::send_audio(const tk_media_frame_info *info, const uint8_t *data, int length)
{
    return tk_client_lv()->stream_send(sub_handle, info, data, length);
}

int p2p_session::bridge_notify(int)
{
    // Succeeds here, where the base version fails.
    return 0;
}

void p2p_session::set_bridge_bound(int bound)
{
    bridge_bound = bound;
}

} // namespace tk_cloud
