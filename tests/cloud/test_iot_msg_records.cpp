// The parameter records of a setting message, on plain cJSON objects. Each row of
// the record table prints a record in both forms and compares the formatted
// text byte for byte with its golden text (which holds real tab characters, as
// cJSON writes them), then reads the golden request text back and compares the
// whole record, byte for byte, with what the reader must give. The read table
// feeds the readers hostile and over-long JSON: a text or list written past its
// field shows as a changed neighbour, and past the record trips the sanitizer.
#include "iot_msg_records.h"

#include <cjson/cJSON.h>

#include <climits>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace {

// Binds one record type to its reader and printer. The reader returns a code that read_diff
// compares with the row's wanted code: 0 in most rows and 16 in two video rows. The printer's bool
// picks the reply form when true and the request form when false.
template <typename T> struct record_api {
    int (*read)(const cJSON *, T *);
    void (*print)(cJSON *, const T *, bool);
};

// Defines name_api from iot_rec_name_read and iot_rec_name_print. Brace-initialising
// record_api<type> from them fails to compile if either function's signature does not match the
// record type. The #undef right after the fifteen uses keeps the macro from leaking into the rest
// of the file.
#define API(name, type) const record_api<type> name##_api{iot_rec_##name##_read, iot_rec_##name##_print};
API(img, img_param_record)
API(osd, osd_param_record)
API(privacy, privacy_param_record)
API(audio, audio_param_record)
API(video, video_param_record)
API(night_light, night_light_record)
API(md, md_param_record)
API(hd, hd_param_record)
API(vgline, vgline_param_record)
API(vgrect, vgrect_param_record)
API(od, od_param_record)
API(net, net_param_record)
API(net_4g, net_4g_record)
API(net_4g_signal, net_4g_signal_record)
API(net_diag, net_diag_record)
#undef API

template <typename T> using fill_fn = std::function<void(T &)>;

// The reader finds nothing it keeps.
template <typename T> void nothing(T &) {}

// Records are built zeroed (padding included) and then filled, so whole records
// compare with memcmp.
template <typename T> void build(T *rec, const fill_fn<T> &fill)
{
    // Zeroing first gives every byte a known value, padding and unset fields included. A null fill
    // leaves an all-zero record. The "nothing set" rows rely on that, and so does every read whose
    // start is nullptr.
    memset(rec, 0, sizeof *rec);
    // The check matters because fill_fn is a std::function and rows pass nullptr for "no fill".
    // Calling an empty one would throw.
    if (fill)
        fill(*rec);
}

// Gives add a fresh top-level object to fill, formats it, and frees both the text and the tree
// before returning. A null print result becomes a fixed message, so the EXPECT_EQ fails with
// readable text instead of building a string from null.
std::string print_json(const std::function<void(cJSON *)> &add)
{
    cJSON *obj = cJSON_CreateObject();
    add(obj);
    // cJSON_Print writes the formatted layout, with newlines and tab indents. That is why the
    // golden texts carry real tabs and "{\n}" stands for an empty object.
    char *text = cJSON_Print(obj);
    std::string s = text ? text : "(print failed)";
    // The text is released with cJSON_free so it goes back through the allocator cJSON used to
    // make it.
    cJSON_free(text);
    cJSON_Delete(obj);
    return s;
}

// Prints one record straight onto the top-level object. The reply_form flag is passed through
// unchanged.
template <typename T> std::string print_record(const record_api<T> &api, const T &rec, bool reply_form)
{
    return print_json([&](cJSON *obj) { api.print(obj, &rec, reply_form); });
}

// "" when equal, else where they differ and both records as request texts.
template <typename T> std::string record_diff(const record_api<T> &api, const T &got, const T &want)
{
    // The records are compared as raw bytes. This only works because build zeroed both records,
    // padding included, before filling them.
    const unsigned char *g = reinterpret_cast<const unsigned char *>(&got);
    const unsigned char *w = reinterpret_cast<const unsigned char *>(&want);
    // Stops at the first differing byte. For example, if only byte 12 differs, the message starts
    // "records differ from byte 12", followed by both records printed in request form so the field
    // can be spotted.
    for (size_t i = 0; i < sizeof(T); i++)
        if (g[i] != w[i])
            return "records differ from byte " + std::to_string(i) + "\nread:\n" + print_record(api, got, false) +
                   "\nwanted:\n" + print_record(api, want, false);
    return "";
}

// Reads json into a record built by start and compares with the one built by want.
template <typename T>
std::string read_diff(const record_api<T> &api, const std::string &json, int want_rc, const fill_fn<T> &start,
                      const fill_fn<T> &want)
{
    // A row whose JSON does not parse reports the text itself rather than calling the reader with
    // null.
    cJSON *root = cJSON_Parse(json.c_str());
    if (!root)
        return "not JSON: " + json;
    // got starts from start, so a row can prefill it and check what the reader overwrites and what
    // it keeps. expected starts from want.
    T got, expected;
    build(&got, start);
    build(&expected, want);
    // The tree is deleted right after the read. The record compare therefore sees only what the
    // reader wrote into the record.
    int rc = api.read(root, &got);
    cJSON_Delete(root);
    // A wrong return code is reported on its own; the records are then not compared at all.
    if (rc != want_rc)
        return "reader gave " + std::to_string(rc) + ", wanted " + std::to_string(want_rc);
    return record_diff(api, got, expected);
}

/* The record table */

struct record_row {
    // Shown by SCOPED_TRACE, so each failure names its row.
    std::string name;
    // Builds the record afresh on every call and prints it in the chosen form.
    std::function<std::string(bool reply_form)> print;
    // Parses the given text and compares the result with the row's wanted record, expecting code
    // 0.
    std::function<std::string(const std::string &)> read_back; // "" when the golden reads as wanted
    // Used as the wanted reply when reply is empty.
    std::function<std::string()> in_data;                       // the request keys printed inside "data"
    // The golden request-form text, as cJSON_Print lays it out.
    std::string request;
    std::string reply; // empty: the reply form is "data" holding the request keys
};

// read_as: what the reader makes of the request text, when that is not the
// record itself (answer-only fields, "default" stopping the rest).
template <typename T>
record_row row(const char *name, const record_api<T> &api, fill_fn<T> fill, std::string request,
               std::string reply = "", fill_fn<T> read_as = nullptr)
{
    // Each closure captures api and fill by value, so the row stays usable after row returns and
    // after its arguments are gone.
    record_row r;
    r.name = name;
    // A new zeroed record is filled on every call. Printing twice therefore cannot see leftovers
    // from an earlier print.
    r.print = [api, fill](bool reply_form) {
        T rec;
        build(&rec, fill);
        return print_record(api, rec, reply_form);
    };
    // The read always starts from an all-zero record. The wanted record is read_as when the row
    // gives one, otherwise the same fill the printer used. A plain row thus checks that print and
    // read are exact inverses.
    r.read_back = [api, fill, read_as](const std::string &json) {
        return read_diff<T>(api, json, 0, nullptr, read_as ? read_as : fill);
    };
    // Prints the request-form keys under a nested "data" object. This is the reply for records
    // whose reply adds nothing else, such as the detection rows.
    r.in_data = [api, fill]() {
        T rec;
        build(&rec, fill);
        return print_json([&](cJSON *obj) { api.print(cJSON_AddObjectToObject(obj, "data"), &rec, false); });
    };
    r.request = std::move(request);
    r.reply = std::move(reply);
    return r;
}

