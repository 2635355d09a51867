/*
 * Turns playback requests into messages for the session layer. Each call builds a command;
 * send_command copies the registered ops and callback under a mutex, has the ops create the
 * message and hands it to the callback on handle 120. Without a callback or a create function
 * every command returns -1. The session is added only on the first registration, so the ops must
 * be set before it.
 */
#include "tk_rtsp_playback.h"

#include "tk_log.h"

#include <mutex>

namespace {

std::mutex playback_mutex;
tk_rtsp_playback_msg_ops msg_ops = {};
tk_rtsp_playback_msg_cb msg_callback = nullptr;
bool registered_once = false;

int send_command(const tk_rtsp_playback_cmd &cmd)
{
    std::unique_lock<std::mutex> lock(playback_mutex);
    tk_rtsp_playback_msg_cb cb = msg_callback;
    tk_rtsp_playback_msg_ops ops = msg_ops;
    // The callback and ops run after the lock is released, so they may register or set ops again
    // without deadlocking.
    lock.unlock();
    if (!cb)
        return -1;
    if (!ops.create) {
        tk_log_error("rtsp playback message %d: not in this build", cmd.code);
        return -1;
    }
    iot_msg *msg = ops.create(&cmd);
    if (!msg)
        return -1;
    tk_log_error("callback :%s handle:%lu", ops.text ? ops.text(msg) : "", (unsigned long)TK_RTSP_PLAYBACK_HANDLE);
    cb(TK_RTSP_PLAYBACK_HANDLE, msg); // the receiver owns the message now
    return 0;
}

tk_rtsp_playback_cmd command(int code)
{
    tk_rtsp_playback_cmd cmd = {};
    cmd.code = code;
    return cmd;
}

} // namespace

void tk_rtsp_playback_set_msg_ops(const tk_rtsp_playback_msg_ops *ops)
{
    std::lock_guard<std::mutex> lock(playback_mutex);
    msg_ops = ops ? *ops : tk_rtsp_playback_msg_ops{};
}

void tk_rtsp_playback_register(tk_rtsp_playback_msg_cb callback)
{
    std::unique_lock<std::mutex> lock(playback_mutex);
    msg_callback = callback;
    // Later registrations only replace the callback; session_add is read now, so ops set after the
    // first call never add the session.
    bool first = !registered_once;
    registered_once = true;
    auto add = msg_ops.session_add;
    lock.unlock();
    if (!first)
        return;
    if (add)
        add(TK_RTSP_PLAYBACK_HANDLE, TK_RTSP_PLAYBACK_SESSION_KIND);
    else
        tk_log_error("rtsp playback session %d: not in this build", TK_RTSP_PLAYBACK_HANDLE);
}

int tk_rtsp_playback_start(int)
{
    tk_rtsp_playback_cmd cmd = command(TK_RTSP_PLAYBACK_START);
    cmd.has_play_fields = 1;
    cmd.mode = 2;
    cmd.mode_text = "IFARME";
    cmd.speed = "1.0x";
    cmd.sequence = 0;
    return send_command(cmd);
}

int tk_rtsp_playback_stop(int)
{
    return send_command(command(TK_RTSP_PLAYBACK_STOP));
}

int tk_rtsp_playback_pause(void)
{
    return send_command(command(TK_RTSP_PLAYBACK_PAUSE));
}

int tk_rtsp_playback_seek(int64_t position_ms)
{
    tk_rtsp_playback_cmd cmd = command(TK_RTSP_PLAYBACK_SEEK);
    cmd.has_start_time = 1;
    cmd.start_time = position_ms;
    return send_command(cmd);
}
