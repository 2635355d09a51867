// The parameter records that a "setting" message carries for the web-style
// commands: image, OSD, privacy mask, audio, video, night light, the five
// detection families, network, 4G, 4G signal and diagnosis. Every key has a
// presence marker (a mask bit or a flag); a key is printed only when marked, and
// a reader marks every key it finds. Each record has one reader, from the top
// level of a parsed message, and one printer with two forms: the request form
// (keys at the top level) and the reply form (an object "data" holding the
// record's option arrays, then its keys).
#pragma once

#include <cstdint>

struct cJSON;

/* Image */

enum {
    IMG_BRIGHTNESS = 1 << 0,
    IMG_CONTRAST = 1 << 1,
    IMG_SATURATION = 1 << 2,
    IMG_SHARPNESS = 1 << 3,
    IMG_HLC = 1 << 4,
    IMG_VIDEO_MIRR = 1 << 5,
    IMG_LOW_ENHANCEMENT = 1 << 6,
    IMG_GAIN = 1 << 7,
    IMG_NIGHT_FACE_ENHANCEMENT = 1 << 8,
    IMG_WHITE_BALANCE = 1 << 9,
    IMG_EXPOSURE = 1 << 10,
    IMG_LICENSE_PLATE = 1 << 11,
    IMG_WD_COMPENSATION = 1 << 12,
    IMG_REGION_COMPENSATION = 1 << 13,
    IMG_ANTI_FLICKER = 1 << 14,
};

struct img_param_record {
    uint8_t has_default;
    uint8_t default_value; // non-zero: nothing else is read or printed
    uint16_t mask;         // IMG_*
    uint8_t brightness, contrast;
    int32_t saturation, sharpness; // the processor's scale: 0..329, 0..625
    uint8_t HLC;
    int32_t videoMirr; // 0..3, tk_conv_mirror_name
    uint8_t lowEnhancement, gain, nightFaceEnhancement;
    int32_t whiteBalance; // 0..4, tk_conv_white_balance_name
    int32_t exposure;     // 0..10, tk_conv_shutter_name
    uint8_t licensePlate, WDCompensation;
    int32_t regionCompensation; // 0..10, tk_conv_region_name
    uint8_t antiFlicker;
};

/* OSD */

struct osd_coord_item {
    uint8_t present;
    int32_t x, y;
};

struct osd_param_record {
    uint8_t has_nameShow, nameShow;
    uint8_t has_name;
    char name[64];
    uint8_t has_timeShow, timeShow;
    uint8_t has_bitsShow, bitsShow;
    uint8_t has_customDefineShow, customDefineShow;
    uint8_t has_customDefine;
    char customDefine[64];
    uint8_t has_fontSize;
    int32_t fontSize; // 1..3, tk_conv_size_name
    uint8_t has_fontColour;
    int32_t fontColour; // tk_conv_colour_name
    osd_coord_item nameCoord, timeCoord, bitsCoord, customDefineCoord;
    uint8_t has_webCanvasW;
    int32_t webCanvasW;
    uint8_t has_webCanvasH;
    int32_t webCanvasH;
};

/* Privacy mask */

#define PRIVACY_AREAS 8

enum { PRIVACY_MASK = 1 << 0, PRIVACY_COLOUR = 1 << 1, PRIVACY_LIST = 1 << 2 };

struct privacy_area {
    int32_t x, y, w, h;
};

struct privacy_param_record {
    uint8_t mask; // PRIVACY_*
    uint8_t privacyMask;
    int32_t colour; // tk_conv_colour_name
    privacy_area area[PRIVACY_AREAS];
};

/* Audio */