/* Records */

// Members one by one: assigning a whole braced record may copy padding bytes.
void set(detect_item &i, int32_t v)
{
    // Marking present is what makes the printer write the item. Rows that set present to 0 or 2
    // see the item left out.
    i.present = 1, i.value = v;
}

// Coordinates print as "(x,y)" text. For example, x -5 and y 0 become "(-5,0)".
void set(osd_coord_item &c, int32_t x, int32_t y)
{
    c.present = 1, c.x = x, c.y = y;
}

// Works for any item with a present flag and a char array named text. strcpy needs the literal,
// with its terminator, to fit the array; the short literals used here do.
template <typename T> void set(T &t, const char *text)
{
    t.present = 1;
    strcpy(t.text, text);
}

// Mask 0x7fff sets the low fifteen bits. The golden row prints all fifteen value keys set below,
// after "default":0, which comes from has_default with a zero value.
void img_full(img_param_record &r)
{
    r.has_default = 1;
    r.mask = 0x7fff;
    r.brightness = 50, r.contrast = 51, r.saturation = 52, r.sharpness = 53, r.HLC = 1;
    // The option values print as entries of the reply's arrays, counting from 0. videoMirr 2 is
    // the third entry of videoMirrArray, whiteBalance 3 the fourth of whiteBalanceArray, exposure
    // 10 the eleventh ("1/10000") of exposureArray, and regionCompensation 9 the tenth of its
    // array.
    r.videoMirr = 2;
    r.lowEnhancement = 3, r.gain = 4, r.nightFaceEnhancement = 5;
    r.whiteBalance = 3, r.exposure = 10;
    r.licensePlate = 6, r.WDCompensation = 7;
    r.regionCompensation = 9;
    r.antiFlicker = 8;
}

// Each value has its own has_ flag. fontSize 2 and fontColour 3 print as texts, while the
// coordinates print as "(x,y)" strings.
void osd_full(osd_param_record &r)
{
    r.has_webCanvasW = 1, r.webCanvasW = 1920;
    r.has_webCanvasH = 1, r.webCanvasH = 1080;
    r.has_nameShow = 1, r.nameShow = 1;
    r.has_name = 1, strcpy(r.name, "Front door");
    r.has_timeShow = 1, r.timeShow = 1;
    r.has_bitsShow = 1, r.bitsShow = 0;
    r.has_customDefineShow = 1, r.customDefineShow = 1;
    r.has_customDefine = 1, strcpy(r.customDefine, "Gate 2");
    r.has_fontSize = 1, r.fontSize = 2;
    r.has_fontColour = 1, r.fontColour = 3;
    set(r.nameCoord, 10, 20), set(r.timeCoord, 1500, 20), set(r.bitsCoord, 10, 1000);
    set(r.customDefineCoord, -5, 0);
}

// Sets only the first three areas; the remaining slots stay zero from build. The next row relies
// on slot 3 being all zero.
void privacy_three(privacy_param_record &r)
{
    r.mask = PRIVACY_MASK | PRIVACY_COLOUR | PRIVACY_LIST;
    r.privacyMask = 1;
    r.colour = 5;
    r.area[0] = {10, 11, 100, 50};
    r.area[1] = {20, 21, 0, 60}; // zero width alone does not end the list
    r.area[2] = {30, 31, 120, 70};
}

// Two masks are used. The has-bits for default, input, codec and device live in mask, the two gain
// bits in mask2, and the offer bits are ORed into mask by the rows that want them.
void audio_full(audio_param_record &r)
{
    r.mask = AUDIO_HAS_DEFAULT | AUDIO_HAS_IN_ENABLE | AUDIO_HAS_CODEC | AUDIO_HAS_DEV;
    r.mask2 = AUDIO_HAS_GAIN_IN | AUDIO_HAS_GAIN_OUT;
    r.audioInEnable = 1, r.codec = 105, r.audioDev = 1, r.gainIn = 70, r.gainOut = 80;
}

// These offer bits only shape the reply's devArray and codecArray. With all four set, the reply
// shows ["Line In", "MIC"] and ["G711A", "G711U"]. The reader does not restore them, which is why
// the first audio row reads back as audio_full, without the offers.
const uint8_t audio_offers = AUDIO_OFFER_G711A | AUDIO_OFFER_G711U | AUDIO_OFFER_MIC | AUDIO_OFFER_LINE_IN;

// Mask 0x7f sets seven bits on each stream, and the golden prints seven keys per stream. Codec 11
// prints "H265" and 10 prints "H264"; VBR 1 and 2 print the two texts shown in the golden.
void video_full(video_param_record &r)
{
    r.has_default = 1;
    video_stream_entry &m = r.stream[0];
    m.mask = 0x7f, m.streamMode = 0, strcpy(m.resolution, "1920*1080 (1080P)");
    m.codec = 11, m.fps = 25, m.bps = 2048, m.VBR = 1, m.Iframe = 50;
    video_stream_entry &s = r.stream[1];
    s.mask = 0x7f, s.streamMode = 1, strcpy(s.resolution, "640*360 (VGA)");
    s.codec = 10, s.fps = 15, s.bps = 512, s.VBR = 2, s.Iframe = 30;
}

// The resolution choices appear only in the reply's masterResArray and subResArray. The reader
// leaves them zero, so the row that reads its request back expects video_full alone.
void video_options(video_param_record &r)
{
    strcpy(r.stream[0].res_option[0], "1920*1080 (1080P)");
    strcpy(r.stream[0].res_option[2], "1280*720 (720P)"); // an empty choice before it is skipped
    strcpy(r.stream[1].res_option[0], "640*360 (VGA)");
}

// One flag, has_time, covers both times. The values 64800 and 21600 print unchanged as startTime
// and endTime.
void night_full(night_light_record &r)
{
    r.has_default = 1;
    r.has_lightFillMode = 1, r.lightFillMode = 2;
    r.has_duration = 1, r.duration = 30;
    r.has_autoAdj = 1, r.autoAdj = 1;
    r.has_brightness = 1, r.brightness = 80;
    r.has_onSensitivity = 1, r.onSensitivity = 3;
    r.has_offSensitivity = 1, r.offSensitivity = 4;
    r.has_nightVisionMode = 1, r.nightVisionMode = 3;
    r.has_time = 1, r.startTime = 64800, r.endTime = 21600;
}

