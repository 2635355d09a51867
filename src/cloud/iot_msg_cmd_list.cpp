// The command list: every command and reply code with its name. Lookups walk from
// the first node and take the first match, so the registration order is part of
// the contract.
#include "iot_msg.h"

#include "tk_list.h"
#include "tk_log.h"
#include "tk_os.h"

#include <cjson/cJSON.h>

#include <cstring>

// The command list, null until iot_msg_cmd_list_init creates it. While it is null, adds fail with
// -1, names come back as nullptr and codes come back as 0.
tk_list *s_msg_cmd_list = nullptr;

namespace {

// One list entry. The name is held inline, so the pointer that iot_msg_cmd_name returns points
// into the node itself, not at the text the caller passed to add.
struct iot_msg_cmd_node {
    // Holds at most 31 characters plus the terminator; iot_msg_cmd_list_add refuses anything
    // longer.
    char name[32];
    int32_t code;
};

// One row of the built-in table. iot_msg_cmd_list_add copies its name into a node, so lookups
// never read these literals.
struct cmd_entry {
    int code;
    const char *name;
};

// Requests 100..121, 127, 128 first, then their replies (request + 100; the two
// pre-event requests are answered by 224 and 225), then from 132 on each request
// followed by its reply (request + 95). 163..167 are one-way.
const cmd_entry cmd_table[] = {
    {100, "TK_LIVE_START"},
    {101, "TK_LIVE_STOP"},
    {102, "TK_LIVE_REQUEST_IFRAME"},
    {103, "TK_LIVE_SET_RESOLUTION"},
    {104, "TK_L_PLAYBACK_START"},
    {105, "TK_L_PLAYBACK_STOP"},
    {106, "TK_L_PLAYBACK_PAUSE"},
    {107, "TK_L_PLAYBACK_RESUME"},
    {108, "TK_L_PLAYBACK_GET_LIST"},
    {109, "TK_L_PLAYBACK_GET_CALENDAR"},
    {110, "TK_SPEAKER_START"},
    {111, "TK_SPEAKER_STOP"},
    {112, "TK_SETTING_SET_PARAM"},
    {113, "TK_SETTING_SET_PVR_TIMER"},
    {114, "TK_SETTING_GET_ABILITY"},
    {115, "TK_SETTING_GET_CONFIG"},
    {116, "TK_ALARM_GET_LIST"},
    {117, "TK_ALARM_GET_SOURCE"},
    {118, "TK_SETTING_GET_ALARM"},
    {119, "TK_SETTING_SET_ALARM"},
    {120, "TK_SETTING_CONFIG_WIFI"},
    {121, "TK_SETTING_POWER_CONTROL"},
    {127, "TK_PREBUFFER_START"},
    {128, "TK_PREBUFFER_STOP"},
    {200, "TK_LIVE_START_R"},
    {201, "TK_LIVE_STOP_R"},
    {202, "TK_LIVE_REQUEST_IFRAME_R"},
    {203, "TK_LIVE_SET_RESOLUTION_R"},
    {204, "TK_L_PLAYBACK_START_R"},
    {205, "TK_L_PLAYBACK_STOP_R"},
    {206, "TK_L_PLAYBACK_PAUSE_R"},
    {207, "TK_L_PLAYBACK_RESUME_R"},
    {208, "TK_L_PLAYBACK_GET_LIST_R"},
    {209, "TK_L_PLAYBACK_GET_CALENDAR_R"},
    {210, "TK_SPEAKER_START_R"},
    {211, "TK_SPEAKER_STOP_R"},
    {212, "TK_SETTING_SET_PARAM_R"},
    {213, "TK_SETTING_SET_PVR_TIMER_R"},
    {214, "TK_SETTING_GET_ABILITY_R"},
    {215, "TK_SETTING_GET_CONFIG_R"},
    {216, "TK_ALARM_GET_LIST_R"},
    {217, "TK_ALARM_GET_SOURCE_R"},
    {218, "TK_SETTING_GET_ALARM_R"},
    {219, "TK_SETTING_SET_ALARM_R"},
    {220, "TK_SETTING_CONFIG_WIFI_R"},
    {221, "TK_SETTING_POWER_CONTROL_R"},
    {224, "TK_PREBUFFER_START_R"},
    {225, "TK_PREBUFFER_STOP_R"},
    {132, "TK_DEV_BASIC_GET"},
    {227, "TK_DEV_BASIC_GET_R"},
    {131, "TK_WEB_LOGIN"},
    {226, "TK_WEB_LOGIN_R"},
    {163, "TK_RTSP_PLAYBACK_START"},
    {164, "TK_RTSP_PLAYBACK_STOP"},
    {165, "TK_RTSP_PLAYBACK_PAUSE"},
    {166, "TK_RTSP_PLAYBACK_RESUME"},
    {167, "TK_RTSP_PLAYBACK_SEEK"},
    {133, "TK_STREAM_MODE_SET"},
    {228, "TK_STREAM_MODE_SET_R"},
    {134, "TK_DEV_SYS_SET"},
    {229, "TK_DEV_SYS_SET_R"},
    {135, "TK_IMG_PARAM_GET"},
    {230, "TK_IMG_PARAM_GET_R"},
    {136, "TK_IMG_PARAM_SET"},
    {231, "TK_IMG_PARAM_SET_R"},
    {137, "TK_OSD_PARAM_GET"},
    {232, "TK_OSD_PARAM_GET_R"},
    {138, "TK_OSD_PARAM_SET"},
    {233, "TK_OSD_PARAM_SET_R"},
    {139, "TK_PRIVACY_PARAM_GET"},
    {234, "TK_PRIVACY_PARAM_GET_R"},
    {140, "TK_PRIVACY_PARAM_SET"},
    {235, "TK_PRIVACY_PARAM_SET_R"},
    {141, "TK_AUDIO_PARAM_GET"},
    {236, "TK_AUDIO_PARAM_GET_R"},
    {142, "TK_AUDIO_PARAM_SET"},
    {237, "TK_AUDIO_PARAM_SET_R"},
    {143, "TK_VIDEO_PARAM_GET"},
    {238, "TK_VIDEO_PARAM_GET_R"},
    {144, "TK_VIDEO_PARAM_SET"},
    {239, "TK_VIDEO_PARAM_SET_R"},
    {145, "TK_NIGHT_LIGHT_PARAM_GET"},
    {240, "TK_NIGHT_LIGHT_PARAM_GET_R"},
    {146, "TK_NIGHT_LIGHT_PARAM_SET"},
    {241, "TK_NIGHT_LIGHT_PARAM_SET_R"},
    {147, "TK_NET_PARAM_GET"},
    {242, "TK_NET_PARAM_GET_R"},
    {148, "TK_NET_PARAM_SET"},
    {243, "TK_NET_PARAM_SET_R"},
    {149, "TK_NET_4G_PARAM_GET"},
    {244, "TK_NET_4G_PARAM_GET_R"},
    {150, "TK_NET_4G_PARAM_SET"},
    {245, "TK_NET_4G_PARAM_SET_R"},
    {151, "TK_NET_4G_SIGNAL_PARAM_GET"},
    {246, "TK_NET_4G_SIGNAL_PARAM_GET_R"},
    {152, "TK_NET_DIAG"},
    {247, "TK_NET_DIAG_R"},
    {153, "TK_MOTION_DETECT_PARAM_GET"},
    {248, "TK_MOTION_DETECT_PARAM_GET_R"},
    {154, "TK_MOTION_DETECT_PARAM_SET"},
    {249, "TK_MOTION_DETECT_PARAM_SET_R"},
    {155, "TK_HUMAN_DETECT_PARAM_GET"},
    {250, "TK_HUMAN_DETECT_PARAM_GET_R"},
    {156, "TK_HUMAN_DETECT_PARAM_SET"},
    {251, "TK_HUMAN_DETECT_PARAM_SET_R"},
    {157, "TK_VGLINE_DETECT_PARAM_GET"},
    {252, "TK_VGLINE_DETECT_PARAM_GET_R"},
    {158, "TK_VGLINE_DETECT_PARAM_SET"},
    {253, "TK_VGLINE_DETECT_PARAM_SET_R"},
    {159, "TK_VGRECT_DETECT_PARAM_GET"},
    {254, "TK_VGRECT_DETECT_PARAM_GET_R"},
    {160, "TK_VGRECT_DETECT_PARAM_SET"},
    {255, "TK_VGRECT_DETECT_PARAM_SET_R"},
    {161, "TK_OCCLUSION_DETECT_PARAM_GET"},
    {256, "TK_OCCLUSION_DETECT_PARAM_GET_R"},
    {162, "TK_OCCLUSION_DETECT_PARAM_SET"},
    {257, "TK_OCCLUSION_DETECT_PARAM_SET_R"},
};

// Each node that iot_msg_cmd_list_add appends carries an iot_msg_cmd_node as its data, which is
// what this cast relies on.
const iot_msg_cmd_node *node_of(tk_list_node *n)
{
    return static_cast<const iot_msg_cmd_node *>(tk_list_node_data(n));
}

// Linear scan from the first node; the first node for which match returns true wins. An entry
// appended later with a code or name already registered is stored but never returned.
template <typename Match> const iot_msg_cmd_node *find_first(Match match)
{
    // Before init, or after a failed create, every lookup misses.
    if (!s_msg_cmd_list)
        return nullptr;
    for (tk_list_node *n = tk_list_first(s_msg_cmd_list); n; n = tk_list_next(s_msg_cmd_list, n))
        if (match(*node_of(n)))
            return node_of(n);
    return nullptr;
}

// Shared by the two public *_to_json wrappers, which differ only in the key. Example: code 201
// with key "cmd_name" adds "cmd_name":"TK_LIVE_STOP_R" to root.
int name_to_json(cJSON *root, int code, const char *key)
{
    const char *name = iot_msg_cmd_name(code);
    // An unknown code adds nothing to root, logs only at info level and returns -1.
    if (!name) {
        tk_log_info("did not find %s %d", key, code);
        return -1;
    }
    cJSON_AddStringToObject(root, key, name);
    return 0;
}

} // namespace