enum {
    AUDIO_OFFER_G711A = 1 << 0, // offered bits: set only by tovapp when answering
    AUDIO_OFFER_G711U = 1 << 1,
    AUDIO_OFFER_MIC = 1 << 2,
    AUDIO_OFFER_LINE_IN = 1 << 3,
    AUDIO_HAS_DEFAULT = 1 << 4,
    AUDIO_HAS_IN_ENABLE = 1 << 5,
    AUDIO_HAS_CODEC = 1 << 6,
    AUDIO_HAS_DEV = 1 << 7,
};
enum { AUDIO_HAS_GAIN_IN = 1 << 0, AUDIO_HAS_GAIN_OUT = 1 << 1 };

struct audio_param_record {
    uint8_t mask;  // AUDIO_OFFER_*, AUDIO_HAS_*
    uint8_t mask2; // AUDIO_HAS_GAIN_*
    uint8_t default_value; // exactly 1: nothing else is read or printed
    uint8_t audioInEnable;
    int32_t codec;    // tk_conv_codec_name: 105 G711A, 104 G711U, 100 PCM, 10 H264, 11 H265
    int32_t audioDev; // 1 MIC, 2 Line In, tk_conv_audio_input_name
    uint8_t gainIn, gainOut;
};

/* Video */

#define VIDEO_STREAMS 2
#define VIDEO_RES_OPTIONS 6

enum {
    VIDEO_STREAM_MODE = 1 << 0,
    VIDEO_RESOLUTION = 1 << 1,
    VIDEO_CODEC = 1 << 2,
    VIDEO_FPS = 1 << 3,
    VIDEO_BPS = 1 << 4,
    VIDEO_VBR = 1 << 5,
    VIDEO_IFRAME = 1 << 6,
};

struct video_stream_entry {
    uint8_t mask; // VIDEO_*
    uint8_t streamMode;
    char resolution[64];
    int32_t codec; // as for audio
    uint8_t fps;
    int32_t bps;
    int32_t VBR; // 0 constant, 1 variable, 2 smart; tk_conv_bitrate_mode_name
    uint8_t Iframe;
    char res_option[VIDEO_RES_OPTIONS][64]; // empty = none
};

struct video_param_record {
    uint8_t has_default;
    uint8_t default_value;
    video_stream_entry stream[VIDEO_STREAMS]; // main, sub
};

/* Night light */

struct night_light_record {
    uint8_t has_default;
    uint8_t default_value;
    uint8_t double_light; // set only by tovapp when answering
    int32_t light_type;
    uint8_t has_lightFillMode;
    int32_t lightFillMode; // 0..2, tk_conv_night_vision_name
    uint8_t has_duration, duration;
    uint8_t has_autoAdj, autoAdj;
    uint8_t has_brightness, brightness;
    uint8_t has_onSensitivity, onSensitivity;
    uint8_t has_offSensitivity, offSensitivity;
    uint8_t has_nightVisionMode;
    int32_t nightVisionMode; // 0..3, tk_conv_daynight_mode_name
    uint8_t has_time;
    int32_t startTime, endTime; // IOT_NIGHT_TIME_KEPT: this end stays as stored
};
// A window end a set leaves out: one flag marks both ends, so a request that
// changes one carries this for the other.
#define IOT_NIGHT_TIME_KEPT (-1)

/* Detection: every item a present flag and an int32 value, except the texts. */

struct detect_item {
    uint8_t present;
    int32_t value;
};

struct detect_text_512 {
    uint8_t present;
    char text[512];
};

struct detect_text_128 {
    uint8_t present;
    char text[128];
};

struct md_param_record {
    detect_item enable, indoor, thresh, level, blink, alarm_enable, alarm_type;
    detect_text_512 mbdesc;
    detect_item white_light, duration, detect_interval;
    detect_text_128 timestrategy;
};

struct hd_param_record {
    detect_item enable, indoor, thresh, level, screenenable, humandistance, drag;
    detect_text_512 mbdesc;
    detect_item blink, alarm_enable, alarm_type, white_light, duration;
    detect_text_128 timestrategy;
};

