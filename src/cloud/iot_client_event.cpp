// Events the camera posts to the cloud: alarm pictures through the live-view
// kit, and the thing-model events "Error", "P2PSignalUpstream" and
// "PicUploadResult". Runs on the caller's thread (the alarm service, the
// live-view glue).
#include "iot_client.h"

#include "linkkit_api.h"
#include "lv_api.h"
#include "tk_hdi_venc.h"
#include "tk_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const uint32_t kPictureBytes = 128 * 1024;
const int kParamsMax = 128; // parameter texts: at most 127 characters
const int kTimeQuery = 12;

// Event types that post an alarm picture, and the cloud's alarm type of each.
const struct {
    int type;
    int alarm;
} k_picture_types[] = {{0, 1}, {1, 11}, {2, 10}, {7, 3}, {8, 8}, {9, 5}, {10, 6}, {11, 12}};

int picture_alarm_type(int type)
{
    for (const auto &p : k_picture_types)
        if (p.type == type)
            return p.alarm;
    return -1;
}

int post_alarm_picture(int alarm_type)
{
    auto *jpeg = static_cast<uint8_t *>(malloc(kPictureBytes));
    if (!jpeg) {
        tk_log_error("malloc failed");
        return TK_ERR_FAIL;
    }
    uint32_t len = 0;
    // Without a picture there is nothing to show the viewer: no post.
    if (tk_hdi_venc_catch_jpeg(jpeg, kPictureBytes, &len) != 0 || len == 0 || len > kPictureBytes) {
        tk_log_error("tk_hdi_venc_catch_jpeg failed");
        free(jpeg);
        return 0;
    }
    int rc = lv_post_alarm_picture(jpeg, (int)len, alarm_type, "", "");
    tk_log_info("[POST PIC] jpeg_len:%d, event type :%d return %s", (int)len, alarm_type, rc == 0 ? "success" : "fail");
    free(jpeg);
    return 0;
}

int trigger_event(int devid, const char *id, const char *params)
{
    int msg_id = IOT_Linkkit_TriggerEvent(devid, id, (int)strlen(id), params, (int)strlen(params));
    tk_log_debug("[Post Event] Message ID: %d [%s]", msg_id, params);
    return 0;
}

} // namespace

extern "C" int iot_client_post_event(int type, const char *text)
{
    int devid;
    {
        iot_client_ref c;
        if (!c)
            return TK_ERR_FAIL;
        devid = c->devid;
    }
    int alarm = picture_alarm_type(type);
    if (alarm >= 0)
        return post_alarm_picture(alarm);
    char params[kParamsMax];
    switch (type) {
    case 3:
    case 4:
        snprintf(params, sizeof params, "{\"ErrorCode\":%d}", 0);
        return trigger_event(devid, "Error", params);
    case 5:
        // The text is the cloud's own signalling object, passed on as it is.
        if (snprintf(params, sizeof params, "{\"Data\":%s}", text ? text : "null") >= (int)sizeof params) {
            tk_log_error("P2PSignalUpstream data too long");
            return TK_ERR_FAIL;
        }
        return trigger_event(devid, "P2PSignalUpstream", params);
    case 6:
        snprintf(params, sizeof params, "{\"Result\":%d, \"ErrorMessage\":\"%s\", \"PicInfo\":\"%s\"}",
                 text ? atoi(text) : 0, "msg", "info");
        return trigger_event(devid, "PicUploadResult", params);
    case kTimeQuery:
        IOT_Linkkit_Query(0, ITM_MSG_QUERY_TIMESTAMP, nullptr, 0);
        return 0;
    default:
        tk_log_error("iot_client_post_event: no event of type %d", type);
        return TK_ERR_FAIL;
    }
}
