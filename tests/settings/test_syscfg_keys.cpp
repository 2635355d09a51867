// Every accessor of the key table, checked against an independent copy of the
// table (settings_keys.csv): each setter lands in its file and nowhere else, each
// getter reads its file back, and a missing key gives the getter's failure value.
#include "settings_test_util.h"
#include "tk_syscfg_keys.h"
#include "tk_test_root.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <vector>

namespace {

// Runs once before any test of this binary, so every accessor below works on an initialised
// settings store; gtest owns the object passed to AddGlobalTestEnvironment.
class SettingsEnv : public testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(tk_api_syscfg_module_init(), 0); }
};
testing::Environment *const env = testing::AddGlobalTestEnvironment(new SettingsEnv);

/* The accessors as the code declares them, behind one face per kind of shape. */

enum Kind { TEXT, RAW, NUM, OUT };
// One result shape for every getter: rc holds the return of getters that report a status, num a
// returned number or the out parameter, text the buffer after the call, and kind names the wrapper
// that made it so it can be checked against the table's description.
struct Got {
    Kind kind;
    int rc = 0;
    long long num = 0;
    std::string text;
};
// Sentinels loaded into the out parameter and the buffer before each call, so a test can tell a
// getter that wrote nothing from one that wrote a value.
const int untouched = 12345;
const char untouched_text[] = "untouched";

using Getter = std::function<Got(int def)>;
using Setter = std::function<void(const std::string &value)>;

// Fills a 512-byte buffer with "untouched", calls the getter with it and copies the buffer back
// whatever rc is; a getter that fails without writing leaves text equal to untouched_text.
Got text_got(Kind kind, const std::function<int(char *, int)> &fn)
{
    char buf[512];
    strcpy(buf, untouched_text);
    Got g{kind};
    g.rc = fn(buf, sizeof buf);
    g.text = buf;
    return g;
}

// Same idea for getters that write an int through a pointer: out starts at 12345, so num stays
// 12345 unless the getter stored something.
Got out_got(const std::function<int(int *)> &fn)
{
    int out = untouched;
    Got g{OUT};
    g.rc = fn(&out);
    g.num = out;
    return g;
}

// Getters that return their value directly report no status, so rc stays 0 and only num matters.
Got num_got(long long value)
{
    Got g{NUM};
    g.num = value;
    return g;
}