// Returns a closure that captures its arguments by value. full decides whether the rest of the
// record is set as well. The rows show the offers: flag 1 with type 2 prints three entries, type 0
// and type 1 print one each, and flag 0 prints an empty doubleLightarray. The reader keeps none of
// this.
fill_fn<night_light_record> double_light(uint8_t flag, int32_t type, bool full)
{
    return [=](night_light_record &r) {
        if (full)
            night_full(r);
        r.double_light = flag;
        r.light_type = type;
    };
}

// The order in which items are set here does not matter. The golden prints detect_interval before
// duration, which is the printer's own key order.
void md_full(md_param_record &r)
{
    set(r.enable, 1), set(r.indoor, 2), set(r.thresh, 30), set(r.level, 4), set(r.blink, 5);
    set(r.alarm_enable, 6), set(r.alarm_type, 7), set(r.mbdesc, "0,0,352,288"), set(r.white_light, 8);
    set(r.duration, 9), set(r.detect_interval, 10), set(r.timestrategy, "0-86399");
}

// Every item is marked present, so the golden lists all fourteen keys in the printer's order.
void hd_full(hd_param_record &r)
{
    set(r.enable, 1), set(r.indoor, 2), set(r.thresh, 30), set(r.level, 4), set(r.screenenable, 5);
    set(r.humandistance, 6), set(r.drag, 7), set(r.mbdesc, "1,1,100,100"), set(r.blink, 8);
    set(r.alarm_enable, 9), set(r.alarm_type, 10), set(r.white_light, 11), set(r.duration, 12);
    set(r.timestrategy, "3600-7200");
}

// Twenty items, each marked present. The golden lists the line's two endpoints and the dx/dy pair
// in the order set here.
void vgline_full(vgline_param_record &r)
{
    set(r.enable, 1), set(r.indoor, 2), set(r.thresh, 3), set(r.level, 4), set(r.blink, 5);
    set(r.x0, 100), set(r.y0, 101), set(r.x1, 102), set(r.y1, 103);
    set(r.dx0, 104), set(r.dy0, 105), set(r.dx1, 106), set(r.dy1, 107);
    set(r.AtoB_alarm_enable, 6), set(r.AtoB_alarm_type, 7), set(r.BtoA_alarm_enable, 8), set(r.BtoA_alarm_type, 9);
    set(r.white_light, 10), set(r.duration, 11), set(r.timestrategy, "0-100");
}

// Twenty-one items, each marked present, including dir and four corner points.
void vgrect_full(vgrect_param_record &r)
{
    set(r.enable, 1), set(r.indoor, 2), set(r.thresh, 3), set(r.level, 4), set(r.blink, 5), set(r.dir, 6);
    set(r.x0, 100), set(r.y0, 101), set(r.x1, 102), set(r.y1, 103);
    set(r.x2, 104), set(r.y2, 105), set(r.x3, 106), set(r.y3, 107);
    set(r.leave_alarm_enable, 7), set(r.leave_alarm_type, 8), set(r.enter_alarm_enable, 9);
    set(r.enter_alarm_type, 10), set(r.white_light, 11), set(r.duration, 12), set(r.timestrategy, "200-300");
}

// The next occlusion row starts from this fill and unmarks two items to check that they are left
// out.
void od_full(od_param_record &r)
{
    set(r.enable, 1), set(r.thresh, 2), set(r.level, 3), set(r.alarm_enable, 4), set(r.alarm_type, 5);
    set(r.white_light, 6), set(r.duration, 7), set(r.mbdesc, "2,2,50,50"), set(r.timestrategy, "5-6");
}

// flags holds both kinds of bit: has-bits saying a value is sent, and value bits for the switches.
// NET_SELF_ADAP and NET_STATE print as 1. NET_DHCP is unset, so dhcpEnable prints 0 because its
// has-bit is on.
void net_full(net_param_record &r)
{
    r.has_LinkStatus = 1, r.LinkStatus = 1;
    r.flags = NET_HAS_DHCP | NET_HAS_ADDRESSES | NET_HAS_SELF_ADAP | NET_HAS_WEB_PORT | NET_HAS_STATE | NET_SELF_ADAP |
              NET_STATE;
    strcpy(r.ip, "192.168.1.20"), strcpy(r.mask, "255.255.255.0"), strcpy(r.gw, "192.168.1.1");
    strcpy(r.DNS, "8.8.8.8"), strcpy(r.MAC, "AA:BB:CC:DD:EE:FF");
    r.webPort = 80;
    // LinkStatus and SN are printed but not read. The row's read_as clears both.
    strcpy(r.SN, "TK1234567890");
}

// Mask 0xff sets eight bits and the golden prints eight keys. Reading that text back keeps only
// the network mode, as the row's read_as shows.
void net_4g_full(net_4g_record &r)
{
    r.mask = 0xff;
    r.supports4G = 1, r.netMode = 2, r.signalIntensity = -70;
    strcpy(r.cardNum, "8986001234"), strcpy(r.operator_name, "CMCC"), strcpy(r.networkStatus, "online");
    strcpy(r.IPAddress, "10.64.1.2"), strcpy(r.DNS, "211.136.17.107");
}

// In the diagnosis rows, both the record being read and the wanted record take rsp from this one
// array. The byte compare then sees the same value on both sides.
const char diag_answer[] = "64 bytes from 10.0.0.1";

// Sixty-four characters: the whole name field printed when the row fills every byte of it with 'n'
// and leaves no terminator. Reading that text back keeps one fewer, ending in a zero byte.
const std::string long_name(64, 'n');

// The image record's option arrays inside "data" (as in the first image row).
const std::string img_arrays = R"J(		"videoMirrArray":	["正常", "对角镜像", "水平镜像", "垂直镜像"],
		"whiteBalanceArray":	["自动", "日光灯", "白炽灯", "自然光", "暖光灯"],
		"exposureArray":	["自动", "1/25", "1/50", "1/100", "1/125", "1/250", "1/500", "1/1000", "1/2000", "1/5000", "1/10000"],
		"regionCompensationArray":	["关闭", "上", "左上", "右上", "下", "左下", "右下", "左", "右", "中心", "自定义"],
)J";

