// The "setting" message: every settings command of the system. One object holds
// the head, a reply code, a block of flat settings every message may carry, and
// one record per parameter family; the command or reply code decides which
// record the message prints and reads.
#pragma once

#include "iot_msg.h"
#include "iot_msg_records.h"

#include <cstdint>
#include <string>
#include <vector>

#define IOT_REBOOT_SLOTS 7
#define IOT_TIMER_REPEATS 7

struct iot_timer_entry {
    uint64_t s; // start
    uint64_t e; // end
    char r[IOT_TIMER_REPEATS][16]; // repeat-day texts, empty = none
    char on_off[8];
};

struct web_login_record {
    char username[32];
    char passwd[32];
};

struct reboot_day_entry {
    uint8_t day;     // 1..7 Monday..Sunday, 0 = empty slot
    int32_t seconds; // of the day
};

struct dev_basic_record {
    char deviceName[32], deviceModel[32], firmwareVersion[32], serviceVersion[32], pluginVersion[32];
    char wiredMac[32], wifiMac[32];
    uint8_t rebootUsed, pwdUsed, updateDuration;
    reboot_day_entry list[IOT_REBOOT_SLOTS];
    uint8_t streamMode;
    char ratio[32];
    char url[128];
    char SN[32];
};

struct stream_mode_record {
    uint8_t streamMode;
    char ratio[32];
    char url[128];
};

// At most one flag is set in a well-formed record; print and parse take the
// first in the order deviceName, rebootForce, factory, list, webPasswd. A request
// may still carry a reboot list and a password change together, so the value
// areas lie side by side rather than on top of each other: reading one never
// spoils the other.
struct dev_sys_record {
    uint8_t has_list, has_rebootForce, has_factory, has_deviceName, has_webPasswd;
    struct {
        struct {
            uint8_t value; // rebootForce, factory or webPasswdUsed
            char webPasswd[32];
            char webNewPasswd[32];
        } num;
        char deviceName[32];
        reboot_day_entry list[IOT_REBOOT_SLOTS];
    } u;
};

// The flat settings: numbers hold IOT_SETTING_UNSET (64-bit: _UNSET64) until set,
// texts are empty. A plain struct so that one table can walk it in print order.
struct iot_setting_flat {
    char code[32]; // reply result: "S0000", "C0000", ...
    char old_password[8];
    char new_password[8];
    int32_t access_mode, image_inversion, tf_format, tf_inserted, total_space, free_space;
    int32_t ptz_type, ptz_x_max, ptz_y_max, ptz_x_def, ptz_y_def;
    int32_t wifi_2_4G, wifi_5G, wifi_ap_max, enthnet, ir_cut_mode, speaker, mic;
    int32_t wide_dynamic_level, white_light_level;
    int32_t video_stream_max_num, video_enc_vbr, audio_channel_num, audio_bit_depth, audio_bit_rate;
    int32_t ptz_x, ptz_y, cruise_mode;
    int64_t cruise_interval, cruise_start_time, cruise_end_time;
    int32_t timer_enable, timer_count;
    char timer_repeat[16];
    int32_t md_enable, md_level;
    char ssid[128];
    char password[128];
    int32_t speaker_volume, mic_volume, wdr_enable, mic_switch;
};

class iot_msg_setting : public iot_msg, public iot_setting_flat {
public:
    iot_msg_setting();
    ~iot_msg_setting() override;
    int parse(const char *json) override;
    const char *toString() override;
    int reset() override;

    // Copy a whole record in (1 for a null argument) or out (16 for a null
    // argument); 0 on success.
    int set_dev_basic(const dev_basic_record *rec);
    int set_dev_sys(const dev_sys_record *rec);
    int set_img_param(const img_param_record *rec);
    int set_osd_param(const osd_param_record *rec);
    int set_privacy_param(const privacy_param_record *rec);
    int set_audio_param(const audio_param_record *rec);
    int set_video_param(const video_param_record *rec);
    int set_night_light_param(const night_light_record *rec);
    int set_net_param(const net_param_record *rec);
    int set_net_4g_param(const net_4g_record *rec);
    int set_net_4g_signal(const net_4g_signal_record *rec);
    int set_md_param(const md_param_record *rec);
    int set_hd_param(const hd_param_record *rec);
    int set_vgline_param(const vgline_param_record *rec);
    int set_vgrect_param(const vgrect_param_record *rec);
    int set_od_param(const od_param_record *rec);
    int get_web_login(web_login_record *rec) const;
    int get_dev_sys(dev_sys_record *rec) const;
    int get_img_param(img_param_record *rec) const;
    int get_osd_param(osd_param_record *rec) const;
    int get_privacy_param(privacy_param_record *rec) const;
    int get_audio_param(audio_param_record *rec) const;
    int get_video_param(video_param_record *rec) const;
    int get_night_light_param(night_light_record *rec) const;
    int get_net_param(net_param_record *rec) const;
    int get_net_4g_param(net_4g_record *rec) const;
    int get_md_param(md_param_record *rec) const;
    int get_hd_param(hd_param_record *rec) const;
    int get_vgline_param(vgline_param_record *rec) const;
    int get_vgrect_param(vgrect_param_record *rec) const;
    int get_od_param(od_param_record *rec) const;

    std::vector<iot_timer_entry> timer_list;
    std::vector<std::string> video_enc_type, video_resolution, audio_enc_type, audio_sample_rate;

    // In-process commands only (121, 125, 126): no JSON key; 0 at construction,
    // kept by reset.
    int32_t error_light_switch, status_light_switch, power_switch, timerenable;

    // Records: zero until set or read. Those without accessors are used directly.
    web_login_record web_login;
    dev_basic_record dev_basic;
    stream_mode_record stream_mode;
    dev_sys_record dev_sys;
    img_param_record img;
    osd_param_record osd;
    privacy_param_record privacy;
    audio_param_record audio;
    video_param_record video;
    night_light_record night_light;
    md_param_record md;
    hd_param_record hd;
    vgline_param_record vgline;
    vgrect_param_record vgrect;
    od_param_record od;
    net_param_record net;
    net_4g_record net_4g;
    net_4g_signal_record net_4g_signal;
    net_diag_record net_diag;

protected:
    bool add_body(cJSON *root) override;
    void read_body(const cJSON *root) override;

private:
    void clear_body();
};

// Stores a reply code text (at most 31 characters) in the message's code.
void tk_iot_msg_set_result(iot_msg_setting *msg, const char *text);
