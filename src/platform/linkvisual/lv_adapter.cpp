// The bridge from the thing-model kit: a viewer's request reaches the camera as a
// cloud service (name and JSON payload) and is handed here; each name maps to a
// viewer action. Payload members (all optional unless said; numbers are whole
// and not negative, else the request is refused):
//   StartPushStreaming, StartP2PStreaming  "StreamType": 0 live (default), 3 pre-event
//   StartVod                               "FileName" (without it the start has no parameters), "Offset", "BaseTime"
//   StartVodByTime                         "BeginTime", "EndTime", "Offset"
//   StopPushStreaming, StopVod             "ServiceId" (required)
//   StartVoiceIntercom                     "ServiceId" (0 or absent: a viewer that only talks),
//                                          "Format", "SampleRate", "SampleBits", "Channel" (the viewer's audio)
//   StopVoiceIntercom                      "ServiceId" (required)
//   TriggerPicCapture                      "TriggerId"
//   QueryRecordList, QueryRecordTimeList   passed on as they are
//   QueryMonthRecord                       "Month"
#include "lv_kit_internal.h"
#include "lvsim.h"

#include "tk_conv.h"
#include "tk_json.h"

#include <cjson/cJSON.h>

#include <cstring>
#include <limits>
#include <string>

namespace {

typedef int (*service_fn)(const cJSON *payload, const std::string &text);

// A member that must be a whole number from 0 to the largest T; def when it is
// absent. Any other value there (text, a fraction, out of range) refuses the
// request rather than being read as some other number.
template <typename T> bool num(const cJSON *obj, const char *key, T *out, T def = 0)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(obj, key);
    long long v = def;
    if (item && !(cJSON_IsNumber(item) &&
                  tk_conv_whole_number(item->valuedouble, 0, std::numeric_limits<T>::max(), &v)))
        return false;
    *out = (T)v;
    return true;
}

// "ServiceId": absent is def, 0 names no viewer.
bool service_id(const cJSON *obj, int def, int *out) { return num(obj, "ServiceId", out, def); }

int start_push(const cJSON *p, const std::string &)
{
    uint32_t type;
    if (!num(p, "StreamType", &type, (uint32_t)LV_STREAM_LIVE) ||
        (type != LV_STREAM_LIVE && type != LV_STREAM_PRE_EVENT))
        return LV_ERR_PARAM;
    int rc = lvsim_viewer_start((int)type, nullptr);
    return rc < 0 ? rc : 0;
}

int start_vod(const cJSON *p, const std::string &)
{
    const cJSON *name = cJSON_GetObjectItemCaseSensitive(p, "FileName");
    if (!cJSON_IsString(name)) {
        int rc = lvsim_viewer_start(LV_STREAM_STORAGE_FILE, nullptr);
        return rc < 0 ? rc : 0;
    }
    lv_stream_param param{};
    snprintf(param.file_name, sizeof param.file_name, "%s", name->valuestring);
    if (!num(p, "Offset", &param.offset) || !num(p, "BaseTime", &param.base_time))
        return LV_ERR_PARAM;
    int rc = lvsim_viewer_start(LV_STREAM_STORAGE_FILE, &param);
    return rc < 0 ? rc : 0;
}

int start_vod_by_time(const cJSON *p, const std::string &)
{
    lv_stream_param param{};
    if (!num(p, "BeginTime", &param.start_time) || !num(p, "EndTime", &param.stop_time) ||
        !num(p, "Offset", &param.offset) || param.stop_time < param.start_time)
        return LV_ERR_PARAM;
    int rc = lvsim_viewer_start(LV_STREAM_BY_TIME, &param);
    return rc < 0 ? rc : 0;
}

int stop_stream(const cJSON *p, const std::string &)
{
    int id;
    return service_id(p, -1, &id) ? lvsim_viewer_stop(id) : LV_ERR_PARAM;
}

int start_talk(const cJSON *p, const std::string &)
{
    lv_audio_param peer{};
    int id;
    if (!num(p, "Format", &peer.format, (int)LV_AUDIO_G711A) || !num(p, "SampleRate", &peer.sample_rate, 11) ||
        !num(p, "SampleBits", &peer.sample_bits, 1) || !num(p, "Channel", &peer.channel) || !service_id(p, 0, &id))
        return LV_ERR_PARAM;
    int rc = lvsim_viewer_talk_start(id, &peer);
    return rc < 0 ? rc : 0;
}

int stop_talk(const cJSON *p, const std::string &)
{
    int id;
    return service_id(p, -1, &id) ? lvsim_viewer_talk_stop(id) : LV_ERR_PARAM;
}

int picture(const cJSON *p, const std::string &)
{
    const cJSON *id = cJSON_GetObjectItemCaseSensitive(p, "TriggerId");
    return lvsim_trigger_picture(cJSON_IsString(id) ? id->valuestring : "");
}

int query_list(const cJSON *, const std::string &text) { return lvsim_query_records(0, text.c_str()); }

int query_month(const cJSON *p, const std::string &)
{
    const cJSON *month = cJSON_GetObjectItemCaseSensitive(p, "Month");
    return lvsim_query_records(1, cJSON_IsString(month) ? month->valuestring : "");
}

const struct {
    const char *name;
    service_fn fn;
} k_services[] = {
    {"StartPushStreaming", start_push}, {"StartP2PStreaming", start_push},    {"StartVod", start_vod},
    {"StartVodByTime", start_vod_by_time}, {"StopPushStreaming", stop_stream}, {"StopVod", stop_stream},
    {"StartVoiceIntercom", start_talk}, {"StopVoiceIntercom", stop_talk},     {"TriggerPicCapture", picture},
    {"QueryRecordList", query_list},    {"QueryRecordTimeList", query_list},  {"QueryMonthRecord", query_month},
};

int service_request(lv_kit &kit, const lv_linkkit_service_input *in)
{
    {
        std::lock_guard<std::mutex> lock(kit.mu);
        if (!kit.connected)
            return LV_ERR_STATE;
    }
    if (!in || !in->service_id || in->service_id_len <= 0 || in->payload_len < 0 ||
        (in->payload_len > 0 && !in->payload))
        return LV_ERR_PARAM;
    std::string name(in->service_id, in->service_id_len);
    std::string text = in->payload_len ? std::string(in->payload, in->payload_len) : "{}";
    for (const auto &s : k_services) {
        if (name != s.name)
            continue;
        cJSON *payload = tk_json_parse_length(text.data(), text.size());
        int rc = cJSON_IsObject(payload) ? s.fn(payload, text) : LV_ERR_PARAM;
        cJSON_Delete(payload);
        lv_kit_trace("service %s rc=%d", s.name, rc);
        return rc;
    }
    lv_kit_log(kit, 3, "unknown service %.64s", name.c_str());
    return LV_ERR_PARAM;
}

} // namespace

int lv_linkkit_adapter(int type, const void *input)
{
    std::shared_ptr<lv_kit> kit = lv_kit_get();
    if (!kit)
        return LV_ERR_STATE;
    if (type == LV_ADAPTER_CONNECTED) {
        std::lock_guard<std::mutex> lock(kit->mu);
        kit->connected = true;
        return 0;
    }
    if (type == LV_ADAPTER_SERVICE)
        return service_request(*kit, (const lv_linkkit_service_input *)input);
    return LV_ERR_PARAM;
}