struct vgline_param_record {
    detect_item enable, indoor, thresh, level, blink, x0, y0, x1, y1, dx0, dy0, dx1, dy1;
    detect_item AtoB_alarm_enable, AtoB_alarm_type, BtoA_alarm_enable, BtoA_alarm_type;
    detect_item white_light, duration;
    detect_text_128 timestrategy;
};

struct vgrect_param_record {
    detect_item enable, indoor, thresh, level, blink, dir, x0, y0, x1, y1, x2, y2, x3, y3;
    detect_item leave_alarm_enable, leave_alarm_type, enter_alarm_enable, enter_alarm_type;
    detect_item white_light, duration;
    detect_text_128 timestrategy;
};

struct od_param_record {
    detect_item enable, thresh, level, alarm_enable, alarm_type, white_light, duration;
    detect_text_512 mbdesc;
    detect_text_128 timestrategy;
};

/* Network */

enum {
    NET_HAS_DHCP = 1 << 0,
    NET_HAS_ADDRESSES = 1 << 1,
    NET_HAS_SELF_ADAP = 1 << 2,
    NET_HAS_WEB_PORT = 1 << 3,
    NET_HAS_STATE = 1 << 4,
    NET_DHCP = 1 << 5,
    NET_SELF_ADAP = 1 << 6,
    NET_STATE = 1 << 7,
};

struct net_param_record {
    uint8_t flags; // NET_*
    char ip[32], mask[32], gw[32], DNS[32], MAC[32];
    int32_t webPort;
    char SN[32];
    uint8_t has_LinkStatus;
    int32_t LinkStatus;
};

enum {
    NET4G_SUPPORTS = 1 << 0,
    NET4G_NET_MODE = 1 << 1,
    NET4G_CARD_NUM = 1 << 2,
    NET4G_OPERATOR = 1 << 3,
    NET4G_SIGNAL = 1 << 4,
    NET4G_STATUS = 1 << 5,
    NET4G_IP = 1 << 6,
    NET4G_DNS = 1 << 7,
};

struct net_4g_record {
    uint8_t mask; // NET4G_*
    int32_t supports4G, netMode, signalIntensity;
    char cardNum[32], operator_name[32], networkStatus[16], IPAddress[32], DNS[32]; // "operator"
};

struct net_4g_signal_record {
    uint8_t mask; // bit 0
    int32_t signalIntensity;
};

struct net_diag_record {
    char diagDst[32];
    const char *rsp; // reply text, not owned; nullptr when none
};

/* Readers: 0, or 16 when a key the record needs is missing (video "list"); the
   record keeps what was read. Printers: reply_form false puts the keys at the top
   level of obj, true into a new "data" object after the option arrays. */

#define IOT_RECORD_FUNCS(name, type)                                                                                 \
    int iot_rec_##name##_read(const cJSON *root, type *rec);                                                         \
    void iot_rec_##name##_print(cJSON *obj, const type *rec, bool reply_form);

IOT_RECORD_FUNCS(img, img_param_record)
IOT_RECORD_FUNCS(osd, osd_param_record)
IOT_RECORD_FUNCS(privacy, privacy_param_record)
IOT_RECORD_FUNCS(audio, audio_param_record)
IOT_RECORD_FUNCS(video, video_param_record)
IOT_RECORD_FUNCS(night_light, night_light_record)
IOT_RECORD_FUNCS(md, md_param_record)
IOT_RECORD_FUNCS(hd, hd_param_record)
IOT_RECORD_FUNCS(vgline, vgline_param_record)
IOT_RECORD_FUNCS(vgrect, vgrect_param_record)
IOT_RECORD_FUNCS(od, od_param_record)
IOT_RECORD_FUNCS(net, net_param_record)
IOT_RECORD_FUNCS(net_4g, net_4g_record)
IOT_RECORD_FUNCS(net_4g_signal, net_4g_signal_record)
IOT_RECORD_FUNCS(net_diag, net_diag_record)
#undef IOT_RECORD_FUNCS
