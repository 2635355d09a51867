// The playback bridge's messages: an RTSP client's play, stop, pause or seek of the
// playback session becomes an "rtsp_playback" message for the session layer.
#include "tk_app_media_rtsp.h"

#include "iot_msg_json.h"
#include "iot_msg_media.h"
#include "session_manager.h"

namespace {

iot_msg *playback_create(const tk_rtsp_playback_cmd *cmd)
{
    auto *msg = static_cast<iot_msg_rtsp_playback *>(create_iot_msg(IOT_MSG_RTSP_PLAYBACK));
    if (!msg)
        return nullptr;
    msg->set_msg_head("03", "MD031", "00000000", cmd->code, 0, 0);
    if (cmd->has_play_fields) {
        msg->mode = cmd->mode;
        iot_text_copy(msg->speed, sizeof msg->speed, cmd->speed);
        msg->sequence = (uint8_t)cmd->sequence;
    }
    if (cmd->has_start_time)
        msg->start_time = cmd->start_time;
    return msg;
}

const char *playback_text(iot_msg *msg)
{
    return msg->toString();
}

// The playback handle's session, of the playback kind: no session of the table
// admits that kind, so the session layer refuses it and later drops the messages.
void playback_session_add(unsigned long handle, int kind)
{
    tk_cloud::session_manager::get_instance()->session_add((intptr_t)handle, kind);
}

} // namespace

const tk_rtsp_playback_msg_ops tk_app_playback_msg_ops = {playback_create, playback_text, playback_session_add};
