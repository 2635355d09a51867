// What cloud viewers do, turned into the kit's callbacks on its thread: start and
// leave a stream, playback commands, talk-back, picture requests. A viewer beyond
// the limits of lv_init is refused before any callback, as the real kit does.
#include "lv_kit_internal.h"
#include "lvsim.h"

#include <vector>

namespace {

lv_service_kind kind_of(int type)
{
    // Only the storage-file and by-time types count against the VOD limit. Every other type,
    // pre-event included, counts as live.
    return type == LV_STREAM_STORAGE_FILE || type == LV_STREAM_BY_TIME ? LV_KIND_VOD : LV_KIND_LIVE;
}

// A new service in the table, or LV_ERR_BUSY at the viewer limit of its kind.
int add_service(lv_kit &kit, int type, bool talk_only, std::shared_ptr<lv_service> &out)
{
    // The count and the insert happen under the same kit lock, so two viewers cannot both take the
    // last place. Talk-only services are counted as live. For example, with live_max_num 2 and two
    // live services, a third is refused with LV_ERR_BUSY.
    std::lock_guard<std::mutex> lock(kit.mu);
    if (kit.stop)
        return LV_ERR_STATE;
    lv_service_kind kind = kind_of(type);
    int count = 0;
    for (auto &entry : kit.services)
        count += kind_of(entry.second->type) == kind;
    if (count >= (kind == LV_KIND_VOD ? kit.cfg.vod_max_num : kit.cfg.live_max_num))
        return LV_ERR_BUSY;
    out = std::make_shared<lv_service>();
    // next_id is shared with lvsim_query_records, so service ids and query ids never coincide.
    out->id = kit.next_id++;
    out->type = type;
    out->talk_only = talk_only;
    kit.services[out->id] = out;
    return 0;
}

// Runs job on the kit's thread for a known service.
int post_for(int service_id, std::function<void(lv_kit &)> job)
{
    std::shared_ptr<lv_kit> kit = lv_kit_get();
    if (!kit)
        return LV_ERR_STATE;
    // The service is checked only when the job is posted. By the time the job runs on the kit's
    // thread, the service may already have ended.
    if (!lv_kit_service(*kit, service_id))
        return LV_ERR_NO_SERVICE;
    lv_kit *k = kit.get();
    return lv_kit_post(*kit, [k, job] { job(*k); }) ? 0 : LV_ERR_STATE;
}

} // namespace

int lvsim_viewer_start(int type, const lv_stream_param *param)
{
    if (type < LV_STREAM_LIVE || type > LV_STREAM_PRE_EVENT)
        return LV_ERR_PARAM;
    std::shared_ptr<lv_kit> kit = lv_kit_get();
    if (!kit)
        return LV_ERR_STATE;
    std::shared_ptr<lv_service> s;
    if (int rc = add_service(*kit, type, false, s)) {
        lv_kit_trace("viewer refused type=%d rc=%d", type, rc);
        return rc;
    }
    bool has_param = param != nullptr;
    // The parameters are copied by value because the callback runs later. The last byte of
    // file_name is forced to NUL so the callback always sees a terminated string.
    lv_stream_param copy = has_param ? *param : lv_stream_param{};
    copy.file_name[sizeof copy.file_name - 1] = '\0';
    int id = s->id;
    lv_kit *k = kit.get();
    lv_kit_post(*kit, [k, id, type, has_param, copy] {
        lv_kit_trace("cb start_push_streaming %d %d", id, type);
        k->cfg.start_push_streaming_cb(id, type, has_param ? &copy : nullptr);
    });
    return id;
}

int lvsim_viewer_stop(int service_id)
{
    // The stop callback runs before lv_kit_service_end, so the camera can still find the service
    // while it handles the stop.
    return post_for(service_id, [service_id](lv_kit &k) {
        lv_kit_trace("cb stop_push_streaming %d", service_id);
        k.cfg.stop_push_streaming_cb(service_id);
        lv_kit_service_end(k, service_id);
    });
}

int lvsim_viewer_command(int service_id, int cmd, const lv_stream_cmd_param *param)
{
    // A null param is refused because the callback always receives a pointer to the copy.
    if (cmd < LV_CMD_START || cmd > LV_CMD_IFRAME || !param)
        return LV_ERR_PARAM;
    lv_stream_cmd_param copy = *param;
    return post_for(service_id, [service_id, cmd, copy](lv_kit &k) {
        lv_kit_trace("cb on_push_streaming_cmd %d %d", service_id, cmd);
        k.cfg.on_push_streaming_cmd_cb(service_id, cmd, &copy);
    });
}