// The table is rebuilt on each call. Every row holds closures, and every closure builds its own
// records when called.
std::vector<record_row> record_rows()
{
    return {
        row<img_param_record>("image, every key", img_api, img_full, R"J({
	"default":	0,
	"brightness":	50,
	"contrast":	51,
	"saturation":	52,
	"sharpness":	53,
	"HLC":	1,
	"videoMirr":	"水平镜像",
	"lowEnhancement":	3,
	"gain":	4,
	"nightFaceEnhancement":	5,
	"whiteBalance":	"自然光",
	"exposure":	"1/10000",
	"licensePlate":	6,
	"WDCompensation":	7,
	"regionCompensation":	"中心",
	"antiFlicker":	8
})J",
                              R"J({
	"data":	{
		"videoMirrArray":	["正常", "对角镜像", "水平镜像", "垂直镜像"],
		"whiteBalanceArray":	["自动", "日光灯", "白炽灯", "自然光", "暖光灯"],
		"exposureArray":	["自动", "1/25", "1/50", "1/100", "1/125", "1/250", "1/500", "1/1000", "1/2000", "1/5000", "1/10000"],
		"regionCompensationArray":	["关闭", "上", "左上", "右上", "下", "左下", "右下", "左", "右", "中心", "自定义"],
		"default":	0,
		"brightness":	50,
		"contrast":	51,
		"saturation":	52,
		"sharpness":	53,
		"HLC":	1,
		"videoMirr":	"水平镜像",
		"lowEnhancement":	3,
		"gain":	4,
		"nightFaceEnhancement":	5,
		"whiteBalance":	"自然光",
		"exposure":	"1/10000",
		"licensePlate":	6,
		"WDCompensation":	7,
		"regionCompensation":	"中心",
		"antiFlicker":	8
	}
})J"),
        row<img_param_record>(
            "image, default 1 stands for the whole record", img_api,
            [](img_param_record &r) { img_full(r), r.default_value = 1; }, R"J({
	"default":	1
})J",
            R"J({
	"data":	{
)J" + img_arrays + R"J(		"default":	1
	}
})J",
            [](img_param_record &r) { r.has_default = 1, r.default_value = 1; }),
        row<img_param_record>(
            "image, a default flag other than 1 is no flag", img_api,
            [](img_param_record &r) {
                // has_default 2 does not count as set, so "default" is not printed and
                // default_value 1 is ignored. Exposure 3 prints "1/100", the fourth entry of
                // exposureArray.
                r.has_default = 2, r.default_value = 1;
                // Only the two masked fields are printed, and reading them back gives a record
                // with no default at all.
                r.mask = IMG_BRIGHTNESS | IMG_EXPOSURE, r.brightness = 9, r.exposure = 3;
            },
            R"J({
	"brightness":	9,
	"exposure":	"1/100"
})J",
            R"J({
	"data":	{
)J" + img_arrays + R"J(		"brightness":	9,
		"exposure":	"1/100"
	}
})J",
            [](img_param_record &r) { r.mask = IMG_BRIGHTNESS | IMG_EXPOSURE, r.brightness = 9, r.exposure = 3; }),
        row<osd_param_record>("OSD, every key", osd_api, osd_full, R"J({
	"webCanvasW":	1920,
	"webCanvasH":	1080,
	"nameShow":	1,
	"name":	"Front door",
	"timeShow":	1,
	"bitsShow":	0,
	"customDefineShow":	1,
	"customDefine":	"Gate 2",
	"fontSize":	"中",
	"fontColour":	"红色",
	"nameCoord":	"(10,20)",
	"timeCoord":	"(1500,20)",
	"bitsCoord":	"(10,1000)",
	"customDefineCoord":	"(-5,0)"
})J",
                              R"J({
	"data":	{
		"webCanvasW":	1920,
		"webCanvasH":	1080,
		"nameShow":	1,
		"name":	"Front door",
		"timeShow":	1,
		"bitsShow":	0,
		"customDefineShow":	1,
		"customDefine":	"Gate 2",
		"fontSize":	"中",
		"fontColour":	"红色",
		"nameCoord":	"(10,20)",
		"timeCoord":	"(1500,20)",
		"bitsCoord":	"(10,1000)",
		"customDefineCoord":	"(-5,0)"
	}
})J"),
        row<osd_param_record>(
            "OSD, an empty name is left out, an empty custom text is not", osd_api,
            [](osd_param_record &r) { r.has_name = 1, r.has_customDefine = 1; }, R"J({
	"customDefine":	""
})J",
            "", [](osd_param_record &r) { r.has_customDefine = 1; }),
        row<osd_param_record>(
            "OSD, a name without its terminator is printed to the field's end", osd_api,
            [](osd_param_record &r) { r.has_name = 1, memset(r.name, 'n', sizeof r.name); },
            "{\n\t\"name\":\t\"" + long_name + "\"\n}", "",
            [](osd_param_record &r) { r.has_name = 1, memset(r.name, 'n', sizeof r.name - 1); }),
        row<privacy_param_record>("privacy, three areas", privacy_api, privacy_three, R"J({
	"privacyMask":	1,
	"colour":	"蓝色",
	"list":	[{
			"x":	10,
			"y":	11,
			"w":	100,
			"h":	50
		}, {
			"x":	20,
			"y":	21,
			"w":	0,
			"h":	60
		}, {
			"x":	30,
			"y":	31,
			"w":	120,
			"h":	70
		}]
})J"),
        row<privacy_param_record>(
            "privacy, a zero area in slot 3 hides the slots after it", privacy_api,
            [](privacy_param_record &r) {
                // privacy_three leaves area[3] all zero. That zero slot ends the printed list
                // after three areas.
                privacy_three(r);
                // Slots from index 4 up are filled with non-zero areas. They are still not
                // printed, and not read back, because the zero slot at index 3 comes first.
                for (int i = 4; i < PRIVACY_AREAS; i++)
                    r.area[i] = {i, i, 10, 10};
            },
            R"J({
	"privacyMask":	1,
	"colour":	"蓝色",
	"list":	[{
			"x":	10,
			"y":	11,
			"w":	100,
			"h":	50
		}, {
			"x":	20,
			"y":	21,
			"w":	0,
			"h":	60
		}, {
			"x":	30,
			"y":	31,
			"w":	120,
			"h":	70
		}]
})J",
            "", privacy_three),
        row<audio_param_record>(
            "audio, every key and every offer", audio_api,
            [](audio_param_record &r) { audio_full(r), r.mask |= audio_offers; }, R"J({
	"default":	0,
	"audioInEnable":	1,
	"audioDev":	"MIC",
	"codec":	"G711A",
	"gainIn":	70,
	"gainOut":	80
})J",
            R"J({
	"data":	{
		"devArray":	["Line In", "MIC"],
		"codecArray":	["G711A", "G711U"],
		"default":	0,
		"audioInEnable":	1,
		"audioDev":	"MIC",
		"codec":	"G711A",
		"gainIn":	70,
		"gainOut":	80
	}
})J",
            audio_full),
        row<audio_param_record>(
            "audio, default 1 stands for the whole record", audio_api,
            [](audio_param_record &r) {
                // With default 1, only "default" is printed in the request. The reply adds only
                // the two offered entries. Reading back keeps just the default flag and its value.
                audio_full(r), r.default_value = 1, r.mask |= AUDIO_OFFER_MIC | AUDIO_OFFER_G711U;
            },
            R"J({
	"default":	1
})J",
            R"J({
	"data":	{
		"devArray":	["MIC"],
		"codecArray":	["G711U"],
		"default":	1
	}
})J",
            [](audio_param_record &r) { r.mask = AUDIO_HAS_DEFAULT, r.default_value = 1; }),
        row<audio_param_record>(
            "audio, default 2 is printed with the rest", audio_api,
            [](audio_param_record &r) { audio_full(r), r.default_value = 2; }, R"J({
	"default":	2,
	"audioInEnable":	1,
	"audioDev":	"MIC",
	"codec":	"G711A",
	"gainIn":	70,
	"gainOut":	80
})J",
            R"J({
	"data":	{
		"devArray":	[],
		"codecArray":	[],
		"default":	2,
		"audioInEnable":	1,
		"audioDev":	"MIC",
		"codec":	"G711A",
		"gainIn":	70,
		"gainOut":	80
	}
})J"),
        row<video_param_record>(
            "video, both streams", video_api,
            [](video_param_record &r) { video_full(r), video_options(r); }, R"J({
	"default":	0,
	"list":	[{
			"streamMode":	0,
			"codec":	"H265",
			"fps":	25,
			"bps":	2048,
			"VBR":	"变码率",
			"Iframe":	50,
			"resolution":	"1920*1080 (1080P)"
		}, {
			"streamMode":	1,
			"codec":	"H264",
			"fps":	15,
			"bps":	512,
			"VBR":	"智能码率",
			"Iframe":	30,
			"resolution":	"640*360 (VGA)"
		}]
})J",
            R"J({
	"data":	{
		"codecArray":	["H264", "H265"],
		"masterResArray":	["1920*1080 (1080P)", "1280*720 (720P)"],
		"subResArray":	["640*360 (VGA)"],
		"default":	0,
		"list":	[{
				"streamMode":	0,
				"codec":	"H265",
				"fps":	25,
				"bps":	2048,
				"VBR":	"变码率",
				"Iframe":	50,
				"resolution":	"1920*1080 (1080P)"
			}, {
				"streamMode":	1,
				"codec":	"H264",
				"fps":	15,
				"bps":	512,
				"VBR":	"智能码率",
				"Iframe":	30,
				"resolution":	"640*360 (VGA)"
			}]
	}
})J",
            video_full),
        row<video_param_record>(
            "video, default 1 stands for the whole record", video_api,
            [](video_param_record &r) { video_full(r), r.default_value = 1; }, R"J({
	"default":	1
})J",
            R"J({
	"data":	{
		"codecArray":	["H264", "H265"],
		"masterResArray":	[],
		"subResArray":	[],
		"default":	1
	}
})J",
            [](video_param_record &r) { r.has_default = 1, r.default_value = 1; }),
        row<video_param_record>(
            "video, a stream without its mode is left out and an unknown rate mode reads back as 3", video_api,
            [](video_param_record &r) {
                // The switches below each show one rule. Clearing has_default drops the "default"
                // key. Clearing stream 1's choices empties subResArray. Stream 1 without its mode
                // bit is left out of the list.
                video_full(r), video_options(r);
                r.has_default = 0;
                memset(r.stream[1].res_option, 0, sizeof r.stream[1].res_option);
                // VBR 9 prints as an empty string, and reading "" back gives 3, as the row's
                // read_as wants.
                r.stream[0].mask = VIDEO_STREAM_MODE | VIDEO_VBR, r.stream[0].VBR = 9;
                r.stream[1].mask &= ~VIDEO_STREAM_MODE;
            },
            R"J({
	"list":	[{
			"streamMode":	0,
			"VBR":	""
		}]
})J",
            R"J({
	"data":	{
		"codecArray":	["H264", "H265"],
		"masterResArray":	["1920*1080 (1080P)", "1280*720 (720P)"],
		"subResArray":	[],
		"list":	[{
				"streamMode":	0,
				"VBR":	""
			}]
	}
})J",
            [](video_param_record &r) { r.stream[0].mask = VIDEO_STREAM_MODE | VIDEO_VBR, r.stream[0].VBR = 3; }),
        row<video_param_record>("video, no stream still writes the list", video_api, nullptr, R"J({
	"list":	[]
})J",
                                R"J({
	"data":	{
		"codecArray":	["H264", "H265"],
		"masterResArray":	[],
		"subResArray":	[],
		"list":	[]
	}
})J"),
        row<night_light_record>("night light, both lights of type 2", night_light_api, double_light(1, 2, true), R"J({
	"default":	0,
	"doubleLightarray":	["全彩夜视", "红外夜视", "智能夜视"],
	"lightFillMode":	"智能夜视",
	"duration":	30,
	"autoAdj":	1,
	"brightness":	80,
	"onSensitivity":	3,
	"offSensitivity":	4,
	"nightVisionMode":	"定时打开",
	"startTime":	64800,
	"endTime":	21600
})J",
                                R"J({
	"data":	{
		"default":	0,
		"doubleLightarray":	["全彩夜视", "红外夜视", "智能夜视"],
		"lightFillMode":	"智能夜视",
		"duration":	30,
		"autoAdj":	1,
		"brightness":	80,
		"onSensitivity":	3,
		"offSensitivity":	4,
		"nightVisionMode":	"定时打开",
		"startTime":	64800,
		"endTime":	21600
	}
})J",
                                night_full),
        row<night_light_record>("night light, type 0 offers infrared", night_light_api, double_light(1, 0, false),
                                R"J({
	"doubleLightarray":	["红外夜视"]
})J",
                                "", nothing<night_light_record>),
        row<night_light_record>("night light, type 1 offers full colour", night_light_api, double_light(1, 1, false),
                                R"J({
	"doubleLightarray":	["全彩夜视"]
})J",
                                "", nothing<night_light_record>),
        row<night_light_record>("night light, one light", night_light_api, double_light(0, 2, false), R"J({
	"doubleLightarray":	[]
})J",
                                "", nothing<night_light_record>),
        row<night_light_record>(
            "night light, default 1 stands for the whole record", night_light_api,
            [](night_light_record &r) { double_light(1, 2, true)(r), r.default_value = 1; }, R"J({
	"default":	1
})J",
            "", [](night_light_record &r) { r.has_default = 1, r.default_value = 1; }),
        row<md_param_record>("motion detection", md_api, md_full, R"J({
	"enable":	1,
	"indoor":	2,
	"thresh":	30,
	"level":	4,
	"blink":	5,
	"alarm_enable":	6,
	"alarm_type":	7,
	"mbdesc":	"0,0,352,288",
	"white_light":	8,
	"detect_interval":	10,
	"duration":	9,
	"timestrategy":	"0-86399"
})J"),
        row<hd_param_record>("human detection", hd_api, hd_full, R"J({
	"enable":	1,
	"indoor":	2,
	"thresh":	30,
	"level":	4,
	"screenenable":	5,
	"humandistance":	6,
	"drag":	7,
	"blink":	8,
	"alarm_enable":	9,
	"alarm_type":	10,
	"mbdesc":	"1,1,100,100",
	"white_light":	11,
	"duration":	12,
	"timestrategy":	"3600-7200"
})J"),
        row<vgline_param_record>("line crossing", vgline_api, vgline_full, R"J({
	"enable":	1,
	"indoor":	2,
	"thresh":	3,
	"level":	4,
	"blink":	5,
	"x0":	100,
	"y0":	101,
	"x1":	102,
	"y1":	103,
	"dx0":	104,
	"dy0":	105,
	"dx1":	106,
	"dy1":	107,
	"AtoB_alarm_enable":	6,
	"AtoB_alarm_type":	7,
	"BtoA_alarm_enable":	8,
	"BtoA_alarm_type":	9,
	"white_light":	10,
	"duration":	11,
	"timestrategy":	"0-100"
})J"),
        row<vgrect_param_record>("region intrusion", vgrect_api, vgrect_full, R"J({
	"enable":	1,
	"indoor":	2,
	"thresh":	3,
	"level":	4,
	"blink":	5,
	"dir":	6,
	"x0":	100,
	"y0":	101,
	"x1":	102,
	"y1":	103,
	"x2":	104,
	"y2":	105,
	"x3":	106,
	"y3":	107,
	"leave_alarm_enable":	7,
	"leave_alarm_type":	8,
	"enter_alarm_enable":	9,
	"enter_alarm_type":	10,
	"white_light":	11,
	"duration":	12,
	"timestrategy":	"200-300"
})J"),
        row<od_param_record>("occlusion detection", od_api, od_full, R"J({
	"enable":	1,
	"thresh":	2,
	"level":	3,
	"alarm_enable":	4,
	"alarm_type":	5,
	"mbdesc":	"2,2,50,50",
	"white_light":	6,
	"duration":	7,
	"timestrategy":	"5-6"
})J"),
        row<od_param_record>(
            "occlusion detection, only marked items", od_api,
            [](od_param_record &r) { od_full(r), r.thresh.present = 0, r.mbdesc.present = 2; }, R"J({
	"enable":	1,
	"level":	3,
	"alarm_enable":	4,
	"alarm_type":	5,
	"white_light":	6,
	"duration":	7,
	"timestrategy":	"5-6"
})J",
            "",
            [](od_param_record &r) {
                // thresh with present 0 is not printed, so after the read its value stays 0.
                // mbdesc with present 2 is not printed either, so the whole item, text included,
                // stays zero.
                od_full(r);
                r.thresh.present = 0, r.thresh.value = 0;
                memset(&r.mbdesc, 0, sizeof r.mbdesc);
            }),
        row<net_param_record>("network, every key", net_api, net_full, R"J({
	"LinkStatus":	1,
	"dhcpEnable":	0,
	"ip":	"192.168.1.20",
	"mask":	"255.255.255.0",
	"gw":	"192.168.1.1",
	"DNS":	"8.8.8.8",
	"MAC":	"AA:BB:CC:DD:EE:FF",
	"selfAdap":	1,
	"webPort":	80,
	"state":	1,
	"SN":	"TK1234567890"
})J",
                              "",
                              [](net_param_record &r) {
                                  // The reader does not take LinkStatus or SN from the request
                                  // text, so both stay zero in the wanted record.
                                  net_full(r);
                                  r.has_LinkStatus = 0, r.LinkStatus = 0, memset(r.SN, 0, sizeof r.SN);
                              }),
        row<net_param_record>(
            "network, an address alone brings all five", net_api,
            [](net_param_record &r) { r.flags = NET_HAS_ADDRESSES, strcpy(r.ip, "10.0.0.2"); }, R"J({
	"ip":	"10.0.0.2",
	"mask":	"",
	"gw":	"",
	"DNS":	"",
	"MAC":	""
})J"),
        row<net_4g_record>("4G, every key", net_4g_api, net_4g_full, R"J({
	"supports4G":	1,
	"netMode":	2,
	"cardNum":	"8986001234",
	"operator":	"CMCC",
	"signalIntensity":	-70,
	"networkStatus":	"online",
	"IPAddress":	"10.64.1.2",
	"DNS":	"211.136.17.107"
})J",
                           "", [](net_4g_record &r) { r.mask = NET4G_NET_MODE, r.netMode = 2; }),
        row<net_4g_signal_record>("4G signal", net_4g_signal_api,
                                  [](net_4g_signal_record &r) { r.mask = 1, r.signalIntensity = -85; }, R"J({
	"signalIntensity":	-85
})J"),
        row<net_diag_record>(
            "diagnosis with its answer", net_diag_api,
            [](net_diag_record &r) { strcpy(r.diagDst, "www.example.com"), r.rsp = diag_answer; }, R"J({
	"diagDst":	"www.example.com",
	"rsp":	"64 bytes from 10.0.0.1"
})J",
            "", [](net_diag_record &r) { strcpy(r.diagDst, "www.example.com"); }),
        row<net_diag_record>("diagnosis, nothing set", net_diag_api, nullptr, "{\n}"),
    };
}

