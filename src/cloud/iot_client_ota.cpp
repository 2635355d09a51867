// The cloud firmware download, on the task "update_task": guard the upgrade,
// ask the kit for the announced image (the kit writes it through the firmware
// persistence hooks into the hand-over segment), hand it to tovupgrade, report
// the progress to the cloud and reboot. The soft timer "ota timer" reboots the
// camera 10 minutes after the download starts, whatever becomes of it.
#include "iot_client.h"

#include "linkkit_api.h"
#include "tk_client_hooks.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_soft_timer.h"
#include "tk_upgrade_handover.h"

namespace {

const int kOtaTimeoutMs = 600000;
const int kSoftTickMs = 100;
const unsigned long kAnnounceMs = 4000; // the application shows the upgrade first
const unsigned long kHandOverMs = 2000;
const unsigned long kVerdictMs = 3000;
const int kQueryBytes = 512;
const int kVerdictSuccess = 1;
const int kDownloadFailed = 16;

void ota_timer_fire(void *) { iot_client_ota_timeout(); }

// What the task takes from the client record, copied in one short look: the
// task is never joined, so the client may stop while it runs.
struct ota_client {
    int devid;
    int auto_upgrade;
    tk_client_iot_event_fn event_cb;
    intptr_t sub;
    int ota_timer;
};

// False when the client has stopped. mark sets the record's upgrade-running flag.
bool ota_client_look(ota_client *out, bool mark)
{
    iot_client_ref c;
    if (!c)
        return false;
    if (mark)
        c->upgrade_running = 1;
    *out = {c->devid, c->auto_upgrade, c->event_cb, (intptr_t)(tk_iot_client *)c, c->ota_timer};
    return true;
}

void ota_event(const ota_client &o, int event)
{
    if (o.event_cb)
        o.event_cb(o.sub, event);
}

// Bounds the whole upgrade: a download or a tovupgrade that never ends still
// ends in a reboot, also when the cloud client has stopped meanwhile.
void ota_timer_arm(void)
{
    tk_soft_timer_init(kSoftTickMs);
    ota_client o;
    if (ota_client_look(&o, false) && o.ota_timer >= 0) {
        tk_log_info("delete ota timer...............");
        tk_soft_timer_del(o.ota_timer);
    }
    int slot = tk_soft_timer_add("ota timer", ota_timer_fire, nullptr);
    if (slot >= 0)
        tk_soft_timer_modify(slot, 0, kOtaTimeoutMs);
    {
        iot_client_ref c;
        if (c)
            c->ota_timer = slot;
    }
    if (slot < 0) {
        tk_log_error("ota timer creat error!!!!");
        return;
    }
    tk_log_info("set ota timer end...............");
}

// Each value tovupgrade wrote goes to the cloud as it is read.
void report_reading(void *, int progress, int errcode, int has)
{
    if (has & UPDATE_INFO_HAS_PROGRESS) {
        tk_log_info("progress:%d", progress);
        iot_client_post_short("OtaBurnProgress", progress);
    }
    if (has & UPDATE_INFO_HAS_ERRCODE) {
        tk_log_info("errcode:%d", errcode);
        iot_client_post_short("OtaStatusCode", errcode);
    }
}

// Only one upgrade at a time; then the application and the cloud learn that it
// starts. False when the download must not go on; else *o is the client's.
bool ota_begin(ota_client *o)
{
    int guard = updating_flag_create();
    if (guard == -1) {
        tk_log_error("upgrade is running, exit.");
        return false;
    }
    if (guard != 0) {
        tk_log_error("UPDATING_FLAG create failed, exit");
        return false;
    }
    if (!ota_client_look(o, true))
        return false;
    ota_event(*o, o->auto_upgrade ? IOT_CLIENT_EV_AUTO_UPGRADE_START : IOT_CLIENT_EV_UPGRADE_START);
    iot_client_post_short("OtaStatus", 1);
    return true;
}

void ota_download_failed(int ret)
{
    tk_log_error("IOT Linkkit query image failed ret:%d.", ret);
    tk_log_error("Download failed, errcode:%d", kDownloadFailed);
    tk_client_sys()->upload_log(0, nullptr);
    iot_client_post_short("OtaStatusCode", kDownloadFailed);
    tk_client_sys()->reboot("update_task_proc", __LINE__, 0);
}

// The image is in the segment: tovupgrade takes over; its verdict decides the
// application's event before the reboot, raised only while the client runs.
void ota_hand_over(void)
{
    tk_log_info("IOT Linkkit query image success.");
    tk_sleep_ms(kHandOverMs);
    update_flag_write();
    iot_client_post_short("OtaBurnProgress", 0);
    int verdict = update_info_wait_verdict(report_reading, nullptr);
    if (verdict == -1) {
        tk_log_info("update_task: asked to stop before the verdict");
        return;
    }
    if (verdict != kVerdictSuccess)
        tk_client_sys()->upload_log(0, nullptr);
    ota_client o;
    if (ota_client_look(&o, false)) {
        if (verdict != kVerdictSuccess)
            ota_event(o, IOT_CLIENT_EV_UPGRADE_FAILED);
        else if (!o.auto_upgrade)
            ota_event(o, IOT_CLIENT_EV_UPGRADE_DONE);
    }
    tk_sleep_ms(kVerdictMs);
    tk_client_sys()->reboot("update_task_proc", __LINE__, 0);
}

} // namespace

extern "C" {

// The version text belongs to the kit's callback and may be gone by now: it is
// not read. The task is never joined: it copies what it needs of the client
// record in short looks and holds nothing across the pauses, the download or
// the verdict's wait.
void update_task_proc(void *)
{
    if (!iot_client_require())
        return;
    ota_client o;
    if (!ota_begin(&o))
        return;
    tk_sleep_ms(kAnnounceMs);
    tk_client_sys()->drop_caches();
    ota_timer_arm();

    tk_log_info("---->IOT Linkkit query image start.<------");
    uint8_t version[kQueryBytes] = {};
    int ret = IOT_Linkkit_Query(o.devid, ITM_MSG_QUERY_FOTA_DATA, version, sizeof version);
    if (ret != 0) {
        ota_download_failed(ret);
        return;
    }
    ota_hand_over();
}

void iot_client_ota_timeout(void)
{
    tk_log_debug("ota timeout :%d  retoot...............", kOtaTimeoutMs);
    tk_client_sys()->reboot("iot_ota_timer_timeout", __LINE__, 0);
}

} // extern "C"
