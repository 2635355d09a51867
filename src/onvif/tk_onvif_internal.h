// Shared between the files of the ONVIF side; see tk_onvif.h for the threads.
#pragma once

#include "tk_onvif.h"

#include <cstddef>
#include <string>

/* The application's services (tk_onvif_app.cpp): the registered ones, or
   defaults that log their absence once. */
int tk_onvif_app_get_ip(char *buf, unsigned len);
int tk_onvif_app_net_type(void);
int tk_onvif_app_set_ip(const char *address);
void tk_onvif_app_reboot(const char *caller, int line, int type);
int tk_onvif_app_data_reset(void);
// The cloud reports (each logged once as absent until registered).
void tk_onvif_app_report_video(void);
void tk_onvif_app_report_night_plan(void);
void tk_onvif_app_report_detect(int kind);
// The alarm's schedule start callback, or NULL (logged once) until registered.
TimerNotifyFunc tk_onvif_app_alarm_timer_start(void);
/* Encoder settings shared by the stream records and the JSON video command
   (tk_onvif_cmd_av.cpp) */
struct tk_venc_param;
// The resolution text of width x height into p: the stored text when it names
// that size already (a setting read and sent back changes nothing), else the
// size's label.
void tk_onvif_resolution_text(int width, int height, tk_venc_param *p);
// The two streams share one codec: a set naming it for either sets both.
void tk_onvif_venc_codec(tk_venc_param params[2], int codec);

// A file of the root read whole (at most 64 KiB): 0, or -1 when it cannot be opened.
int tk_onvif_read_file(const char *path, std::string *text);

/* Discovery configuration (tk_onvif_discovery_cfg.cpp) */
#define TK_ONVIF_DISCOVERY_FILE "/data/onvif/onvifdiscovery.cfg"
#define TK_ONVIF_SCOPES 9
#define TK_ONVIF_SCOPE_LEN 128
#define TK_ONVIF_SCOPE_LIST_LEN 512
#define TK_ONVIF_SCOPE_PREFIX "onvif://www.onvif.org"

struct tk_onvif_discovery_cfg {
    int mode; // 1: no Hello at start
    char scope[TK_ONVIF_SCOPES][TK_ONVIF_SCOPE_LEN + 1];
    int sv[TK_ONVIF_SCOPES];
};

// Parses the file's text (lines up to 128 bytes); never fails.
void tk_onvif_discovery_cfg_parse(const char *text, size_t len, tk_onvif_discovery_cfg *cfg);
// Reads the file, copying the defaults from /etc/onvif first when it is missing.
// 0, or -1 when there is still no file.
int tk_onvif_discovery_cfg_read(tk_onvif_discovery_cfg *cfg);
// The scopes announced: each used configured scope, the hardware scope and the
// streaming profile scope, each followed by a blank (at most 511 characters).
std::string tk_onvif_scope_list(const tk_onvif_discovery_cfg *cfg);
// Whether a Probe with these Scopes is answered: every scope it names must be
// one of ours or a path prefix of one (segment by segment). An empty text
// matches. The Scopes text to answer with goes to answer.
bool tk_onvif_scope_match(const char *probe_scopes, const std::string &list, std::string *answer);
// Whether a Probe's MatchBy is a rule this camera applies (absent counts).
bool tk_onvif_match_rule_known(const char *match_by);

/* Discovery identity (tk_onvif_discovery.cpp) */
#define TK_ONVIF_HW_TYPE "HD_1080P_HISI"
#define TK_ONVIF_METADATA_VERSION 95292654u
// "uuid:" and a new random UUID.
std::string tk_onvif_new_message_id(void);
// "http://<address>:2000/onvif/device_service", or "" without an address.
std::string tk_onvif_xaddrs(void);
const char *tk_onvif_endpoint(void);

/* Hello (tk_onvif_hello.cpp) */
// The Hello envelope (at most 2047 characters with its CR LF), or "" when it
// does not fit.
std::string tk_onvif_hello_text(const std::string &endpoint, const std::string &scopes, const std::string &xaddrs,
                                const std::string &message_id);
int scope_hello(void);

/* Network change (tk_onvif_netchange.cpp) */
void QZ_ONVIF_Bye(void);
// Stops the discovery thread; the watch restarts it.
void tk_onvif_discovery_stop(void);
int QZ_ONVIF_Discovery_Init(void);
void tk_onvif_watch_start(void);
void tk_onvif_watch_stop(void);

/* XML text escaping for the hand-written messages (tk_onvif_event.cpp) */
std::string tk_onvif_xml_escape(const std::string &text);

/* Events (tk_onvif_event.cpp, tk_onvif_subscribe.cpp) */
#define TK_ONVIF_SUBSCRIBE_FILE "/data/onvif/onvifsubscribe.cfg"
#define TK_ONVIF_SUBSCRIBERS 10
struct tk_onvif_subscriber {
    long long expiry; // seconds since the epoch
    char uri[TK_ONVIF_SCOPE_LEN + 1];
    int type; // 0..15
};
struct tk_onvif_subscriptions {
    tk_onvif_subscriber slot[TK_ONVIF_SUBSCRIBERS];
};
void tk_onvif_subscribe_parse(const char *text, size_t len, tk_onvif_subscriptions *subs);
// Reloads the file into the shared table.
void tk_onvif_subscribe_load(void);
// A copy of the shared table (taken once per pass).
tk_onvif_subscriptions tk_onvif_subscribe_copy(void);
// Whether a subscription type row allows an event kind.
bool tk_onvif_subscribe_allows(int type, int kind);
bool tk_onvif_subscriber_active(const tk_onvif_subscriber *s, long long now);
void tk_onvif_event_start(void);
void tk_onvif_event_stop(void);

// Event kinds, in the order of the flags.
enum { TK_ONVIF_EV_ALARM_IN, TK_ONVIF_EV_MOTION, TK_ONVIF_EV_PEOPLE, TK_ONVIF_EV_LINE, TK_ONVIF_EV_RECT,
       TK_ONVIF_EV_OCCLUDE, TK_ONVIF_EV_KINDS };
// Splits "http://host:port/path": 0, or -1 ("uri error", "uri not port error",
// a port outside 1..65535).
int tk_onvif_uri_parse(const char *uri, std::string *host, int *port, std::string *path);
// The HTTP request of one notification (header and envelope), or "" when it
// would exceed 6000 bytes.
std::string tk_onvif_notify_request(int kind, int value, const char *uri, const std::string &host,
                                    const std::string &path, const char *utc_time);
