// The cloud property cache: its defaults, a refresh from settings holding
// hostile texts (quotes, backslashes, newlines), each value checked by an
// independent JSON parser (python's), the ability text, the PTZ percentage with
// a range of 0, and the report text that skips empty entries.
#include "iot_property_cache.h"
#include "iot_property_texts.h"
#include "tk_syscfg.h"
#include "tk_syscfg_keys.h"
#include "tk_test_process.h"
#include "tk_test_root.h"
#include "tk_base64.h"
#include "tk_os.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

namespace {

// Copies every cache entry into a map through the foreach callback, which gets `&out` back as its
// untyped argument; the map is ordered by name, so later loops run in name order whatever order
// the cache keeps.
std::map<std::string, std::string> snapshot()
{
    std::map<std::string, std::string> out;
    iot_client_property_cache_foreach(
        [](const char *name, const char *value, void *arg) {
            (*(std::map<std::string, std::string> *)arg)[name] = value;
        },
        &out);
    return out;
}

std::string report(const std::string &name, const std::string &value)
{
    char *text = iot_client_property_report_text(name.c_str(), value.c_str());
    // A null report text becomes the empty string, so "not reported" and "empty report" compare
    // the same and can be counted alike; the text is released with free once copied.
    std::string out = text ? text : "";
    free(text);
    return out;
}

// Every report text through python's json module, one per line; it prints the
// decoded name and value of each back, as JSON with ASCII escapes.
std::string python_decode(const std::map<std::string, std::string> &values)
{
    // Each line holds one report object; skipped entries add no blank line, which json.loads would
    // reject.
    std::string lines;
    for (const auto &entry : values) {
        std::string r = report(entry.first, entry.second);
        if (!r.empty())
            lines += r + "\n";
    }
    std::string file = tk_test_tmpdir() + "/reports.jsonl";
    tk_test_write(file, lines);
    std::string out;
    // The script asserts each object has exactly one member and reprints it through json.dumps
    // with sorted keys and default separators, which is why the expected decoded texts carry a
    // space after each colon and escape non-ASCII characters.
    int rc = tk_test_run({"/usr/bin/python3", "-c",
                          "import json,sys\n"
                          "for line in open(sys.argv[1], encoding='utf-8'):\n"
                          "    d = json.loads(line)\n"
                          "    assert len(d) == 1\n"
                          "    print(json.dumps(d, sort_keys=True))\n",
                          file},
                         &out);
    // A nonzero exit means some report failed to parse or held more than one member; the captured
    // output is attached to show which.
    EXPECT_EQ(rc, 0) << out;
    return out;
}

TEST(PropertyCache, DefaultsAndTheServicesOfTheLiveViewKit)
{
    ASSERT_EQ(iot_client_property_cache_init(1), 0);
    EXPECT_EQ(iot_client_property_cache_count(), 67);
    char value[64];
    ASSERT_EQ(iot_client_property_cache_get("StatusLightSwitch", value, sizeof value), 0);
    EXPECT_STREQ(value, "0") << "the second default never replaces the first";
    // An unknown name returns -1, and the count checked after it confirms the failed update did
    // not add an entry.
    EXPECT_EQ(iot_client_property_cache_update("NoSuchProperty", "1"), -1);
    EXPECT_EQ(iot_client_property_cache_count(), 67) << "an update adds no name";

    // Empty and blank entries are not reported; the others go out as they stand.
    std::map<std::string, std::string> values = snapshot();
    // Counts entries whose report text is empty; the 13 expected are the default values that are
    // empty or blank.
    int skipped = 0;
    for (const auto &entry : values)
        skipped += report(entry.first, entry.second).empty();
    EXPECT_EQ(skipped, 13) << "IpV4, ShutdownPlan and the eleven objects";
    ASSERT_EQ(iot_client_property_cache_get("WifiSSID", value, sizeof value), 0);
    EXPECT_EQ(report("WifiSSID", value), R"({"WifiSSID":"none"})");
    // The value text is inserted as it stands, so "0.0" stays a JSON number with its decimal point
    // rather than becoming a string.
    EXPECT_EQ(report("StorageTotalCapacity", "0.0"), R"({"StorageTotalCapacity":0.0})");
    EXPECT_EQ(report("ShutdownPlan", " "), "");
    EXPECT_EQ(report("IpV4", ""), "");

    // As the rows expect, an id that extends a listed name is forwarded, one that is only the
    // start of a listed name is not, and the empty id is not.
    struct {
        const char *id;
        int forwarded;
    } services[] = {{"StartVodByTime", 1}, {"QueryMonthRecord", 1}, {"TriggerPicCaptureX", 1},
                    {"StartVo", 0},        {"PropertySet", 0},      {"", 0}};
    for (const auto &s : services)
        EXPECT_EQ(iot_client_property_is_lv_service(s.id), s.forwarded) << s.id;
    int count = 0;
    // The list call returns the array and writes its length through `count`; its first entry is
    // checked by text and its length against 12.
    EXPECT_STREQ(iot_client_property_lv_services(&count)[0], "TriggerPicCapture");
    EXPECT_EQ(count, 12);
}

TEST(PropertyCache, RefreshFromHostileSettingsGivesValidJsonEverywhere)
{
    // The settings are written before the cache is initialised and refreshed, so the refresh reads
    // these hostile values rather than defaults.
    ASSERT_EQ(tk_api_syscfg_module_init(), 0);
    // The SSID holds a quote, a backslash and a newline, each of which must be escaped in the
    // cached JSON string.
    const std::string ssid = "home \"net\"\\5G\nsecond line";
    const std::string zone = "(UTC+08:00) \"Beijing\"";
    tk_api_syscfg_single_set(TK_SYSCFG_RW_WIFI, "rw_wifi_cur_ssid", ssid.c_str());
    tk_api_syscfg_single_set(TK_SYSCFG_RW_CONFIG, "rw_sys_time_zone_name", zone.c_str());
    tk_api_syscfg_single_set(TK_SYSCFG_RO_CONFIG, "ro_ptz_position_x_range", "0");
    tk_api_syscfg_single_set(TK_SYSCFG_RO_CONFIG, "ro_ptz_position_y_range", "-1");
    tk_api_syscfg_single_set(TK_SYSCFG_RW_PTZ, "rw_ptz_position_x", "300");
    tk_api_syscfg_single_set(TK_SYSCFG_RW_PTZ, "rw_ptz_position_y", "100");
    // A pretty-printed ability file: newlines and tabs besides the quotes.
    const std::string ability = "{\n\t\"motionTrack\":\t1,\n\t\"name\": \"a\\\\b\"\n}\n";
    tk_test_write(tk_test_root() + "/etc/ro_camera_ability.json", ability);
    // Volumes are kept as levels 0..10 and reported in the cloud's 0..100.
    tk_api_syscfg_set_sys_mic_volume(4);
    tk_api_syscfg_set_sys_speaker_volume(10);

    ASSERT_EQ(iot_client_property_cache_init(1), 0);
    ASSERT_EQ(iot_client_property_cache_refresh(), 0);
    std::map<std::string, std::string> values = snapshot();
    EXPECT_EQ(values.size(), 67u);
    for (const auto &entry : values) {
        // Entries that are empty or only spaces are neither reported nor JSON, so they are skipped
        // here as in report().
        if (entry.second.find_first_not_of(" ") == std::string::npos)
            continue; // never reported
        // cJSON is the first parser of each cached value; python_decode below checks the report
        // texts with a second, independent one.
        cJSON *parsed = cJSON_Parse(entry.second.c_str());
        EXPECT_NE(parsed, nullptr) << entry.first << " = " << entry.second;
        cJSON_Delete(parsed);
    }
    std::string decoded = python_decode(values);
    EXPECT_NE(decoded.find(R"({"WifiSSID": "home \"net\"\\5G\nsecond line"})"), std::string::npos) << decoded;
    // The zone text is searched as the name member alone, since sort_keys reorders the members of
    // the NewTimeZone object around it.
    EXPECT_NE(decoded.find(R"("name": "(UTC+08:00) \"Beijing\"")"), std::string::npos) << decoded;
    EXPECT_NE(decoded.find(R"({"DeviceAbility": "{\n\t\"motionTrack\":\t1,\n\t\"name\": \"a\\\\b\"\n}\n"})"),
              std::string::npos)
        << decoded;
    // Positions 300 and 100 still give percentages of 0 because the X range is 0 and the Y range
    // -1; a non-positive range yields 0 instead of a division.
    EXPECT_EQ(values["PTZCurrentLocation"], R"({"X":300,"Y":100,"XPercentage":0,"YPercentage":0})");
    EXPECT_EQ(values["MicVolume"], "40");
    EXPECT_EQ(values["SpeakerVolume"], "100");

    // Each object carries its members in their order.
    struct {
        const char *name;
        const char *keys;
    } objects[] = {
        {"MotionDetect", "enable,indoor,thresh,level,blink,alarm_type,alarm_enable,mbdesc,white_light,duration,"
                         "timestrategy"},
        {"HumanDetect", "screenenable,level,blink,alarm_enable,duration,indoor,mbdesc,white_light,alarm_type,enable,"
                        "humandistance,drag,thresh,timestrategy"},
        {"OcclusionDetect", "duration,mbdesc,white_light,alarm_type,level,enable,alarm_enable,thresh,timestrategy"},
        {"VGLineDetect", "enable,indoor,thresh,level,blink,x0,y0,x1,y1,dx0,dy0,dx1,dy1,AtoB_alarm_enable,"
                         "AtoB_alarm_type,BtoA_alarm_enable,BtoA_alarm_type,white_light,duration,timestrategy"},
        {"VGRectDetect", "enable,indoor,thresh,level,leave_alarm_type,leave_alarm_enable,dir,blink,enter_alarm_type,"
                         "x0,y0,x1,y1,x2,y2,x3,y3,enter_alarm_enable,white_light,duration,timestrategy"},
        {"Image", "brightness,contrast,saturation,sharpness,flip,whitebalance,default"},
        {"Light", "brightnessmode,brightness,irbrightnessmode,irbrightness"},
        {"FillLight", "duration,mode"},
        {"NewTimeZone", "id,name,offset"},
    };
    // cJSON keeps members in the order of the text, so joining each child's key gives the
    // serialised order; a failed parse leaves an empty key list and the expectation fails naming
    // the object.
    for (const auto &o : objects) {
        cJSON *parsed = cJSON_Parse(values[o.name].c_str());
        std::string keys;
        for (const cJSON *item = parsed ? parsed->child : nullptr; item; item = item->next)
            keys += std::string(keys.empty() ? "" : ",") + item->string;
        cJSON_Delete(parsed);
        EXPECT_EQ(keys, o.keys) << o.name;
    }
    // The default grid's first row is all watched: 22 '1' cells and then the row's ','.
    EXPECT_NE(values["MotionDetect"].find("\"mbdesc\":\"1111111111111111111111,"), std::string::npos)
        << values["MotionDetect"];
    // rfind at position 0 returning 0 is a prefix test: the Video array must start with the main
    // stream's fields in this order.
    EXPECT_EQ(values["Video"].rfind(R"([{"name":"main","encode":"H264","resolution":"1920*1080","fps":25,)", 0), 0u)
        << values["Video"];

    // The ability edge case: a one-member object becomes one string, its four
    // quotes escaped.
    tk_test_write(tk_test_root() + "/etc/ro_camera_ability.json", "{\"motionTrack\":1}");
    ASSERT_EQ(iot_client_property_cache_refresh(), 0);
    char value[256];
    ASSERT_EQ(iot_client_property_cache_get("DeviceAbility", value, sizeof value), 0);
    EXPECT_STREQ(value, R"("{\"motionTrack\":1}")");
}

TEST(PropertyCache, CellGridAndCoordinates)
{
    // A grid from stored cells: rows of 22 cells, each row ending in ','.
    unsigned char packed[2 + 50] = {};
    packed[0] = 0x00; // PackBits: one literal byte 0x80 (cell 0 watched)...
    packed[1] = 0x80;
    packed[2] = (unsigned char)(-48); // ...then 49 zero bytes
    packed[3] = 0x00;
    size_t len = 0;
    char *b64 = tk_base64_encode(packed, 4, &len);
    char grid[IOT_MD_GRID_TEXT + 1];
    ASSERT_EQ(iot_client_md_cells_decode(b64, grid), 0);
    tk_mem_free(b64);
    // 18 rows × (22 cells + ',') = 414 characters.
    ASSERT_EQ(strlen(grid), 414u);
    EXPECT_EQ(std::string(grid, 23), "1000000000000000000000,");
    EXPECT_EQ(std::string(grid + 23, 23), "0000000000000000000000,");
    // A grid goes round the encode and decode; rows without a last ',' count too.
    std::string round;
    // The pattern mixes both cell values, e.g. r=0,c=0 gives 0 % 5 == 0 → '1', and r=0,c=1 gives 3
    // → '0'.
    for (int r = 0; r < 18; r++) {
        for (int c = 0; c < 22; c++)
            round += (r * 7 + c * 3) % 5 == 0 ? '1' : '0';
        round += ',';
    }
    char code[128];
    // Encode returns 1 on success and 0 on refusal, the opposite of decode, which returns 0 on
    // success.
    ASSERT_EQ(iot_client_md_cells_encode(round.c_str(), code), 1);
    ASSERT_EQ(iot_client_md_cells_decode(code, grid), 0);
    EXPECT_EQ(grid, round);
    // The same grid without its final ',' must encode to a code that decodes back with the ','
    // restored.
    ASSERT_EQ(iot_client_md_cells_encode(round.substr(0, round.size() - 1).c_str(), code), 1);
    ASSERT_EQ(iot_client_md_cells_decode(code, grid), 0);
    EXPECT_EQ(grid, round);
    // Anything but 18 rows of 22 '0'/'1' cells is refused: out stays empty, so
    // no caller can store cells that nobody chose.
    auto grid_of = [](int n, const std::string &row) {
        std::string text;
        for (int r = 0; r < n; r++)
            text += row + ",";
        return text;
    };
    const std::string row22(22, '0');
    // Refused in turn: empty and non-grid texts, a wrong cell digit, 21 or 23 cells, 17 or 19
    // rows, an extra ',' or cell, a trailing blank, an empty row between two halves, and a short
    // last row padded with a space.
    const std::string refused[] = {"",
                                   "xyz",
                                   "AAAA",
                                   grid_of(18, std::string(22, '2')),
                                   grid_of(18, std::string(21, '1')),
                                   grid_of(18, std::string(23, '1')),
                                   grid_of(17, row22),
                                   grid_of(19, row22),
                                   grid_of(18, row22) + ",",
                                   grid_of(18, row22) + "0",
                                   grid_of(17, row22) + row22 + " ",
                                   grid_of(9, row22) + "," + grid_of(9, row22),
                                   grid_of(17, row22) + "000000000000000000000 "};
    for (const std::string &text : refused) {
        SCOPED_TRACE("[" + text + "]");
        // Presetting "kept" shows that a refusal clears the output rather than leaving it
        // untouched.
        strcpy(code, "kept");
        EXPECT_EQ(iot_client_md_cells_encode(text.c_str(), code), 0);
        EXPECT_STREQ(code, "");
    }
    EXPECT_EQ(iot_client_md_cells_encode(nullptr, code), 0);
    EXPECT_STREQ(code, "");
    EXPECT_EQ(iot_client_md_cells_encode(round.c_str(), nullptr), 0);
    EXPECT_EQ(iot_client_md_cells_decode("!!!", grid), 0);
    EXPECT_STREQ(grid, "") << "an undecodable text leaves the grid empty";
    // A null input returns 16, a different result from the 0 that an undecodable text gives.
    EXPECT_EQ(iot_client_md_cells_decode(nullptr, grid), 16);

    struct {
        const char *text;
        int rc, num, x1, y1;
    } rows[] = {
        {R"({"num":2,"list":[{"posx":10,"posy":20},{"posx":30,"posy":40}]})", 0, 2, 30, 40},
        {R"({"num":3,"list":[{"posx":10,"posy":20}]})", 0, 1, 0, 0}, // a missing member ends the list
        {R"({"num":12,"list":[]})", 0, 0, 0, 0},
        {R"({"list":[]})", 16, 0, 0, 0},
        {"not json", 16, 0, 0, 0},
    };
    for (const auto &row : rows) {
        // `c` starts uninitialised, so the zeros expected for refused texts rely on the parser
        // clearing it before it reads anything.
        iot_coords c;
        EXPECT_EQ(iot_client_parse_coords(row.text, &c), row.rc) << row.text;
        EXPECT_EQ(c.num, row.num) << row.text;
        EXPECT_EQ(c.x[1], row.x1) << row.text;
        EXPECT_EQ(c.y[1], row.y1) << row.text;
    }
}

} // namespace
