// The application's services as the ONVIF side sees them: registered by tovapp,
// or defaults that say once that they are absent.
#include "tk_onvif_internal.h"

#include "tk_log.h"
#include "tk_root.h"

#include <atomic>
#include <cstdio>

namespace {

// The registered table, loaded atomically by every accessor below; null (the start value) or a
// null member sends a call down its absent path. Only the pointer is kept, so the table must
// outlive every call made through it.
std::atomic<const tk_onvif_app_ops *> app_ops{nullptr};

// exchange returns the old value, so only the first caller to find the flag false logs, even
// across threads; each accessor passes its own static flag, so each missing service is logged at
// most once.
void absent(std::atomic<bool> &said, const char *what)
{
    if (!said.exchange(true))
        tk_log_error("onvif: %s not in this build", what);
}

} // namespace

void tk_onvif_app_ops_register(const tk_onvif_app_ops *ops)
{
    // A later registration replaces the earlier table, and registering null puts every accessor
    // back on its default.
    app_ops = ops;
}

int tk_onvif_app_get_ip(char *buf, unsigned len)
{
    static std::atomic<bool> said{false};
    // Loaded once into a local so that the null check and the call use the same table even if
    // another thread registers meanwhile.
    const tk_onvif_app_ops *ops = app_ops;
    if (ops && ops->get_ip)
        return ops->get_ip(buf, len);
    absent(said, "the camera's address");
    // With len 0 the buffer is not touched; otherwise the caller gets an empty text along with -1.
    if (len)
        buf[0] = '\0';
    return -1;
}

int tk_onvif_app_net_type(void)
{
    static std::atomic<bool> said{false};
    const tk_onvif_app_ops *ops = app_ops;
    if (ops && ops->net_type)
        return ops->net_type();
    absent(said, "the network type");
    return 0;
}

int tk_onvif_app_set_ip(const char *address)
{
    static std::atomic<bool> said{false};
    const tk_onvif_app_ops *ops = app_ops;
    if (ops && ops->set_ip)
        return ops->set_ip(address);
    absent(said, "setting the camera's address");
    return -1;
}

void tk_onvif_app_reboot(const char *caller, int line, int type)
{
    static std::atomic<bool> said{false};
    const tk_onvif_app_ops *ops = app_ops;
    if (ops && ops->reboot)
        ops->reboot(caller, line, type);
    else
        absent(said, "reboot");
}

int tk_onvif_app_data_reset(void)
{
    static std::atomic<bool> said{false};
    const tk_onvif_app_ops *ops = app_ops;
    if (ops && ops->data_reset)
        return ops->data_reset();
    absent(said, "data partition reset");
    return -1;
}

// A cloud report through the registered member, or said once to be absent.
template <typename... A> void report(std::atomic<bool> &said, const char *what, int (*tk_onvif_app_ops::*member)(A...),
                                     A... args)
{
    // member points at one of the int-returning report members, and args are forwarded to it; its
    // result is dropped, so the void wrappers below return nothing either way.
    const tk_onvif_app_ops *ops = app_ops;
    if (ops && ops->*member)
        (ops->*member)(args...);
    else
        absent(said, what);
}

void tk_onvif_app_report_video(void)
{
    static std::atomic<bool> said{false};
    report(said, "the cloud report of the video settings", &tk_onvif_app_ops::report_video);
}

void tk_onvif_app_report_night_plan(void)
{
    static std::atomic<bool> said{false};
    report(said, "the cloud report of the night plan", &tk_onvif_app_ops::report_night_plan);
}

void tk_onvif_app_report_detect(int kind)
{
    static std::atomic<bool> said{false};
    // kind is the one forwarded argument; A is deduced as int from both the member's type and the
    // argument, which must agree.
    report(said, "the cloud report of the detections", &tk_onvif_app_ops::report_detect, kind);
}

TimerNotifyFunc tk_onvif_app_alarm_timer_start(void)
{
    static std::atomic<bool> said{false};
    const tk_onvif_app_ops *ops = app_ops;
    if (ops && ops->alarm_timer_start)
        return ops->alarm_timer_start;
    absent(said, "the alarm's schedule callback");
    return nullptr;
}

// -1 only when the file cannot be opened, with text untouched. The 64 KiB test runs before each
// read of up to 4096 bytes, so reading stops once text holds 65536 bytes but may end up to 4095
// past that; a read error ends the loop like end of file, and 0 is still returned.
int tk_onvif_read_file(const char *path, std::string *text)
{
    FILE *f = fopen(tk_path(path).c_str(), "rb");
    if (!f)
        return -1;
    text->clear();
    char buf[4096];
    size_t n;
    while (text->size() < 64 * 1024 && (n = fread(buf, 1, sizeof buf, f)) > 0)
        text->append(buf, n);
    fclose(f);
    return 0;
}