// Each row gets three checks: the request print, the reply print, and reading the request text
// back.
TEST(IotMsgRecords, PrintsGoldenTextsAndReadsThemBack)
{
    for (const record_row &r : record_rows()) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.print(false), r.request);
        // A row with no reply text expects the request keys wrapped in "data".
        EXPECT_EQ(r.print(true), r.reply.empty() ? r.in_data() : r.reply);
        // The request text is read from an all-zero record and compared with the fill, or with
        // read_as when the row gives one.
        EXPECT_EQ(r.read_back(r.request), "");
    }
}

/* The read table: what a browser or a fuzzer may send. */

struct read_row {
    std::string name;
    // The check is deferred: building the table runs no reader.
    std::function<std::string()> diff; // "" when the reader did what it should
};

// The name, json, rc, start and want are captured by value. read_diff then runs with them each
// time diff is called.
template <typename T>
read_row reads(const char *name, const record_api<T> &api, std::string json, int rc, fill_fn<T> want,
               fill_fn<T> start = nullptr)
{
    return {name, [=]() { return read_diff<T>(api, json, rc, start, want); }};
}

// Area i is written as {i, i+1, i+2, i+3}. For example, count 10 gives ten objects, the third
// being {"x":2,"y":3,"w":4,"h":5}.
std::string areas_json(int count)
{
    std::string s = "{\"list\":[";
    for (int i = 0; i < count; i++)
        s += (i ? "," : "") + std::string("{\"x\":") + std::to_string(i) + ",\"y\":" + std::to_string(i + 1) +
             ",\"w\":" + std::to_string(i + 2) + ",\"h\":" + std::to_string(i + 3) + "}";
    return s + "]}";
}