// Fills the list from cmd_table in table order, and that order fixes which entry a lookup finds
// first. It must run before iot_msg_cmd_list_add, which fails while the list is null.
void iot_msg_cmd_list_init(void)
{
    // A second call returns at once, so the 117 table rows are never appended twice.
    if (s_msg_cmd_list)
        return;
    s_msg_cmd_list = tk_list_create(-1);
    // On a failed create the list stays null, and a later call tries again.
    if (!s_msg_cmd_list)
        return;
    // A row whose add fails is left out, and the remaining rows are still added.
    for (const cmd_entry &e : cmd_table)
        iot_msg_cmd_list_add(e.code, e.name);
    // The count is the number of rows actually appended, at most 117.
    tk_log_info("list size:%d", s_msg_cmd_list->count);
}

// Appends code and name at the end of the list. Nothing checks for an existing code or name, and
// lookups take the first match, so a duplicate is kept but never found.
int iot_msg_cmd_list_add(int code, const char *name)
{
    if (!s_msg_cmd_list || !name)
        return -1;
    // strlen may be at most 31. "TK_OCCLUSION_DETECT_PARAM_GET_R" has exactly 31 characters and
    // fills the 32-byte field with its terminator; one character more is refused.
    if (strlen(name) >= sizeof(iot_msg_cmd_node::name)) {
        tk_log_error("name:%s is too long", name);
        return -1;
    }
    auto *node = static_cast<iot_msg_cmd_node *>(tk_mem_malloc(sizeof(iot_msg_cmd_node)));
    if (!node) {
        tk_log_error("malloc error");
        return -1;
    }
    // strcpy stays within the field because of the length check above.
    strcpy(node->name, name);
    node->code = code;
    // If the append fails, the node is freed here so nothing leaks. On success this function does
    // not free it and it stays with the list.
    if (list_append_data(s_msg_cmd_list, nullptr, node) != 0) {
        tk_mem_free(node);
        tk_log_error("malloc error");
        return -1;
    }
    return 0;
}

// Returns nullptr for an unknown code, and for any code before init.
const char *iot_msg_cmd_name(int code)
{
    const iot_msg_cmd_node *node = find_first([code](const iot_msg_cmd_node &n) { return n.code == code; });
    return node ? node->name : nullptr;
}

// Returns 0 for a null or unknown name; no row of cmd_table uses 0, so a miss cannot be taken for
// a found code. Names match exactly and case-sensitively.
int iot_msg_cmd_code(const char *name)
{
    if (!name)
        return 0;
    const iot_msg_cmd_node *node = find_first([name](const iot_msg_cmd_node &n) { return strcmp(n.name, name) == 0; });
    return node ? node->code : 0;
}

// Adds key "cmd_name". Returns 0 on success, or -1 with nothing added when the code is unknown.
int iot_msg_cmd_name_to_json(cJSON *root, int code)
{
    return name_to_json(root, code, "cmd_name");
}

// The list holds replies as well as requests, so this uses the same lookup under the key
// "rsp_name".
int iot_msg_rsp_name_to_json(cJSON *root, int code)
{
    return name_to_json(root, code, "rsp_name");
}