int lvsim_viewer_talk_start(int service_id, const lv_audio_param *peer)
{
    if (!peer)
        return LV_ERR_PARAM;
    std::shared_ptr<lv_kit> kit = lv_kit_get();
    if (!kit)
        return LV_ERR_STATE;
    // Id 0 creates a talk-only service of the live kind, so it uses up one place of the live
    // limit.
    if (service_id == 0) {
        std::shared_ptr<lv_service> s;
        if (int rc = add_service(*kit, LV_STREAM_LIVE, true, s))
            return rc;
        service_id = s->id;
    }
    lv_audio_param copy = *peer;
    // talking is set before the job is queued, so talk data sent right after this call is accepted
    // at once.
    if (std::shared_ptr<lv_service> s = lv_kit_service(*kit, service_id))
        s->talking = true;
    int rc = post_for(service_id, [service_id, copy](lv_kit &k) {
        lv_kit_trace("cb start_voice_intercom %d", service_id);
        k.cfg.start_voice_intercom_cb(service_id);
        lv_kit_trace("cb voice_intercom_receive_metadata %d", service_id);
        k.cfg.voice_intercom_receive_metadata_cb(service_id, &copy);
    });
    return rc ? rc : service_id;
}

int lvsim_viewer_talk_data(int service_id, const void *data, int length)
{
    if (!data || length <= 0)
        return LV_ERR_PARAM;
    std::shared_ptr<lv_kit> kit = lv_kit_get();
    std::shared_ptr<lv_service> s = kit ? lv_kit_service(*kit, service_id) : nullptr;
    // Only a known service that is not talking is refused here. An unknown id falls through to
    // post_for, which gives LV_ERR_NO_SERVICE (or LV_ERR_STATE without a kit).
    if (s && !s->talking)
        return LV_ERR_STATE; // no talk-back started: the kit has nothing to deliver
    // The bytes are copied because the caller's buffer may be gone when the callback runs.
    std::vector<char> copy((const char *)data, (const char *)data + length);
    return post_for(service_id, [copy](lv_kit &k) {
        k.cfg.voice_intercom_receive_data_cb(copy.data(), (int)copy.size());
    });
}

int lvsim_viewer_talk_stop(int service_id)
{
    std::shared_ptr<lv_kit> kit = lv_kit_get();
    std::shared_ptr<lv_service> s = kit ? lv_kit_service(*kit, service_id) : nullptr;
    // talk_only is read now and captured, and talking is cleared at once, so data sent after this
    // call is refused even before the stop callback runs.
    bool talk_only = s && s->talk_only;
    if (s)
        s->talking = false;
    return post_for(service_id, [service_id, talk_only](lv_kit &k) {
        lv_kit_trace("cb stop_voice_intercom %d", service_id);
        k.cfg.stop_voice_intercom_cb(service_id);
        if (talk_only) // the viewer came only to talk: it leaves with the talk
            lv_kit_service_end(k, service_id);
    });
}

int lvsim_trigger_picture(const char *trigger_id)
{
    std::shared_ptr<lv_kit> kit = lv_kit_get();
    if (!kit)
        return LV_ERR_STATE;
    // A null trigger id is passed on as an empty string. No service is needed.
    std::string id = trigger_id ? trigger_id : "";
    lv_kit *k = kit.get();
    return lv_kit_post(*kit, [k, id] {
        lv_kit_trace("cb trigger_pic_capture %s", id.c_str());
        k->cfg.trigger_pic_capture_cb(id.c_str());
    }) ? 0 : LV_ERR_STATE;
}

int lvsim_query_records(int by_month, const char *request)
{
    std::shared_ptr<lv_kit> kit = lv_kit_get();
    if (!kit)
        return LV_ERR_STATE;
    std::string text = request ? request : "";
    lv_kit *k = kit.get();
    int id;
    {
        std::lock_guard<std::mutex> lock(kit->mu);
        // The query id comes from the same counter as service ids but creates no service.
        id = kit->next_id++;
    }
    return lv_kit_post(*kit, [k, id, by_month, text] {
        lv_kit_trace("cb query_storage_record%s %d", by_month ? "_by_month" : "", id);
        if (by_month)
            k->cfg.query_storage_record_by_month_cb(id, text.c_str());
        else
            k->cfg.query_storage_record_cb(id, text.c_str());
    }) ? 0 : LV_ERR_STATE;
}

void lvsim_refuse_frames(int service_id, int n)
{
    std::shared_ptr<lv_kit> kit = lv_kit_get();
    std::shared_ptr<lv_service> s = kit ? lv_kit_service(*kit, service_id) : nullptr;
    // An unknown service is ignored silently.
    if (!s)
        return;
    std::lock_guard<std::mutex> lock(s->mu);
    // This replaces any count still pending rather than adding to it. A value of 0 or below turns
    // refusal off, because admit only refuses while the count is positive.
    s->refuse = n;
}
