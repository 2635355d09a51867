// What the camera can hold for each setting that a person or a peer sets: the
// ranges the pages offer, one row per setting. Every path that sets one (the web
// settings service, the cloud's property sets, the ONVIF command socket, JCP)
// holds what it received to this table before anything is stored or applied, and
// refuses the whole set when one value does not fit, rather than storing it
// altered (clamped, wrapped into a byte) or storing what the camera then cannot
// use. Values read from stored files and the shipped defaults are not held to it:
// their readers keep their own conversions. Words (codecs, mirror modes, ...) are
// held to the camera's own tables (tk_conv_*_lookup); the detection settings have
// their own table (tk_api_ai_value_fits).
#pragma once

#include <cstddef>

extern "C" {

typedef enum tk_limit {
    // Picture
    TK_LIMIT_IMG_BRIGHTNESS,
    TK_LIMIT_IMG_CONTRAST,
    TK_LIMIT_IMG_SATURATION, // the processor's whole scale (329 and 625 are its 100 %),
    TK_LIMIT_IMG_SHARPNESS,  // which the shipped defaults (164, 312) use
    TK_LIMIT_IMG_HLC,
    TK_LIMIT_IMG_LOW_ENHANCEMENT,
    TK_LIMIT_IMG_GAIN,
    TK_LIMIT_IMG_NIGHT_FACE,
    TK_LIMIT_IMG_LICENSE_PLATE,
    TK_LIMIT_IMG_WDR,
    TK_LIMIT_IMG_ANTI_FLICKER, // the pages' switch (the processor's 1 and 2)
    TK_LIMIT_IMG_MIRROR,       // tk_conv mirror codes
    TK_LIMIT_IMG_WHITE_BALANCE,
    TK_LIMIT_IMG_EXPOSURE, // tk_conv shutter codes
    TK_LIMIT_IMG_REGION,
    // Video, per stream
    TK_LIMIT_VIDEO_CODEC, // 10 H.264, 11 H.265
    TK_LIMIT_VIDEO_FPS,
    TK_LIMIT_VIDEO_MAIN_BITRATE, // kbit/s
    TK_LIMIT_VIDEO_SUB_BITRATE,
    TK_LIMIT_VIDEO_RATE_MODE, // constant, variable, smart
    TK_LIMIT_VIDEO_GOP,
    // Sound
    TK_LIMIT_AUDIO_MIC_SWITCH,
    TK_LIMIT_AUDIO_MIC_VOLUME,
    TK_LIMIT_AUDIO_SPEAKER_VOLUME,
    // Night light and day/night
    TK_LIMIT_LIGHT_FILL_MODE,     // full colour, infrared, smart
    TK_LIMIT_LIGHT_DAYNIGHT_MODE, // automatic, night, day, timed
    TK_LIMIT_LIGHT_DURATION,      // seconds
    TK_LIMIT_LIGHT_AUTO_ADJ,
    TK_LIMIT_LIGHT_BRIGHTNESS, // percent
    TK_LIMIT_LIGHT_ON_SENSITIVITY,
    TK_LIMIT_LIGHT_OFF_SENSITIVITY,
    // On-screen texts and privacy masks, in the 1920 x 1080 reference frame
    TK_LIMIT_OSD_SHOW,
    TK_LIMIT_FRAME_X,
    TK_LIMIT_FRAME_Y,
    TK_LIMIT_PRIVACY_SWITCH,
    // Network
    TK_LIMIT_NET_SWITCH, // DHCP, IP self-adaption
    TK_LIMIT_NET_WEB_PORT,
    // JCP: settings in the LAN tools' own units
    TK_LIMIT_JCP_VOLUME,     // microphone and speaker in percent (a level is (v + 9) / 10)
    TK_LIMIT_JCP_OSD_COLOR,  // osdcolormode: 0 white with outline, 1 black, 2 white, 3 red
    TK_LIMIT_JCP_TITLE_LEN,  // the title's bytes (UTF-8), as its stored field holds them
    TK_LIMIT_JCP_INTERVAL,   // person detection's interval, seconds
    // Cloud properties, in the cloud's own terms (its property sets)
    TK_LIMIT_CLOUD_SWITCH,          // a property that is on or off (1 or 0)
    TK_LIMIT_CLOUD_STREAM_QUALITY,  // 0, 1, 2: the sub, middle and main sizes
    TK_LIMIT_CLOUD_DAYNIGHT_MODE,   // 0 automatic, 1 night, 2 day, 3 timed
    TK_LIMIT_CLOUD_MOTION_LEVEL,    // the motion sensitivity steps
    TK_LIMIT_CLOUD_CRY_LEVEL,       // the sound detector's: 1-2 low, 3 middle, 4-5 high
    TK_LIMIT_CLOUD_ALARM_FREQUENCY, // low, middle, high
    TK_LIMIT_CLOUD_ALARM_SOUND,     // none, one prompt, the other
    TK_LIMIT_CLOUD_RECORD_MODE,     // none, on alarms, always
    TK_LIMIT_CLOUD_VOLUME,          // percent; the camera keeps tenths
    TK_LIMIT_CLOUD_LOG_LEVEL,
    TK_LIMIT_CLOUD_LOG_STORE,
    TK_LIMIT_CLOUD_TIME_ZONE,    // ms east of UTC
    TK_LIMIT_CLOUD_TIME_ZONE_ID, // the zone list's number, kept as an int
    // Web settings service
    TK_LIMIT_WEB_DEFAULT,   // "default": 1 the shipped values, 0 the values sent
    TK_LIMIT_PRIVACY_AREAS, // privacy masks a set names: the covers a stream shows
    TK_LIMIT_VIDEO_STREAM,  // "streamMode": 1 main, 0 sub
    TK_LIMIT_WEEKDAY,       // a reboot plan's day: 1 Monday .. 7 Sunday
    TK_LIMIT_DAY_SECONDS,   // a time of day in seconds
    TK_LIMIT_COUNT
} tk_limit;

// 1 when value lies in the setting's range; else 0, logged with the setting's
// name, the value and the range.
int tk_limit_fits(tk_limit which, long long value);
// The same for a number from outside (a JSON number is a double): it must also
// be whole. On success *out (when given) holds it.
int tk_limit_fits_number(tk_limit which, double value, long long *out);
// The same for a text from outside: a whole number in decimal (tk_conv_whole_text)
// within the range.
int tk_limit_fits_text(tk_limit which, const char *text, long long *out);
// The setting's name and range, for replies and logs; an unknown one has the
// name "setting" and the range 0..-1 (nothing fits).
const char *tk_limit_name(tk_limit which);
long long tk_limit_lo(tk_limit which);
long long tk_limit_hi(tk_limit which);

// 1 when the web pages can be served and opened on port: TK_LIMIT_NET_WEB_PORT's
// range without the ports the camera's own programs listen on (RTSP 554 and
// 555, the LAN tool's, ONVIF's, the local RPC's, ...: the web program could not
// listen there) and the ports browsers refuse to connect to (the Fetch
// standard's "bad ports": 1, 21, 22, 25, 6000, ...). On another port every
// browser user would be locked out of the pages until it is set back from
// elsewhere. Else 0, logged with the reason (tk_setting_ports.cpp).
int tk_limit_web_port_fits(long long port);
// The same without a log: 1 when it fits, else 0 with why it does not in why
// ("555 is used by the camera's RTSP server (RTSP over HTTP)").
int tk_limit_web_port_why(long long port, char *why, size_t size);

} // extern "C"