// Each G_G_ macro turns one getter shape of the key table into a Getter for accessor name;
// G_G_NONE gives an empty std::function, which the table test reads as having no getter, and
// aliases such as G_G_TEXT1 reuse a wrapper because the call looks the same.
#define G_G_NONE(name) Getter()
#define G_G_TEXT(name) [](int) { return text_got(TEXT, [](char *b, int l) { return tk_api_syscfg_get_##name(b, l); }); }
#define G_G_TEXT1 G_G_TEXT
// The _D shapes pass the lambda's int as the accessor's last argument: 0 in most tests and 1 in
// the default-flag test.
#define G_G_TEXT_D(name) [](int d) { return text_got(TEXT, [d](char *b, int l) { return tk_api_syscfg_get_##name(b, l, d); }); }
#define G_G_NUM(name) [](int) { return num_got(tk_api_syscfg_get_##name()); }
#define G_G_NUM_D(name) [](int d) { return num_got(tk_api_syscfg_get_##name(d)); }
#define G_G_NUM64 G_G_NUM
#define G_G_ZONE G_G_NUM
#define G_G_RES G_G_NUM
#define G_G_OUT(name) [](int) { return out_got([](int *o) { return tk_api_syscfg_get_##name(o); }); }
#define G_G_OUT_Z G_G_OUT
#define G_G_OUT_D(name) [](int d) { return out_got([d](int *o) { return tk_api_syscfg_get_##name(o, d); }); }
// Object and cruise getters fill the buffer with printed JSON, so their kind is RAW and results
// are compared as JSON, not as text.
#define G_G_OBJ(name) [](int) { return text_got(RAW, [](char *b, int l) { return tk_api_syscfg_get_##name(b, l); }); }
#define G_G_CRUISE G_G_OBJ
// The PG_ shapes capture s, the loop variable of TK_SYSCFG_PAIR, and pass it first, so one macro
// serves both the master (1) and the sub (0) entry.
#define PG_G_TEXT_D(name) \
    [s](int d) { return text_got(TEXT, [s, d](char *b, int l) { return tk_api_syscfg_get_##name(s, b, l, d); }); }
#define PG_G_OUT_D(name) [s](int d) { return out_got([s, d](int *o) { return tk_api_syscfg_get_##name(s, o, d); }); }

// Setters follow the same scheme; the sample value arrives as a string and is parsed with stoi or
// stoll to fit the accessor's argument.
#define S_S_NONE(name) Setter()
#define S_S_TEXT(name) [](const std::string &v) { tk_api_syscfg_set_##name(v.c_str()); }
#define S_S_OBJ S_S_TEXT
#define S_S_CRUISE S_S_TEXT
#define S_S_LD(name) [](const std::string &v) { tk_api_syscfg_set_##name(std::stoi(v)); }
#define S_S_D6 S_S_LD
#define S_S_RES S_S_LD
#define S_S_ZONE(name) [](const std::string &v) { tk_api_syscfg_set_##name(std::stoll(v)); }
#define PS_S_TEXT(name) [s](const std::string &v) { tk_api_syscfg_set_##name(s, v.c_str()); }
#define PS_S_D6(name) [s](const std::string &v) { tk_api_syscfg_set_##name(s, std::stoi(v)); }

struct Accessor {
    Getter get;
    Setter set;
};

// Builds the code's view of the table from the X-macro file: each TK_SYSCFG_KEY row adds one entry
// under its JSON key, and each TK_SYSCFG_PAIR row adds two, key_master with s = 1 and key_sub with
// s = 0.
std::map<std::string, Accessor> code_accessors(void)
{
    std::map<std::string, Accessor> all;
// Token pasting picks the wrapper: a row whose getter column is G_NUM_D expands to
// G_G_NUM_D(name), and a setter column S_NONE to an empty Setter.
#define TK_SYSCFG_KEY(name, key, file, g, fail, size, st) all[key] = {G_##g(name), S_##st(name)};
#define TK_SYSCFG_PAIR(name, key, file, g, fail, size, st) \
    for (int s : {1, 0}) \
        all[std::string(key) + (s == 1 ? "_master" : "_sub")] = {PG_##g(name), PS_##st(name)};
#include "tk_syscfg_keys.def"
#undef TK_SYSCFG_KEY
#undef TK_SYSCFG_PAIR
    return all;
}

/* The key table as data. */

struct Row {
    std::string key, file, value, get, set;
};

// Splits one CSV line: a comma outside quotes starts a new field, a doubled quote inside quotes is
// one literal quote, and other quotes only toggle the state. For a,"b,""c""" the fields are a and
// b,"c"; out starts with one empty field, so an empty line gives one field.
std::vector<std::string> csv_fields(const std::string &line)
{
    std::vector<std::string> out(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); i++) {
        char c = line[i];
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"')
            out.back() += line[++i];
        else if (c == '"')
            quoted = !quoted;
        else if (c == ',' && !quoted)
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

// Parses the CSV once into a static vector; the header line is dropped and any line that does not
// split into exactly five fields is skipped. If the file cannot be opened the vector stays empty,
// the next call tries again, and the size check in the first test reports it.
const std::vector<Row> &table(void)
{
    static std::vector<Row> rows;
    if (rows.empty()) {
        std::ifstream in(std::string(TK_SOURCE_DIR) + "/tests/settings/settings_keys.csv");
        std::string line;
        std::getline(in, line); // header
        while (std::getline(in, line)) {
            std::vector<std::string> f = csv_fields(line);
            if (f.size() == 5)
                rows.push_back({f[0], f[1], f[2], f[3], f[4]});
        }
    }
    return rows;
}

bool has(const std::string &text, const char *word) { return text.find(word) != std::string::npos; }

// The failure value of a number getter: "number, -1", "code 4/2/1, -1", ...
long long failure_value(const std::string &get)
{
    // Takes the first ", N" followed by a comma or the end: "code 4/2/1, -1" gives -1; with no
    // match, 999 makes the comparison fail unless a getter returns exactly that.
    std::smatch m;
    std::regex re(", (-?[0-9]+)(,|$)");
    return std::regex_search(get, m, re) ? std::stoll(m[1]) : 999;
}

// The order of the checks matters: a description that holds "printed" or "out number" is RAW or
// OUT even when it starts with "text".
Kind expected_kind(const std::string &get)
{
    if (has(get, "printed"))
        return RAW;
    if (has(get, "out number"))
        return OUT;
    if (get.rfind("text", 0) == 0)
        return TEXT;
    return NUM;
}

// settings_files maps a file name of the table to its path; at throws for a name the map lacks.
std::string file_path(const Row &r) { return settings_files().at(r.file); }

// Deletes the key from its file so the next get has nothing to find.
void remove_key(const Row &r)
{
    Json j = json_file(file_path(r));
    ASSERT_TRUE(j) << r.file;
    cJSON_DeleteItemFromObjectCaseSensitive(j.get(), r.key.c_str());
    json_write(file_path(r), j.get());
}

// Raw bytes of every settings file, so a setter that changes any other file, even just its layout,
// is noticed.
std::map<std::string, std::string> snapshot(void)
{
    std::map<std::string, std::string> s;
    for (auto &f : settings_files())
        s[f.first] = tk_test_read(tk_test_root() + f.second);
    return s;
}

// What the setter is given, and what the file must then hold for the key.
struct Sample {
    std::string given, stored;
};

// Chooses a setter input from the set column; an empty stored means the file must hold given as
// JSON. n grows with each setter, so each write differs from what earlier setters left.
Sample sample_for(const Row &r, int n)
{
    if (has(r.set, "raw JSON"))
        return r.file == "rw_cruise_config" ? Sample{"[{\"x\":1,\"y\":" + std::to_string(n) + "}]", ""}
                                            : Sample{"{\"num\":1,\"list\":[{\"posx\":" + std::to_string(n) + ",\"posy\":2}]}", ""};
    if (has(r.set, "lld"))
        return {"28800000", "28800000"};
    // Code setters take a code and store its text: given "2" must leave "1280x720" in the file.
    if (has(r.set, "code"))
        return {"2", "1280x720"};
    if (has(r.set, "%"))
        return {std::to_string(100000 + n), std::to_string(100000 + n)};
    return {"text" + std::to_string(n), "text" + std::to_string(n)};
}

// Checks both directions: every CSV key has accessors matching its "-" columns, and every accessor
// of the code has a CSV row.
TEST(SettingsKeys, TableAndCodeNameTheSameAccessors)
{
    std::map<std::string, Accessor> code = code_accessors();
    std::set<std::string> csv;
    for (const Row &r : table()) {
        csv.insert(r.key);
        ASSERT_TRUE(code.count(r.key)) << r.key << " has no accessors";
        EXPECT_EQ((bool)code[r.key].get, r.get != "-") << r.key << " getter";
        EXPECT_EQ((bool)code[r.key].set, r.set != "-") << r.key << " setter";
    }
    for (auto &c : code)
        EXPECT_TRUE(csv.count(c.first)) << c.first << " is not a key of the table";
    EXPECT_GT(table().size(), 150u) << "the table file was not read";
}

// Run before any setter, so that the time-zone cache is still empty.
TEST(SettingsKeys, AMissingKeyGivesTheFailureValue)
{
    std::map<std::string, Accessor> code = code_accessors();
    for (const Row &r : table()) {
        if (r.get == "-")
            continue;
        SCOPED_TRACE(r.key + " (" + r.get + ")");
        // The key is removed first, so the getter sees a file without it, and the default flag is
        // 0.
        remove_key(r);
        Got g = code[r.key].get(0);
        ASSERT_EQ(g.kind, expected_kind(r.get));
        switch (g.kind) {
        case NUM:
            EXPECT_EQ(g.num, failure_value(r.get));
            break;
        case TEXT:
            // Text and out getters are expected to return 16 and leave the buffer or the out value
            // as they found it; raw getters return 0 and also leave the buffer alone.
            EXPECT_EQ(g.rc, 16);
            EXPECT_EQ(g.text, untouched_text);
            break;
        case RAW:
            EXPECT_EQ(g.rc, 0);
            EXPECT_EQ(g.text, untouched_text);
            break;
        case OUT:
            EXPECT_EQ(g.rc, 16);
            // The two viewer limits write 0 even then; the others leave it alone.
            EXPECT_EQ(g.num, r.key == "ro_live_max_num" || r.key == "ro_vod_max_num" ? 0 : untouched);
            break;
        }
    }
}

// For each setter, the other files are compared byte for byte before and after, the key is checked
// in its own file, and then, if there is a getter, the value is read back.
TEST(SettingsKeys, EverySetterLandsInItsFileAndReadsBack)
{
    std::map<std::string, Accessor> code = code_accessors();
    int n = 0;
    for (const Row &r : table()) {
        if (r.set == "-")
            continue;
        SCOPED_TRACE(r.key + " (" + r.set + ")");
        Sample s = sample_for(r, ++n);
        std::map<std::string, std::string> before = snapshot();
        code[r.key].set(s.given);
        std::map<std::string, std::string> after = snapshot();
        for (auto &f : settings_files())
            if (f.first != r.file) {
                EXPECT_EQ(before[f.first], after[f.first]) << "changed " << f.first;
            }
        Json j = json_file(file_path(r));
        const cJSON *item = cJSON_GetObjectItemCaseSensitive(j.get(), r.key.c_str());
        ASSERT_TRUE(item) << "not in " << r.file;
        // Raw JSON samples are compared structurally, with case-sensitive names, because the
        // file's spacing is not fixed.
        if (s.stored.empty()) {
            Json want(cJSON_Parse(s.given.c_str()));
            EXPECT_TRUE(cJSON_Compare(item, want.get(), 1));
        } else {
            ASSERT_TRUE(cJSON_IsString(item));
            EXPECT_STREQ(item->valuestring, s.stored.c_str());
        }
        if (r.get == "-")
            continue;
        Got g = code[r.key].get(0);
        // A code getter reads back the code 2, not the stored text "1280x720".
        if (g.kind == NUM && has(r.get, "code"))
            EXPECT_EQ(g.num, 2);
        else if (g.kind == NUM || g.kind == OUT)
            EXPECT_EQ(g.num, std::stoll(s.stored));
        else if (g.kind == RAW)
            EXPECT_TRUE(cJSON_Compare(Json(cJSON_Parse(g.text.c_str())).get(), item, 1)) << g.text;
        else
            EXPECT_EQ(g.text, s.stored);
    }
}

// With the flag set to 1 the getter must give the key's value from the plain default file: the one
// for rw_config for keys of that file, and the image default file for all others.
TEST(SettingsKeys, DefaultFlagReadsThePlainDefault)
{
    std::map<std::string, Accessor> code = code_accessors();
    int checked = 0;
    for (const Row &r : table()) {
        if (!has(r.get, "default flag"))
            continue;
        SCOPED_TRACE(r.key);
        std::string def = r.file == "rw_config" ? "/etc/rw_config_default.json" : "/etc/rw_img_config_default.json";
        std::string want = json_value(def, r.key);
        ASSERT_NE(want, "<missing>");
        Got g = code[r.key].get(1);
        if (g.kind == TEXT)
            EXPECT_EQ(g.text, want);
        else
            EXPECT_EQ(g.num, std::stoll(want));
        checked++;
    }
    // Guards against a table without any "default flag" getter, which would let the loop pass
    // without checking anything.
    EXPECT_GT(checked, 0);
}

// Each case writes a string value straight into the file and reads it through the getter: "1234"
// for ro_ptz_type gives -1 while "12" gives 12, resolutions map to codes, "1920*1080" gives -1,
// and "abc" for an enable flag gives 0.
TEST(SettingsKeys, EdgeCasesOfSingleAccessors)
{
    auto put = [](const char *path, const char *key, const char *value) {
        Json j = json_file(path);
        cJSON_DeleteItemFromObjectCaseSensitive(j.get(), key);
        cJSON_AddStringToObject(j.get(), key, value);
        json_write(path, j.get());
    };
    struct {
        const char *path, *key, *value;
        std::function<long long()> get;
        long long want;
    } cases[] = {
        {"/data/config/ro_config.json", "ro_ptz_type", "1234", tk_api_syscfg_get_ro_ptz_type, -1},
        {"/data/config/ro_config.json", "ro_ptz_type", "12", tk_api_syscfg_get_ro_ptz_type, 12},
        {"/data/config/user/rw_config.json", "rw_sys_resolution", "1920x1080", tk_api_syscfg_get_sys_resolution, 4},
        {"/data/config/user/rw_config.json", "rw_sys_resolution", "640x480", tk_api_syscfg_get_sys_resolution, 1},
        {"/data/config/user/rw_config.json", "rw_sys_resolution", "1920*1080", tk_api_syscfg_get_sys_resolution, -1},
        {"/data/config/user/rw_config.json", "rw_alm_enable", "abc", tk_api_syscfg_get_alm_enable, 0},
    };
    for (auto &c : cases) {
        put(c.path, c.key, c.value);
        EXPECT_EQ(c.get(), c.want) << c.key << " = " << c.value;
    }

    // A number that does not fit six characters is refused, not cut.
    tk_api_syscfg_set_img_brightness(654321);
    // Seven characters: the file must keep 654321 from the call before, not a shortened 7654321.
    tk_api_syscfg_set_img_brightness(7654321);
    EXPECT_EQ(json_value("/data/config/user/rw_img_config.json", "rw_img_brightness"), "654321");
    // -99999 fits six characters with its sign; -100000 needs seven and must be refused.
    tk_api_syscfg_set_video_fps(1, -99999);
    tk_api_syscfg_set_video_fps(1, -100000);
    EXPECT_EQ(json_value("/data/config/user/rw_img_config.json", "rw_video_fps_master"), "-99999");
}

// Every call of the registered zone hook, as index and remainder in milliseconds.
std::vector<std::array<int, 2>> zones_applied;
int zone_spy(int index, int, int remainder_ms)
{
    zones_applied.push_back({index, remainder_ms});
    return 0;
}

// Each offset in milliseconds must be stored in the file, passed once to the hook and read back;
// 19800000 is 5 h 30 min, so the part beyond whole hours, 1800000, is the remainder.
TEST(SettingsKeys, TimeZoneIsStoredCachedAndApplied)
{
    tk_api_syscfg_set_zone_register(zone_spy);
    struct {
        long long offset;
        int index, remainder;
    } cases[] = {{28800000, 9, 0}, {-18000000, 35, 0}, {19800000, 15, 1800000}, {0, 25, 0}};
    for (auto &c : cases) {
        zones_applied.clear();
        tk_api_syscfg_set_sys_time_zone(c.offset);
        EXPECT_EQ(json_value("/data/config/user/rw_config.json", "rw_sys_time_zone"), std::to_string(c.offset));
        ASSERT_EQ(zones_applied.size(), 1u);
        EXPECT_EQ(zones_applied[0][0], c.index) << c.offset;
        EXPECT_EQ(zones_applied[0][1], c.remainder) << c.offset;
        EXPECT_EQ(tk_api_syscfg_get_sys_time_zone(), c.offset);
    }
    // The cache answers from now on, whatever the file holds.
    Json j = json_file("/data/config/user/rw_config.json");
    cJSON_DeleteItemFromObjectCaseSensitive(j.get(), "rw_sys_time_zone");
    json_write("/data/config/user/rw_config.json", j.get());
    // The key is gone from the file, yet the getter still gives 0, the last value set.
    EXPECT_EQ(tk_api_syscfg_get_sys_time_zone(), 0);
    // Unregisters the spy so no later code pushes into zones_applied.
    tk_api_syscfg_set_zone_register(nullptr);
}

} // namespace
