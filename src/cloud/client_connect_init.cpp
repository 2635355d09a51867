// connect::init: the transports wired to the session layer's entry points.
#include "client_connect.h"

#include "tk_api_client.h"
#include "tk_client_hooks.h"
#include "tk_log.h"
#include "tk_rtsp_playback.h"
#include "urpc_server.h"

#include <cstdio>

namespace tk_cloud {

namespace {

const int kWebRpcClient = 1;
const char kWebRpcName[] = "webserver";

// RTSP playback hands its messages with its own handle type.
int64_t rtsp_playback_message(unsigned long handle, iot_msg *msg)
{
    // The unsigned long handle passes through intptr_t to the session layer's signed handle type.
    return tk_api_client_iot_msg_handle((intptr_t)handle, msg);
}

} // namespace

int connect::init(const char *name, const char *credential)
{
    tk_log_info("init");
    // Null arguments become empty strings, and longer ones are cut to the buffer size minus one.
    snprintf(device_name_, sizeof device_name_, "%s", name ? name : "");
    snprintf(credential_, sizeof credential_, "%s", credential ? credential : "");

    urpc_client_add(kWebRpcClient, kWebRpcName);
    urpc_set_callback(kWebRpcClient, nullptr, tk_client_sync_dispatch);
    tk_log_info("register msg callback");

    const tk_client_lv_ops *lv = tk_client_lv();
    // The credential passed is the stored copy held in the connect object, which is never
    // destroyed.
    lv->init(credential_, tk_api_client_p2p_event_handle, nullptr);
    lv->set_callback(tk_api_client_iot_msg_handle);
    tk_rtsp_playback_register(rtsp_playback_message);
    tk_client_iot()->open(credential_, tk_api_client_iot_event_handle);
    // The state becomes initialised only after every registration and the open call, whatever they
    // returned.
    state_ = CONNECT_INITIALISED;
    return 0;
}

} // namespace tk_cloud