// Builds "key":"ccc…" with length copies of c, for texts longer than their fields.
std::string text_key(const char *key, size_t length, char c)
{
    return std::string("\"") + key + "\":\"" + std::string(length, c) + "\"";
}

// Fills all but the last byte. The final zero left by build then terminates the text. This is what
// a reader that cuts a long text to its field must leave.
template <size_t N> void fill_text(char (&field)[N], char c)
{
    memset(field, c, N - 1);
}

std::vector<read_row> read_rows()
{
    return {
        reads<img_param_record>("image, default 2 reads nothing more", img_api,
                                R"({"default":2,"brightness":50})", 0,
                                [](img_param_record &r) { r.has_default = 1, r.default_value = 2; }),
        reads<img_param_record>("image, default 0 reads on", img_api, R"({"default":0,"brightness":50})", 0,
                                [](img_param_record &r) {
                                    // Default 0 does not stop the read, so brightness is still
                                    // taken.
                                    r.has_default = 1, r.mask = IMG_BRIGHTNESS, r.brightness = 50;
                                }),
        reads<img_param_record>(
            "image, numbers kept in their fields, wrong types and unknown texts", img_api,
            R"({"brightness":300,"contrast":"51","saturation":-1,"sharpness":1e300,"videoMirr":"upside down",
                "whiteBalance":4,"exposure":"1/3"})",
            0,
            [](img_param_record &r) {
                // The wanted values trace each input. Brightness 300 keeps 44, since 300 = 256 +
                // 44. Contrast given as a text, and whiteBalance given as a number, are not
                // marked. Sharpness 1e300 becomes INT_MAX. The unknown mirror and exposure texts
                // are marked with value 0.
                r.mask = IMG_BRIGHTNESS | IMG_SATURATION | IMG_SHARPNESS | IMG_VIDEO_MIRR | IMG_EXPOSURE;
                // Saturation and sharpness are 32-bit: held as read, for the settings service to refuse.
                r.brightness = 44, r.saturation = -1, r.sharpness = INT_MAX, r.videoMirr = 0, r.exposure = 0;
            }),
        reads<osd_param_record>(
            "OSD, coordinates, unknown texts and over-long texts", osd_api,
            "{\"nameCoord\":\"(12.7,-3.9)\",\"timeCoord\":\"junk\",\"bitsCoord\":\"(1e20,5)\",\"fontSize\":\"huge\","
            "\"fontColour\":\"紫色\"," +
                text_key("name", 100, 'a') + "," + text_key("customDefine", 64, 'c') + "}",
            0,
            [](osd_param_record &r) {
                set(r.nameCoord, 12, -3), set(r.timeCoord, 0, 0), set(r.bitsCoord, INT_MAX, 5);
                // fontSize "huge" reads as 4 and an unknown colour as 0, both still marked.
                // Coordinates cut toward zero, so "(12.7,-3.9)" gives 12,-3. "junk" gives 0,0,
                // still present, and 1e20 becomes INT_MAX.
                r.has_fontSize = 1, r.fontSize = 4, r.has_fontColour = 1, r.fontColour = 0;
                // Both over-long texts are cut to their fields, each keeping its terminator.
                r.has_name = 1, fill_text(r.name, 'a');
                r.has_customDefine = 1, fill_text(r.customDefine, 'c');
            }),
        reads<privacy_param_record>("privacy, ten areas keep eight", privacy_api, areas_json(10), 0,
                                    [](privacy_param_record &r) {
                                        // Only the first PRIVACY_AREAS entries are kept, each with
                                        // the values areas_json gave them.
                                        r.mask = PRIVACY_LIST;
                                        for (int i = 0; i < PRIVACY_AREAS; i++)
                                            r.area[i] = {i, i + 1, i + 2, i + 3};
                                    }),
        reads<privacy_param_record>(
            "privacy, a list replaces every area", privacy_api,
            R"({"privacyMask":0,"colour":"白色","list":[{"x":5,"y":6,"w":7,"h":8},7,{"x":9}]})", 0,
            [](privacy_param_record &r) {
                // The list replaces all the prefilled areas. The non-object 7 leaves area[1] zero,
                // {"x":9} gives {9,0,0,0}, and the slots after the list are cleared. privacyMask 0
                // overwrites the prefilled 1, and the colour text reads as 2.
                r.mask = PRIVACY_MASK | PRIVACY_COLOUR | PRIVACY_LIST, r.colour = 2;
                r.area[0] = {5, 6, 7, 8}, r.area[2] = {9, 0, 0, 0};
            },
            [](privacy_param_record &r) {
                // Every slot and privacyMask are set non-zero first, so any slot the reader leaves
                // alone shows up as a difference.
                r.privacyMask = 1;
                for (auto &a : r.area)
                    a = {1, 1, 1, 1};
            }),
        reads<privacy_param_record>("privacy, not an object", privacy_api, "[1,2]", 0, nullptr),
        reads<audio_param_record>("audio, default 1 reads nothing more", audio_api,
                                  R"({"default":1,"audioInEnable":1,"gainIn":5})", 0,
                                  [](audio_param_record &r) { r.mask = AUDIO_HAS_DEFAULT, r.default_value = 1; }),
        reads<audio_param_record>(
            "audio, default 2 reads on", audio_api,
            R"({"default":2,"audioInEnable":1,"codec":"G711U","audioDev":"Line In","gainIn":60,"gainOut":70})", 0,
            [](audio_param_record &r) {
                // Default 2 does not stop the read. "G711U" reads as 104 and "Line In" as 2.
                r.mask = AUDIO_HAS_DEFAULT | AUDIO_HAS_IN_ENABLE | AUDIO_HAS_CODEC | AUDIO_HAS_DEV;
                r.mask2 = AUDIO_HAS_GAIN_IN | AUDIO_HAS_GAIN_OUT;
                r.default_value = 2, r.audioInEnable = 1, r.codec = 104, r.audioDev = 2, r.gainIn = 60, r.gainOut = 70;
            }),
        reads<audio_param_record>("audio, unknown texts", audio_api, R"({"codec":"AAC","audioDev":"USB"})", 0,
                                  [](audio_param_record &r) {
                                      // Unknown texts are still marked. The codec becomes 0 and
                                      // the device 1.
                                      r.mask = AUDIO_HAS_CODEC | AUDIO_HAS_DEV, r.codec = 0, r.audioDev = 1;
                                  }),
        reads<video_param_record>("video, no list and no default", video_api, "{}", 16, nullptr),
        reads<video_param_record>("video, default 0 and no list keeps what it read", video_api,
                                  R"({"default":0,"fps":5})", 16,
                                  [](video_param_record &r) { r.has_default = 1; }),
        reads<video_param_record>("video, default 1 needs no list", video_api, R"({"default":1})", 0,
                                  [](video_param_record &r) { r.has_default = 1, r.default_value = 1; }),
        reads<video_param_record>(
            "video, three streams read two", video_api,
            R"({"list":[{"streamMode":0,"fps":25},{"streamMode":1,"bps":512},{"streamMode":1,"fps":5}]})", 0,
            [](video_param_record &r) {
                // Only two streams are kept, so the third object is dropped. The first stream's
                // mode 0 leaves streamMode at its zero start.
                r.stream[0].mask = VIDEO_STREAM_MODE | VIDEO_FPS, r.stream[0].fps = 25;
                r.stream[1].mask = VIDEO_STREAM_MODE | VIDEO_BPS, r.stream[1].streamMode = 1, r.stream[1].bps = 512;
            }),
        reads<video_param_record>(
            "video, hostile stream", video_api,
            "{\"list\":[5,{\"streamMode\":1,\"VBR\":\"fast\",\"codec\":\"MJPEG\",\"fps\":1e9,\"bps\":-1e12,\"Iframe\":"
            "null," +
                text_key("resolution", 100, 'r') + "}]}",
            0,
            [](video_param_record &r) {
                // The non-object first item leaves stream[0] zero, and the object fills stream[1].
                // VBR "fast" reads as 3, "MJPEG" as codec 0, fps 1e9 as 0, and bps -1e12 as
                // INT_MIN. Iframe null is not marked, and the resolution is cut to its field.
                video_stream_entry &s = r.stream[1];
                s.mask = VIDEO_STREAM_MODE | VIDEO_RESOLUTION | VIDEO_CODEC | VIDEO_FPS | VIDEO_BPS | VIDEO_VBR;
                s.streamMode = 1, s.VBR = 3, s.codec = 0, s.fps = 0, s.bps = INT_MIN;
                fill_text(s.resolution, 'r');
            }),
        reads<night_light_record>("night light, a start time alone", night_light_api, R"({"startTime":100})", 0,
                                  [](night_light_record &r) { r.has_time = 1, r.startTime = 100; }),
        reads<night_light_record>("night light, an end time alone is no time", night_light_api,
                                  R"({"endTime":5,"lightFillMode":"彩色","nightVisionMode":"manual"})", 0,
                                  [](night_light_record &r) {
                                      // An end time without a start time sets neither has_time nor
                                      // endTime. The unknown fill text reads as 3 and the unknown
                                      // vision mode as 4, both marked.
                                      r.has_lightFillMode = 1, r.lightFillMode = 3;
                                      r.has_nightVisionMode = 1, r.nightVisionMode = 4;
                                  }),
        reads<night_light_record>("night light, default 1 reads nothing more", night_light_api,
                                  R"({"default":1,"duration":30})", 0,
                                  [](night_light_record &r) { r.has_default = 1, r.default_value = 1; }),
        reads<md_param_record>("motion detection, over-long texts and hostile numbers", md_api,
                               "{" + text_key("mbdesc", 600, 'm') + "," + text_key("timestrategy", 200, 't') +
                                   ",\"thresh\":1e300,\"level\":\"2\",\"enable\":-1e300,\"duration\":2.9}",
                               0,
                               [](md_param_record &r) {
                                   // The texts are cut to their fields. thresh 1e300 becomes
                                   // INT_MAX and enable -1e300 INT_MIN. duration 2.9 keeps 2, and
                                   // level given as a text is not read.
                                   r.mbdesc.present = 1, fill_text(r.mbdesc.text, 'm');
                                   r.timestrategy.present = 1, fill_text(r.timestrategy.text, 't');
                                   set(r.thresh, INT_MAX), set(r.enable, INT_MIN), set(r.duration, 2);
                               }),
        reads<od_param_record>("occlusion detection, over-long texts", od_api,
                               "{" + text_key("mbdesc", 512, 'o') + "," + text_key("timestrategy", 128, 'p') + "}", 0,
                               [](od_param_record &r) {
                                   // Both texts are cut to the occlusion record's own field sizes,
                                   // keeping the terminator.
                                   r.mbdesc.present = 1, fill_text(r.mbdesc.text, 'o');
                                   r.timestrategy.present = 1, fill_text(r.timestrategy.text, 'p');
                               }),
        reads<net_param_record>(
            "network, switches as bit 0, answers not read", net_api,
            R"({"dhcpEnable":3,"selfAdap":2,"state":1,"webPort":8080,"LinkStatus":1,"SN":"x"})", 0,
            [](net_param_record &r) {
                // Each switch keeps only bit 0 of its number. dhcpEnable 3 sets NET_DHCP and state
                // 1 sets NET_STATE. selfAdap 2 marks NET_HAS_SELF_ADAP but clears the
                // NET_SELF_ADAP prefilled in start. LinkStatus and SN are not read.
                r.flags = NET_HAS_DHCP | NET_DHCP | NET_HAS_SELF_ADAP | NET_HAS_WEB_PORT | NET_HAS_STATE | NET_STATE;
                r.webPort = 8080;
            },
            [](net_param_record &r) { r.flags = NET_SELF_ADAP; }),
        reads<net_param_record>("network, an over-long address", net_api, "{" + text_key("mask", 100, '2') + "}",
                                0,
                                [](net_param_record &r) { r.flags = NET_HAS_ADDRESSES, fill_text(r.mask, '2'); }),
        reads<net_4g_record>("4G, only the network mode", net_4g_api,
                             R"({"netMode":2,"supports4G":1,"cardNum":"x","signalIntensity":-60})", 0,
                             [](net_4g_record &r) { r.mask = NET4G_NET_MODE, r.netMode = 2; }),
        reads<net_4g_signal_record>("4G signal", net_4g_signal_api, R"({"signalIntensity":-60})", 0,
                                    [](net_4g_signal_record &r) { r.mask = 1, r.signalIntensity = -60; }),
        reads<net_diag_record>(
            "diagnosis, an over-long target", net_diag_api, "{" + text_key("diagDst", 100, 'd') + ",\"rsp\":\"x\"}",
            0,
            [](net_diag_record &r) { fill_text(r.diagDst, 'd'), r.rsp = diag_answer; },
            [](net_diag_record &r) { r.rsp = diag_answer; }),
    };
}

// Every read row runs under its name; an empty diff means the reader returned the wanted code and
// left exactly the wanted bytes.
TEST(IotMsgRecords, ReadsHostileAndOverLongInput)
{
    for (const read_row &r : read_rows()) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.diff(), "");
    }
}

} // namespace
