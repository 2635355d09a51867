// The notices a viewer's slot sends the application: start, stop, pause and
// resume, key frame; each an iot_msg of the slot's service handed with the slot's
// handle to the message callback, which owns it from then on.
#include "tk_lv_internal.h"

#include "iot_msg_media.h"
#include "tk_log.h"
#include "tk_syscfg_keys.h"

#include <cstdio>

namespace {

// Command numbers written into each notice's head by set_msg_head: live uses 100 to 102, playback
// 104 to 107, and the pre-event buffer 127 and 128.
enum {
    CMD_LIVE_START = 100,
    CMD_LIVE_STOP = 101,
    CMD_LIVE_IFRAME = 102,
    CMD_PLAYBACK_START = 104,
    CMD_PLAYBACK_STOP = 105,
    CMD_PLAYBACK_PAUSE = 106,
    CMD_PLAYBACK_RESUME = 107,
    CMD_PRE_EVENT_START = 127,
    CMD_PRE_EVENT_STOP = 128,
};
// Head channel for pre-event notices; live and playback notices use channel 0.
const uint8_t kPreEventChannel = 3;
// Playback start mode: a key_only slot is sent 2, any other slot 1.
const int kPlayModeVideo = 1;
const int kPlayModeKeyFrames = 2;

// A message of the service with the common head, or null (logged).
iot_msg *new_notice(int service, int cmd, uint8_t channel)
{
    iot_msg *msg = create_iot_msg(service);
    if (!msg) {
        tk_log_error("create_iot_msg failed.");
        return nullptr;
    }
    // Every notice has the same fixed head strings; only cmd and channel differ.
    msg->set_msg_head("03", "MD031", "00000000", cmd, 0, channel);
    return msg;
}

// Hands the message over; without a callback it is dropped.
void send_notice(const tk_lv_slot &slot, iot_msg *msg)
{
    if (!msg)
        return;
    // The callback is loaded on each notice, so a new one applies from the next. With none set the
    // message is deleted here; otherwise it belongs to the callback.
    tk_client_msg_handler cb = tk_lv_ctx().msg_cb.load();
    if (!cb) {
        delete msg;
        return;
    }
    tk_log_info("callback :%s handle:%lu", msg->toString(), (unsigned long)slot.handle);
    cb(slot.handle, msg);
}

iot_msg *live_notice(int cmd)
{
    auto *msg = static_cast<iot_msg_live *>(new_notice(IOT_MSG_LIVE, cmd, 0));
    // Only the start notice gets the resolution and sequence 0; stop and key-frame notices carry
    // just the head.
    if (msg && cmd == CMD_LIVE_START) {
        msg->resolution = tk_api_syscfg_get_sys_resolution();
        msg->sequence = 0;
    }
    return msg;
}

iot_msg *playback_notice(const tk_lv_slot &slot, int cmd, uint64_t position)
{
    auto *msg = static_cast<iot_msg_playback *>(new_notice(IOT_MSG_PLAYBACK, cmd, 0));
    // Only the start notice is filled: start_time from position, and speed as text, so speed 2
    // gives "2.00x".
    if (msg && cmd == CMD_PLAYBACK_START) {
        msg->start_time = (int64_t)position;
        snprintf(msg->speed, sizeof msg->speed, "%d.00x", slot.speed);
        msg->mode = slot.key_only ? kPlayModeKeyFrames : kPlayModeVideo;
        msg->sequence = 0;
    }
    return msg;
}

iot_msg *pre_event_notice(int cmd)
{
    return new_notice(IOT_MSG_PREBUFFER, cmd, kPreEventChannel);
}

} // namespace

void tk_lv_notify_start(const tk_lv_slot &slot, uint64_t position_ms)
{
    // A stream type other than these three sends no notice.
    switch (slot.stream_type) {
    case TK_LV_TYPE_LIVE:
        send_notice(slot, live_notice(CMD_LIVE_START));
        break;
    case TK_LV_TYPE_PLAYBACK:
        send_notice(slot, playback_notice(slot, CMD_PLAYBACK_START, position_ms));
        break;
    case TK_LV_TYPE_PRE_EVENT:
        send_notice(slot, pre_event_notice(CMD_PRE_EVENT_START));
        break;
    }
}

void tk_lv_notify_stop(const tk_lv_slot &slot)
{
    switch (slot.stream_type) {
    case TK_LV_TYPE_LIVE:
        send_notice(slot, live_notice(CMD_LIVE_STOP));
        break;
    case TK_LV_TYPE_PLAYBACK:
        send_notice(slot, playback_notice(slot, CMD_PLAYBACK_STOP, 0));
        break;
    case TK_LV_TYPE_PRE_EVENT:
        // The duration is the last video timestamp minus the first key-frame timestamp, so 5000
        // and 12000 give 7000. It is 0 when no key frame came.
        tk_log_info("video duration:%u",
                    slot.pacing.have_key ? (unsigned)(slot.pacing.last_ts - slot.pacing.first_key_ts) : 0u);
        send_notice(slot, pre_event_notice(CMD_PRE_EVENT_STOP));
        break;
    }
}

void tk_lv_notify_playback_cmd(const tk_lv_slot &slot, bool pause)
{
    // Pause and resume go only to playback slots; other slots get nothing.
    if (slot.stream_type == TK_LV_TYPE_PLAYBACK)
        send_notice(slot, playback_notice(slot, pause ? CMD_PLAYBACK_PAUSE : CMD_PLAYBACK_RESUME, 0));
}

void tk_lv_notify_iframe(const tk_lv_slot &slot)
{
    // Playback and pre-event slots return here without a notice.
    if (slot.stream_type != TK_LV_TYPE_LIVE) {
        tk_log_info(" service is neight live nor pre_event_record");
        return;
    }
    tk_log_info("request iframe");
    send_notice(slot, live_notice(CMD_LIVE_IFRAME));
}
