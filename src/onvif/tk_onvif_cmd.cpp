// The command table of the command socket: each code with its reply length and
// handler, or for the commands that change a setting the set that may refuse it
// and the get whose reply it takes back. Codes with neither answer a zeroed
// record of their length.
// This file holds the handlers of device identity, network and system codes;
// pictures, sound, time, detections and the JSON command have files of their own.
#include "tk_onvif_cmd.h"
#include "tk_onvif_internal.h"

#include "tk_hdi_aenc.h"
#include "tk_hdi_venc.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_product.h"
#include "tk_syscfg_keys.h"
#include "tov_net.h"

#include <arpa/inet.h>
#include <cstring>

namespace {

// Code 20's 76-byte record: the first 4 bytes stay zero, and the name goes in the 68-byte field
// after them (4 + 68 = 72, within the record).
void host_name(const uint8_t *, uint8_t *reply)
{
    tk_onvif_put_text(reply + 4, 68, "tovrinax");
}

// The eth0 settings in use on a wired network; empty texts otherwise.
struct eth0_texts {
    // Filled by tov_net_get_eth0_text only on a wired network; the replies copy them into 17-byte
    // fields, room for 16 characters, enough for a dotted quad of 15.
    char ip[32] = "", mask[32] = "", gw[32] = "", dns1[32] = "", dns2[32] = "";
};

eth0_texts eth0_read(void)
{
    eth0_texts t;
    // Type 1 is wired according to the registered net_type; Wi-Fi, p2p0, none or an absent service
    // leave every text empty, so the replies carry empty fields.
    if (tk_onvif_app_net_type() == 1)
        tov_net_get_eth0_text(0, t.ip, t.mask, t.gw, t.dns1, t.dns2);
    return t;
}

void QZ_GetDNS(const uint8_t *, uint8_t *reply)
{
    eth0_texts t = eth0_read();
    // The 456-byte record: the name at 4, "IPv4" at 68 with no NUL of its own (the zeroed reply
    // ends it), the two name servers at 132 and 196.
    tk_onvif_put_text(reply + 4, 64, "ddns.tovcam.cn");
    memcpy(reply + 68, "IPv4", 4);
    tk_onvif_put_text(reply + 132, 17, t.dns1);
    tk_onvif_put_text(reply + 196, 17, t.dns2);
}

void code24(const uint8_t *, uint8_t *reply)
{
    // Code 24's 44-byte record carries only this one word at offset 4; the rest stays zero.
    tk_onvif_put_u32(reply + 4, 29);
}

// The camera keeps its own host name, name servers, dynamic DNS and gateway
// (from the network manager): a set of other ones would be answered and not
// held (what the get answers, sent back, is taken as it changes nothing).
bool not_held(const uint8_t *)
{
    // Every request that reaches it is refused, so under the set contract the connection closes
    // without a reply; only a request equal to the get's reply, caught through get_code, is
    // answered.
    return false;
}

bool zone_and_host(const uint8_t *req)
{
    // Code 25's row has no get_code, so every request is logged and then refused: the time zone is
    // the signed word at 4, the host text runs from 8 to the payload's end.
    tk_log_info("timezone:%d host:%s", tk_onvif_get_i32(req + 4),
                tk_onvif_get_text(req + 8, TK_ONVIF_PAYLOAD_MAX - 8).c_str());
    return not_held(req);
}

void QZ_GetNetworkGateway(const uint8_t *, uint8_t *reply)
{
    eth0_texts t = eth0_read();
    // Both 64-byte halves of the 128-byte record carry the same gateway text.
    tk_onvif_put_text(reply, 17, t.gw);
    tk_onvif_put_text(reply + 64, 17, t.gw);
}

void tk_onvif_get_device_info(const uint8_t *, uint8_t *reply)
{
    char text[64];
    // Five fields of 64 bytes in this order fill the 320-byte record exactly: manufacturer, model
    // code, software version, serial number, hardware version.
    int (*const getters[])(char *, int) = {tk_api_syscfg_get_ro_product_manufacturer, tk_product_model_code,
                                            tk_api_syscfg_get_ro_product_sw_ver, tk_api_syscfg_get_ro_product_sn,
                                            tk_api_syscfg_get_ro_product_hw_ver};
    for (int i = 0; i < 5; i++) {
        // Cleared and offered only 63 bytes, so each text keeps its NUL even when a getter fills
        // all it is given.
        memset(text, 0, sizeof text);
        getters[i](text, sizeof text - 1);
        tk_onvif_put_text(reply + 64 * i, 64, text);
    }
}

void QZ_SetFactory(const uint8_t *, uint8_t *)
{
    tk_log_error("QZ_SetFactory");
    // The reset's result is not checked: the 4-second wait and the reboot of type 2 follow either
    // way, and with no reboot service only a log line does.
    tk_onvif_app_data_reset();
    tk_sleep_ms(4000);
    tk_onvif_app_reboot("QZ_SetFactory", 1068, 2);
}

void QZ_SystemReboot(const uint8_t *, uint8_t *)
{
    tk_sleep_ms(4000);
    tk_onvif_app_reboot("QZ_SystemReboot", 1098, 1);
}

void tk_onvif_get_ip_record(const uint8_t *, uint8_t *reply)
{
    char ip[32] = "";
    // A failed get or an address under 3 characters leaves the whole 256-byte record zero;
    // otherwise only the 32-byte field at 64 is written.
    if (tk_onvif_app_get_ip(ip, sizeof ip) == 0 && strlen(ip) >= 3)
        tk_onvif_put_text(reply + 64, 32, ip);
}

// Only a dotted quad, written again by us, goes on to the network module, which
// refuses an address no host of the LAN may take or one already in use.
bool QZ_SetIPAddr(const uint8_t *req)
{
    // The address text is the payload's first 64 bytes, cut at the first NUL.
    std::string text = tk_onvif_get_text(req, 64);
    tk_log_info("### 1 test end %s__%d ipv4=[%s]\n", "QZ_SetIPAddr", __LINE__, text.c_str());
    struct in_addr a;
    if (text.size() <= 4 || inet_pton(AF_INET, text.c_str(), &a) != 1) {
        tk_log_error("QZ_SetIPAddr: not an address");
        return false;
    }
    char clean[INET_ADDRSTRLEN];
    // Rebuilt from the parsed bytes, so set_ip gets the canonical form and not the daemon's own
    // characters.
    inet_ntop(AF_INET, &a, clean, sizeof clean);
    // Any nonzero result, including the -1 of an unregistered set_ip, refuses the set.
    return tk_onvif_app_set_ip(clean) == 0;
}

void QZ_GetDeviceType(const uint8_t *, uint8_t *reply)
{
    tk_onvif_put_u32(reply, 5);
    tk_onvif_put_u32(reply + 4, 1);
    tk_onvif_put_u32(reply + 8, 1);
}

void stream_request(const uint8_t *req, uint8_t *reply)
{
    // The first three payload bytes go to the encoder as request flags; the reply is then code
    // 56's address record, which is why both codes have 256 bytes.
    tk_hdi_venc_request_flags_set(req[0], req[1], req[2]);
    tk_onvif_get_ip_record(req, reply);
}

void hello_request(const uint8_t *, uint8_t *)
{
    tk_log_info("...QZ_Onvif_Descovery_Hello...");
}

// The daemon learns only whether "admin" still has the default password: the
// password itself never leaves in a reply.
void QZ_GetUserConfig(const uint8_t *req, uint8_t *reply)
{
    // The first byte is echoed whatever the outcome; a failed check, including one that cannot
    // read the user file, leaves the name field empty, and that empty field is the daemon's only
    // sign.
    reply[0] = req[0];
    int ok = 0;
    tk_auth_check_password(1, "admin", "907183", &ok);
    if (!ok) {
        tk_log_info("login error");
        return;
    }
    tk_log_info("login ok");
    tk_onvif_put_text(reply + 8, 17, "admin");
}

void copy_two_bytes(const uint8_t *req, uint8_t *reply)
{
    // Request bytes 32 and 33 come back at the same offsets in code 153's 40-byte record;
    // everything else is zero.
    reply[32] = req[32];
    reply[33] = req[33];
}

void echo_word(const uint8_t *req, uint8_t *reply)
{
    memcpy(reply, req, 4);
}

void start_stop(const uint8_t *req, uint8_t *)
{
    // A nonzero first word logs stop and zero logs start; nothing else is done.
    tk_log_info(tk_onvif_get_u32(req) ? "........stop..................\n" : "........start..................\n");
}

void is_zoom(const uint8_t *, uint8_t *)
{
    tk_log_info("ONVIF_CMD_GETISDOOM:%d\n", 0);
}

void sensor_fps(const uint8_t *, uint8_t *reply)
{
    // The rate is cast to uint32_t and written little-endian at offset 0.
    tk_onvif_put_u32(reply, (uint32_t)tk_hdi_sensor_fps_get());
}

void QZ_GetRtspMultiCfg(const uint8_t *, uint8_t *reply)
{
    tk_onvif_put_text(reply, 16, "24.55.8.1");
    // Port 554 goes little-endian into the 2-byte fields at 16 and 18: 554 is 0x022A, so the bytes
    // are 0x2A then 0x02.
    reply[16] = 554 & 0xff;
    reply[17] = 554 >> 8;
    reply[18] = 554 & 0xff;
    reply[19] = 554 >> 8;
}

void audio_caps(const uint8_t *, uint8_t *reply)
{
    // The audio layer writes into the reply it is handed, whose length in the table for this code
    // is 4.
    tk_hdi_audio_caps_get(reply);
}

void restart_onvif(const uint8_t *, uint8_t *)
{
    tk_log_info("!! restart onvif");
}

// Rows with both a set and a get_code answer an unchanged request as taken; sets without one (25,
// 45, 58) always run their check. 121 is the only set with a nonzero reply length, 70 and 101
// share the reload, and codes with no handler, such as 154, answer a zeroed record of their
// length.
const tk_onvif_cmd table[] = {
    {20, "QZ_GetHostNameInfo", 76, host_name},
    {21, "set host name", 0, nullptr, not_held, 20},
    {22, "QZ_GetDNS", 456, QZ_GetDNS},
    {23, "set DNS", 0, nullptr, not_held, 22},
    {24, "code 24", 44, code24},
    {25, "time zone and host", 0, nullptr, zone_and_host},
    {26, "QZ_GetDyDNS", 4, nullptr},
    {27, "QZ_SetDyDNS", 0, nullptr, not_held, 26},
    {30, "code 30", 72, nullptr},
    {32, "QZ_GetNetworkGateway", 128, QZ_GetNetworkGateway},
    {33, "QZ_SetNetworkGateway", 0, nullptr, not_held, 32},
    {34, "code 34", 129, nullptr},
    {40, "tk_onvif_get_device_info", 320, tk_onvif_get_device_info},
    {44, "tk_onvif_get_local_time", 24, tk_onvif_get_local_time},
    {45, "tk_onvif_set_date_time", 0, nullptr, tk_onvif_set_date_time},
    {46, "QZ_SetFactory", 0, QZ_SetFactory},
    {49, "code 49", 0, nullptr},
    {50, "QZ_SystemReboot", 0, QZ_SystemReboot},
    {56, "tk_onvif_get_ip_record", 256, tk_onvif_get_ip_record},
    {58, "QZ_SetIPAddr", 0, nullptr, QZ_SetIPAddr},
    {59, "code 59", 4, nullptr},
    {60, "code 60", 0, nullptr},
    {61, "code 61", 0, nullptr},
    {62, "QZ_GetDeviceType", 12, QZ_GetDeviceType},
    {65, "stream request", 256, stream_request},
    {66, "code 66", 12, nullptr},
    {67, "code 67", 0, nullptr},
    {68, "Hello request", 0, hello_request},
    {69, "code 69", 0, nullptr},
    {70, "subscription reload", 0, tk_onvif_cmd_reload},
    {71, "QZ_GetOsdTime", 12, QZ_GetOsdTime},
    {72, "QZ_SetOsdTime", 0, nullptr, QZ_SetOsdTime, 71},
    {73, "QZ_GetOsdTitle", 76, QZ_GetOsdTitle},
    {74, "QZ_SetOsdTitle", 0, nullptr, QZ_SetOsdTitle, 73},
    {75, "code 75", 0, nullptr},
    {77, "code 77", 0, nullptr},
    {78, "code 78", 0, nullptr},
    {80, "code 80", 1, nullptr},
    {81, "code 81", 1, nullptr},
    {96, "QZ_GetVedioMainStreamParam", 32, QZ_GetVedioMainStreamParam},
    {97, "QZ_SetVedioMainStreamParam", 0, nullptr, QZ_SetVedioMainStreamParam, 96},
    {98, "QZ_GetVedioMinStreamParam", 32, QZ_GetVedioMinStreamParam},
    {99, "QZ_SetVedioMinStreamParam", 0, nullptr, QZ_SetVedioMinStreamParam, 98},
    {100, "code 100", 20, nullptr},
    {101, "subscription reload", 0, tk_onvif_cmd_reload},
    {102, "QZ_GetUserConfig", 44, QZ_GetUserConfig},
    {103, "code 103", 0, nullptr},
    {104, "QZ_GetAudioParam", 16, QZ_GetAudioParam},
    {105, "QZ_SetAudioParam", 0, nullptr, QZ_SetAudioParam, 104},
    {107, "QZ_GetAudioOutput", 72, QZ_GetAudioOutput},
    {108, "QZ_SetAudioOutput", 0, nullptr, QZ_SetAudioOutput, 107},
    {112, "tk_get_mdalarm_config", 260, tk_get_mdalarm_config},
    {113, "tk_set_mdalarm_config", 0, nullptr, tk_set_mdalarm_config, 112},
    {114, "tk_get_hdalarm_config", 260, tk_get_hdalarm_config},
    {115, "tk_set_hdalarm_config", 0, nullptr, tk_set_hdalarm_config, 114},
    {116, "tk_get_vg_rect_alarm_config", 36, tk_get_vg_rect_alarm_config},
    {117, "tk_set_vg_rect_alarm_config", 0, nullptr, tk_set_vg_rect_alarm_config, 116},
    {118, "tk_get_vg_line_alarm_config", 24, tk_get_vg_line_alarm_config},
    {119, "tk_set_vg_line_alarm_config", 0, nullptr, tk_set_vg_line_alarm_config, 118},
    {120, "tk_get_cover_alarm_config", 4, tk_get_cover_alarm_config},
    {121, "tk_set_cover_alarm_config", 4, nullptr, tk_set_cover_alarm_config, 120},
    {149, "code 149", 0, nullptr},
    {150, "code 150", 0, nullptr},
    {151, "code 151", 0, nullptr},
    {152, "code 152", 100, nullptr},
    {153, "code 153", 40, copy_two_bytes},
    {154, "code 154", 8418, nullptr},
    {155, "code 155", 0, nullptr},
    {156, "code 156", 0, nullptr},
    {157, "code 157", 0, nullptr},
    {158, "code 158", 0, nullptr},
    {161, "echo", 4, echo_word},
    {162, "start and stop", 0, start_stop},
    {192, "image get", 612, tk_onvif_image_get},
    {193, "image set", 0, nullptr, tk_onvif_image_set, 192},
    {195, "code 195", 0, nullptr},
    {197, "code 197", 0, nullptr},
    {208, "is-zoom query", 4, is_zoom},
    {209, "sensor frame rate", 4, sensor_fps},
    {210, "code 210", 4, nullptr},
    {211, "QZ_GetRtspMultiCfg", 20, QZ_GetRtspMultiCfg},
    {224, "audio capabilities", 4, audio_caps},
    {225, "restart onvif", 0, restart_onvif},
    {226, "tk_system_data", TK_ONVIF_JSON_REPLY_LEN, tk_onvif_system_data},
};

} // namespace

const tk_onvif_cmd *tk_onvif_cmd_find(uint32_t code)
{
    // A linear scan in table order: the first row with the code wins, so a duplicate code would
    // hide the later row.
    for (const tk_onvif_cmd &c : table)
        if (c.code == code)
            return &c;
    return nullptr;
}

void tk_onvif_cmd_reload(const uint8_t *, uint8_t *)
{
    // Has the handler's signature so that it can sit in the table; the payload is ignored, and the
    // reply of codes 70 and 101 is 0 bytes.
    tk_onvif_subscribe_load();
}
