// Event notification: the detection service marks alarm starts and ends in one
// flag per event kind; the task "tk_onvif_event_task" looks every 500 ms and
// sends each changed kind as a WS-BaseNotification Notify, by HTTP POST on a
// connection of its own, to every active subscriber whose type covers it.
#include "tk_onvif_internal.h"

#include "tk_log.h"
#include "tk_onvif_sock.h"
#include "tk_os.h"
#include "tk_wallclock.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/time.h>

namespace {

// 1 began, 0 ended (both not yet notified), 2 notified. Written by the detection
// thread, read and reset by the event task.
std::atomic<int> flags[TK_ONVIF_EV_KINDS];
// The event task's loop condition. It is set before the task is created and cleared by
// tk_onvif_event_stop.
std::atomic<int> run_flag{0};
// The task handle, or -1 when no task exists. It is checked by tk_onvif_event_stop before the task
// is cancelled.
long event_task = -1;

// One notifiable kind. topic, rule and item go into the message, and source is only logged by
// tk_onvif_notify_send. motion_words picks MOTION_ or ALARM_ log words.
struct event_row {
    int kind;
    int source;
    const char *topic, *rule, *item;
    const char *log; // the pass's line for the kind
    bool motion_words;
};

const char kMotionTopic[] = "tns1:RuleEngine/CellMotionDetector/Motion";

// In the order a pass looks at them.
const event_row rows[] = {
    {TK_ONVIF_EV_ALARM_IN, 2, kMotionTopic, "MyMotionDetectorRule", "IsMotion", "event_get_alarmin_flag\n", false},
    {TK_ONVIF_EV_PEOPLE, 6, "tns1:RuleEngine/CellTovPeopleDetector/People", "TovPeopleDetector", "IsPeople",
     "event_get_pdalarm_flag\n", false},
    {TK_ONVIF_EV_MOTION, 3, kMotionTopic, "MyMotionDetectorRule", "IsMotion", "event_get_motion_flag\n", true},
    {TK_ONVIF_EV_LINE, 7, kMotionTopic, "VgLineDetectorRule", "IsLine", "event_get_vg_line_flag %d \n", false},
    {TK_ONVIF_EV_RECT, 8, kMotionTopic, "VgRectDetectorRule", "Isfield", "event_get_vg_rect_flag %d\n", false},
    {TK_ONVIF_EV_OCCLUDE, 8, kMotionTopic, "VgRectDetectorRule", "Isfield", "event_get_od_flag\n", false},
};

// Linear search by kind. An unknown kind gives nullptr, which makes tk_onvif_notify_request return
// "".
const event_row *row_of(int kind)
{
    for (const event_row &r : rows)
        if (r.kind == kind)
            return &r;
    return nullptr;
}

// Any alarm type not listed, including an unknown one, is treated as the alarm input kind.
int kind_of_alarm(int alarm_type)
{
    switch (alarm_type) {
    case TOVALARM_MOTION: return TK_ONVIF_EV_MOTION;
    case TOVALARM_HUMAN: return TK_ONVIF_EV_PEOPLE;
    case TOVALARM_VG_LINE: return TK_ONVIF_EV_LINE;
    case TOVALARM_VG_RECT: return TK_ONVIF_EV_RECT;
    case TOVALARM_OCCLUDE: return TK_ONVIF_EV_OCCLUDE;
    default: return TK_ONVIF_EV_ALARM_IN;
    }
}

const char kEnvelopeHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\""
    " xmlns:a=\"http://www.w3.org/2005/08/addressing\""
    " xmlns:wsa5=\"http://www.w3.org/2005/08/addressing\""
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
    " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
    " xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\""
    " xmlns:tt=\"http://www.onvif.org/ver10/schema\""
    " xmlns:tns1=\"http://www.onvif.org/ver10/topics\""
    " xmlns:tnshoneywell=\"http://www.honeywell.com/onvif/topics\""
    " xmlns:tnsavg=\"http://www.avigilon.com/onvif/topics\">"
    "<s:Header><a:MessageID>urn:uuid:d044afcf-8f86-4642-abf6-779f51724e4f</a:MessageID>"
    "<a:ReplyTo><a:Address>http://www.w3.org/2005/08/addressing/anonymous</a:Address></a:ReplyTo>"
    "<a:To s:mustUnderstand=\"true\">uri=";

// Only a value of 1 is written as "true"; 0 and any other value give "false". The people kind's
// message starts with one blank.
std::string notification_message(const event_row &r, int value, const char *utc_time)
{
    std::string m = r.kind == TK_ONVIF_EV_PEOPLE ? " " : "";
    m += "<wsnt:NotificationMessage><wsnt:Topic Dialect=\"http://www.onvif.org/ver10/tev/topicExpression/"
         "ConcreteSet\">";
    m += r.topic;
    m += "</wsnt:Topic><wsnt:Message><tt:Message UtcTime=\"";
    m += utc_time;
    m += "\" PropertyOperation=\"Changed\"><tt:Source>"
         "<tt:SimpleItem Name=\"VideoSourceConfigurationToken\" Value=\"profile_VideoSource_1\"/>"
         "<tt:SimpleItem Name=\"VideoAnalyticsConfigurationToken\" Value=\"profile_VideoSource_1\"/>"
         "<tt:SimpleItem Name=\"Rule\" Value=\"";
    m += r.rule;
    m += "\"/></tt:Source><tt:Data><tt:SimpleItem Name=\"";
    m += r.item;
    m += "\" Value=\"";
    m += value == 1 ? "true" : "false";
    m += "\"/></tt:Data></tt:Message></wsnt:Message></wsnt:NotificationMessage>";
    return m;
}

// The time is built from whole seconds only, with a constant fractional part. Example: 1 March
// 2024 08:05:09 UTC gives "2024-03-01T08:05:09.321".
std::string utc_now(void)
{
    struct timeval tv;
    tk_wallclock_now(&tv);
    time_t t = tv.tv_sec;
    struct tm tm;
    gmtime_r(&t, &tm);
    char text[40];
    snprintf(text, sizeof text, "%d-%02d-%02dT%02d:%02d:%02d.321", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

// Each call opens and closes its own connection, so one subscriber that cannot be reached does not
// hold up the others beyond the connect limit of 500.
void tk_onvif_notify_send(const tk_onvif_subscriber &s, int kind, int value, const std::string &utc)
{
    std::string host, path;
    int port = 0;
    if (tk_onvif_uri_parse(s.uri, &host, &port, &path) != 0)
        return;
    std::string request = tk_onvif_notify_request(kind, value, s.uri, host, path, utc.c_str());
    // An empty request means an unknown kind, a line break or blank in the host or path, or more
    // than 6000 bytes. Nothing is sent in any of these cases.
    if (request.empty())
        return;
    const event_row *r = row_of(kind);
    tk_log_info("notify noblock pstSubsInfoList->port=%d,pstSubsInfoList->ip=%s send_source:%d\n", port,
                host.c_str(), r ? r->source : 0);
    int fd = tk_sock_connect(nullptr, nullptr, host.c_str(), std::to_string(port).c_str(), 500);
    if (fd < 0) {
        tk_log_error("Cannot connect server socket =%d\n", fd);
        return;
    }
    if (!tk_sock_writable(fd)) {
        tk_sock_close(&fd);
        return;
    }
    // The request goes out in slices of at most 1350 bytes; for example, 3000 bytes are sent as
    // 1350, 1350 and 300. A short send stops the rest, and the socket is closed either way.
    for (size_t at = 0; at < request.size(); at += 1350) {
        size_t n = std::min<size_t>(1350, request.size() - at);
        int gave_up = 0;
        if (QZ_Tcp_NoBlock_Send(fd, request.data() + at, n, &gave_up) != (int)n) {
            tk_log_error("TCP send Data Error");
            break;
        }
    }
    tk_sock_close(&fd);
}

void one_pass(void)
{
    // The subscriber table is copied once per pass, so every kind sent in this pass uses the same
    // list of subscribers.
    tk_onvif_subscriptions subs = tk_onvif_subscribe_copy();
    struct timeval now;
    tk_wallclock_now(&now);
    for (const event_row &r : rows) {
        int value = flags[r.kind].load();
        // A flag of 2 was already notified. Only 1 (began) and 0 (ended) are sent.
        if (value != 0 && value != 1)
            continue;
        tk_log_info(r.log, value);
        if (r.motion_words)
            tk_log_info(value ? "MOTION_TRUE\n" : "MOTION_FALSE\n");
        else
            tk_log_info(value ? "ALARM_TRUE\n" : "ALARM_FALSE\n");
        // Each kind gets its own timestamp, taken before its subscribers are contacted, while
        // activity is judged against the pass's single start time.
        std::string utc = utc_now();
        for (const tk_onvif_subscriber &s : subs.slot)
            if (tk_onvif_subscribe_allows(s.type, r.kind) && tk_onvif_subscriber_active(&s, now.tv_sec))
                tk_onvif_notify_send(s, r.kind, value, utc);
        // A change made meanwhile is kept for the next pass.
        flags[r.kind].compare_exchange_strong(value, 2);
    }
}

void tk_onvif_event_task(void *)
{
    // These three kinds start as already notified, so they stay silent until the detection service
    // sets them. The other kinds keep the flag they hold.
    for (int k : {TK_ONVIF_EV_ALARM_IN, TK_ONVIF_EV_PEOPLE, TK_ONVIF_EV_MOTION})
        flags[k] = 2;
    // The subscriber file is loaded before the first pass, so the first copy of the table already
    // holds its entries.
    tk_onvif_subscribe_load();
    while (run_flag.load() && !tk_task_stop_requested()) {
        one_pass();
        tk_sleep_ms(500);
    }
}

// A null alarm is ignored. Otherwise the kind's flag is overwritten, so a begin and an end within
// one 500 ms interval leave only the later value to be sent.
void set_flag(const tk_alarm_info *alarm, int value, const char *fmt)
{
    if (!alarm)
        return;
    tk_log_info(fmt, alarm->event_type);
    flags[kind_of_alarm(alarm->event_type)] = value;
}

} // namespace

// Example: a&b<"c" becomes a&amp;b&lt;&quot;c&quot;. All other characters, including control
// characters, pass through unchanged.
std::string tk_onvif_xml_escape(const std::string &text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

int tk_onvif_uri_parse(const char *uri, std::string *host, int *port, std::string *path)
{
    const char *p = uri ? strstr(uri, "http://") : nullptr;
    if (!p) {
        tk_log_error("uri error");
        return -1;
    }
    p += 7;
    const char *colon = strchr(p, ':');
    const char *slash = strchr(p, '/');
    // A port is required. A URI whose first '/' after the scheme comes before any ':' is rejected.
    if (!colon || (slash && slash < colon)) {
        tk_log_error("uri not port error");
        return -1;
    }
    *host = std::string(p, (size_t)(colon - p));
    char *end = nullptr;
    long n = strtol(colon + 1, &end, 10);
    if (end == colon + 1 || n < 1 || n > 65535 || host->empty()) {
        tk_log_error("uri not port error");
        return -1;
    }
    *port = (int)n;
    const char *rest = strchr(colon + 1, '/');
    *path = rest ? rest + 1 : "";
    return 0;
}

std::string tk_onvif_notify_request(int kind, int value, const char *uri, const std::string &host,
                                    const std::string &path, const char *utc_time)
{
    const event_row *r = row_of(kind);
    if (!r)
        return "";
    // Only the URI is escaped here. The topic, rule and item come from the fixed rows.
    std::string body = kEnvelopeHead + tk_onvif_xml_escape(uri) + "</a:To></s:Header><s:Body><wsnt:Notify>" +
                       notification_message(*r, value, utc_time) + "</wsnt:Notify></s:Body></s:Envelope>";
    // Host and path come from the subscriber's address: no line breaks may reach
    // the request head.
    if (host.find_first_of("\r\n ") != std::string::npos || path.find_first_of("\r\n ") != std::string::npos)
        return "";
    char head[512];
    int n = snprintf(head, sizeof head,
                     "POST /%s HTTP/1.1\r\nHost: %s\r\nContent-Type: application/soap+xml; charset=utf-8\r\n"
                     "Content-Length: %zu\r\n\r\n",
                     path.c_str(), host.c_str(), body.size());
    // The request is dropped, not cut, when the header does not fit in 512 bytes or the header
    // plus the envelope exceeds 6000 bytes.
    if (n < 0 || n >= (int)sizeof head || (size_t)n + body.size() > 6000)
        return "";
    return head + body;
}

void tk_onvif_event_begin(const tk_alarm_info *alarm)
{
    set_flag(alarm, 1, "----event type:%d---------");
}

void tk_onvif_event_end(const tk_alarm_info *alarm)
{
    set_flag(alarm, 0, "--end--event type:%d---------");
}

void tk_onvif_event_start(void)
{
    run_flag = 1;
    // If creation fails, run_flag stays 1, but event_task is -1, so tk_onvif_event_stop skips the
    // cancel.
    if (tk_task_create(&event_task, "tk_onvif_event_task", tk_onvif_event_task, nullptr, 0, 128 * 1024, 64) != 0) {
        tk_log_error("tk_task_create tk_onvif_event_task failed.");
        event_task = -1;
    }
}

void tk_onvif_event_stop(void)
{
    run_flag = 0;
    // With no task, only the flag is cleared. Otherwise the task is cancelled and destroyed, and
    // the handle is reset so a second stop does nothing.
    if (event_task >= 0) {
        tk_task_cancel(event_task);
        tk_task_destroy(event_task);
        event_task = -1;
    }
}
