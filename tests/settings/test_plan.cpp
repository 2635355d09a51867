// Timer files and plans: the files written for plans and strategies, plan get,
// the first start's default strategies, and the schedules a second process of the
// same root restores from the files (tk_plan_probe, a real process).
#include "settings_test_util.h"
#include "timer_view_text.h"
#include "tk_api_plan.h"
#include "tk_syscfg.h"
#include "tk_syscfg_keys.h"
#include "tk_syscfg_timer.h"
#include "tk_test_process.h"
#include "tk_test_root.h"
#include "tk_wallclock.h"
#include "tov_time.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// Seconds in a day. Pinning W + 7 * D later moves the clock exactly one week past W.
const time_t D = 86400;
const time_t S = 1623052800; // Monday 2021-06-07 08:00:00 UTC
const time_t W = S + 2 * D;  // Wednesday 16:00 in UTC+8, where these tests stand

// Guards the three vectors below. Both the registered hooks and every test that reads or clears
// the vectors take it.
std::mutex hook_lock;
// reports holds the kinds report_hook was given, and clears the kinds clear_hook was given, each
// in call order. The first start expects reports to be {5, 6, 7, 8, 9}, one for each detection
// kind.
std::vector<int> reports, clears;
// Each (begin, end) pair handed to light_hook, in call order. The night-mode test expects one pair
// per element of the IR-cut plan, disabled elements included.
std::vector<std::pair<int, int>> light_fills;

// The notify callback every plan here is set with. It does nothing and returns 0, so timers that
// fire during the tests have no effect.
int quiet(TimerNotifyInfo *info)
{
    return 0;
}

// Callback lookup handed to the plan layer. It returns quiet for every kind, so schedules the
// layer restores on its own get the same inert callback.
TimerNotifyFunc callback_of(int kind)
{
    return quiet;
}

// Records each kind whose schedule the plan layer clears. Setting an empty motion plan is expected
// to call this once, with motion's kind 5.
void clear_hook(int kind)
{
    std::lock_guard<std::mutex> guard(hook_lock);
    clears.push_back(kind);
}

void light_hook(int begin, int end)
{
    std::lock_guard<std::mutex> guard(hook_lock);
    light_fills.push_back({begin, end});
}

int report_hook(int kind)
{
    std::lock_guard<std::mutex> guard(hook_lock);
    reports.push_back(kind);
    return 0;
}

// The default root is evaluated at each call, so it follows whatever tk_test_root() returns then.
// Passing a root reads another root's files, as TimerFilesAsASecondProcessFindsThem does.
std::string timer_file(int kind, const std::string &root = tk_test_root())
{
    return root + "/data/config/user/timer_" + tov_TIMER_kind_name(kind) + ".json";
}

// What the first start left, and what a second load changed.
struct Start {
    // The engine's entries as timer_entries_text renders them, e.g. "W 5 1 0 1 0 111…".
    std::vector<std::string> entries;
    std::vector<int> reports;
    // Text of the five detection kinds' timer files, indexed by kind - TOV_TIMER_MOTION.
    std::vector<std::string> files;
};
// Both are filled once by PlanEnv before any test: first_start after the first plan load, and
// second_load after tk_api_plan_start loads again.
Start first_start, second_load;

// Reads the entries before taking hook_lock. Only the copy of reports needs the lock.
Start now_state(void)
{
    Start s;
    s.entries = timer_entries_text();
    std::lock_guard<std::mutex> guard(hook_lock);
    s.reports = reports;
    // Relies on the detection kinds running consecutively from MOTION to OD. The first test
    // expects five files, one per kind.
    for (int kind = TOV_TIMER_MOTION; kind <= TOV_TIMER_OD; kind++)
        s.files.push_back(tk_test_read(timer_file(kind)));
    return s;
}

// Fixes the wall clock the engine computes start times from. Tests pin W first because another
// test may have left the clock elsewhere.
void pin(time_t t)
{
    struct timeval tv = {t, 0};
    tk_wallclock_pin(&tv);
}

// Runs once before the first test. Hooks are registered before the settings start-up and the plan
// load, so the first load's reports reach report_hook. The zone (UTC+8, per W) and the clock are
// set before tov_TIMER_init, so the first start's entries are placed around W.
class PlanEnv : public testing::Environment {
public:
    void SetUp() override
    {
        tk_api_plan_hooks hooks = {callback_of, clear_hook, light_hook, report_hook};
        tk_api_plan_hooks_register(&hooks);
        ASSERT_EQ(tk_api_syscfg_module_init(), 0);
        tk_api_syscfg_set_sys_time_zone(28800000);
        pin(W);
        ASSERT_EQ(tov_TIMER_init(), 0);
        // The first load writes the default strategies and reports each kind. first_start
        // snapshots this state before start-up loads again.
        tk_api_plan_init();
        first_start = now_state();
        EXPECT_EQ(tk_api_plan_start(), 0);
        second_load = now_state();
    }
};
// Registering at namespace scope makes gtest run PlanEnv::SetUp before any test; gtest owns the
// environment object.
testing::Environment *const env = testing::AddGlobalTestEnvironment(new PlanEnv);

// Builds {"name": array}. If the text is not valid JSON, cJSON_Parse returns null and the set
// receives that null.
cJSON *plan_doc(const char *name, const std::string &array)
{
    return cJSON_Parse(("{\"" + std::string(name) + "\":" + array + "}").c_str());
}

// The member is the kind's plan name, or "none" for a kind without one, so such a kind still gets
// a document to refuse. It returns the layer's code: 0 when accepted, 16 for the refusals these
// tests make.
int set_plan(int kind, const std::string &array, TimerNotifyFunc cb = quiet)
{
    cJSON *doc = plan_doc(tk_api_plan_name(kind) ? tk_api_plan_name(kind) : "none", array);
    int rc = tk_api_plan_set(doc, kind, AUTO_DEFINE_NOTIFY, cb);
    cJSON_Delete(doc);
    return rc;
}

// Reads the count first, then each item by index. A failed read is recorded as an EXPECT failure
// rather than ending the test.
std::vector<tk_timer_item> items(int kind)
{
    std::vector<tk_timer_item> out;
    long count = 0;
    EXPECT_EQ(tk_api_syscfg_timer_count(tov_TIMER_kind_name(kind), &count), 0);
    for (int i = 0; i < count; i++) {
        tk_timer_item item;
        EXPECT_EQ(tk_api_syscfg_timer_get_timer_item_by_index(&item, tov_TIMER_kind_name(kind), i), 0);
        out.push_back(item);
    }
    return out;
}

// Runs tk_plan_probe as a separate process with TK_ROOT set to root. Only lines beginning with
// "entry " are kept, minus that prefix, so the result compares directly with timer_entries_text().
std::vector<std::string> probe(const std::string &root, const std::vector<std::string> &args = {})
{
    std::vector<std::string> argv = {TK_PLAN_PROBE};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    EXPECT_EQ(tk_test_run(argv, &out, {"TK_ROOT=" + root}), 0) << out;
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("entry ", 0) == 0)
            lines.push_back(line.substr(6));
    return lines;
}

// rfind(prefix, 0) == 0 is a starts-with test, so "W 9 " cannot match an entry of kind 90.
size_t count_prefix(const std::vector<std::string> &lines, const std::string &prefix)
{
    return (size_t)std::count_if(lines.begin(), lines.end(),
                                 [&](const std::string &l) { return l.rfind(prefix, 0) == 0; });
}

TEST(Plan, TheFirstStartGivesDetectionKindsTheAllHoursStrategyOnce)
{
    // A whole week of hours all on. The all-hours strategy's engine entry ends in this string.
    const std::string all_on = std::string(TOV_TIMER_WEEK_HOURS, '1');
    ASSERT_EQ(first_start.files.size(), 5u);
    for (int kind = TOV_TIMER_MOTION; kind <= TOV_TIMER_OD; kind++) {
        SCOPED_TRACE(tov_TIMER_kind_name(kind));
        Json j(cJSON_Parse(first_start.files[kind - TOV_TIMER_MOTION].c_str()));
        ASSERT_TRUE(j);
        EXPECT_EQ(cJSON_GetObjectItem(j.get(), "event_list_size")->valueint, 1);
        const cJSON *item = cJSON_GetArrayItem(cJSON_GetObjectItem(j.get(), "event_list"), 0);
        EXPECT_STREQ(cJSON_GetObjectItem(item, "str_content")->valuestring, TK_PLAN_ALL_HOURS);
        EXPECT_EQ(cJSON_GetObjectItem(item, "timer_type")->valueint, 0);
        // The argument is the kind's enable setting: only motion is on by default.
        EXPECT_EQ(cJSON_GetObjectItem(item, "enable")->valueint, kind == TOV_TIMER_MOTION ? 1 : 0);
        // For motion (kind 5, on by default) the entry is "W 5 1 0 1 0 " followed by all_on. For
        // the other kinds the fifth field is 0.
        std::string entry = "W " + std::to_string(kind) + " 1 0 " + (kind == TOV_TIMER_MOTION ? "1" : "0") +
                            " 0 " + all_on;
        EXPECT_NE(std::find(first_start.entries.begin(), first_start.entries.end(), entry),
                  first_start.entries.end());
    }
    // Exactly five entries: the detection kinds' strategies, with no other schedule at first
    // start.
    EXPECT_EQ(first_start.entries.size(), 5u);
    EXPECT_EQ(first_start.reports, (std::vector<int>{5, 6, 7, 8, 9})) << "each kind reported once";
    // Start-up calls the load again: nothing changes.
    EXPECT_EQ(second_load.entries, first_start.entries);
    EXPECT_EQ(second_load.reports, first_start.reports);
    EXPECT_EQ(second_load.files, first_start.files);
}

TEST(Plan, AOneEntryPlanItsFileItsGetAndASecondProcess)
{
    pin(W);
    // One element: 01:00 to 02:00 local time, repeating Monday and Tuesday, with DayOfWeek 1.
    ASSERT_EQ(set_plan(TOV_TIMER_ALARM, R"([{"DayOfWeek":1,"BeginTime":3600,"EndTime":7200,)"
                                        R"("RepeatDays":"mon,tue","Enable":1}])"),
              0);
    // Monday 01:00 in UTC+8 of this week is Sunday 17:00 UTC.
    const std::string expected = "{\n"
                                 "\t\"event_list_size\":\t1,\n"
                                 "\t\"event_list\":\t[{\n"
                                 "\t\t\t\"event_type\":\t\"alarm\",\n"
                                 "\t\t\t\"start_time\":\t1622998800,\n"
                                 "\t\t\t\"duration_time\":\t3600,\n"
                                 "\t\t\t\"timer_type\":\t6,\n"
                                 "\t\t\t\"timer_type_flag\":\t3,\n"
                                 "\t\t\t\"enable\":\t1,\n"
                                 "\t\t\t\"book_type\":\t0\n"
                                 "\t\t}]\n"
                                 "}";
    // The file is written formatted with a trailing NUL, as json_write does. start_time is S - 15
    // * 3600. duration_time is 7200 - 3600. timer_type_flag 3 is mon (1) | tue (2).
    EXPECT_EQ(tk_test_read(timer_file(TOV_TIMER_ALARM)), expected + '\0');

    char buf[1024];
    ASSERT_EQ(tk_api_plan_get(buf, sizeof buf, TOV_TIMER_ALARM), 0);
    Json got(cJSON_Parse(buf));
    ASSERT_EQ(cJSON_GetArraySize(got.get()), 1);
    const cJSON *e = cJSON_GetArrayItem(got.get(), 0);
    std::vector<std::string> keys;
    for (const cJSON *k = e->child; k; k = k->next)
        keys.push_back(k->string);
    // The get returns its members in this fixed order, whatever order the set used.
    EXPECT_EQ(keys, (std::vector<std::string>{"BeginTime", "EndTime", "DayOfWeek", "RepeatDays", "Enable"}));
    EXPECT_EQ(cJSON_GetObjectItem(e, "BeginTime")->valueint, 3600);
    EXPECT_EQ(cJSON_GetObjectItem(e, "EndTime")->valueint, 7200);
    EXPECT_EQ(cJSON_GetObjectItem(e, "DayOfWeek")->valueint, 1);
    // RepeatDays reads back with a trailing comma after the last day.
    EXPECT_STREQ(cJSON_GetObjectItem(e, "RepeatDays")->valuestring, "mon,tue,");
    EXPECT_EQ(cJSON_GetObjectItem(e, "Enable")->valueint, 1);

    std::vector<std::string> here = timer_entries_text();
    // The Tuesday entry starts exactly one day after Monday's: 1622998800 + 86400 = 1623085200.
    EXPECT_EQ(count_prefix(here, "D 0 4 3 1 0 1622998800 3600"), 1u) << "Monday";
    EXPECT_EQ(count_prefix(here, "D 0 4 3 1 0 1623085200 3600"), 1u) << "Tuesday";
    EXPECT_EQ(count_prefix(here, "D "), 2u);

    // Another program of the root loads the same schedules, once however often
    // start-up asks, also after a load tried before its engine started; so does
    // this one.
    EXPECT_EQ(probe(tk_test_root(), {std::to_string(W)}), here);
    // Three loads, and below, one load after two tried before the engine starts. Both must give
    // the same entries as one load.
    EXPECT_EQ(probe(tk_test_root(), {std::to_string(W), "3"}), here);
    EXPECT_EQ(probe(tk_test_root(), {std::to_string(W), "1", "2"}), here);
    // A further load in this process also leaves the entries unchanged.
    tk_api_plan_init();
    EXPECT_EQ(timer_entries_text(), here);
}

TEST(Plan, PlanArraysAndTheirElements)
{
    pin(W);
    // As many elements as the schedule keeps (one more is refused).
    std::string fifteen = "[";
    for (int i = 0; i < 15; i++)
        fifteen += std::string(i ? "," : "") + R"({"BeginTime":)" + std::to_string(i * 60) +
                   R"(,"EndTime":7200,"RepeatDays":"sun","Enable":1})";
    fifteen += "]";
    struct Row {
        std::string array;
        // Each day sets one bit, as these rows show: mon 1, tue 2, wed 4, fri 16, sun 64. So
        // "mon,wed,sun" gives 1 + 4 + 64 = 0x45.
        std::vector<int> flags; // of the items, in order
    } rows[] = {
        {fifteen, std::vector<int>(15, 64)},
        {R"([{"BeginTime":0,"EndTime":60,"RepeatDays":"mon,wed,sun","Enable":1}])", {0x45}},
        {R"([{"BeginTime":0,"EndTime":60,"RepeatDays":"mon,tue,","Enable":1,"DayOfWeek":1}])", {0x03}},
        {R"([{"BeginTime":0,"EndTime":60,"RepeatDays":"","Enable":1}])", {0}},
        {"[]", {}},
    };
    // Each set replaces the kind's items whole; "[]" leaves none.
    for (const Row &r : rows) {
        ASSERT_EQ(set_plan(TOV_TIMER_CRUISE, r.array), 0) << r.array;
        std::vector<int> flags;
        for (const tk_timer_item &i : items(TOV_TIMER_CRUISE))
            flags.push_back(i.timer_type_flag);
        EXPECT_EQ(flags, r.flags) << r.array;
    }
    // A field an element leaves out keeps the element before's value; an end
    // before the begin runs overnight.
    ASSERT_EQ(set_plan(TOV_TIMER_CRUISE, R"([{"BeginTime":100,"EndTime":200,"RepeatDays":"fri","Enable":1},)"
                                         R"({"BeginTime":300}])"),
              0);
    // The second element takes EndTime 200, fri and Enable 1 from the first. Its begin, 300, is
    // after 200, so it runs overnight: 86400 - 300 + 200 = 86400 - 100 seconds.
    std::vector<tk_timer_item> got = items(TOV_TIMER_CRUISE);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].duration_time, 86400u - 100);
    EXPECT_EQ(got[1].timer_type_flag, 16);
    EXPECT_EQ(got[1].enable, 1);

    // Refusals keep the schedules: a kind without plan, no callback, no array.
    TimerRequest reboot = {TOV_TIMER_REBOOT, EVERYDAY_NOTIFY, 0, 1, 0};
    ASSERT_EQ(tov_TIMER_config_add_event(S, 10, &reboot, quiet), 0);
    EXPECT_EQ(set_plan(TOV_TIMER_REBOOT, "[]"), 16);
    EXPECT_EQ(items(TOV_TIMER_REBOOT).size(), 1u);
    EXPECT_EQ(set_plan(TOV_TIMER_CRUISE, "[]", nullptr), 16);
    // The member name does not match cruise's plan name, so the document has no array to read.
    cJSON *other = plan_doc("ShutdownPlan", "[]");
    EXPECT_EQ(tk_api_plan_set(other, TOV_TIMER_CRUISE, AUTO_DEFINE_NOTIFY, quiet), 16);
    cJSON_Delete(other);
    EXPECT_EQ(items(TOV_TIMER_CRUISE).size(), 2u);
    // Removes the reboot timer so later tests see only the kinds they set.
    tov_TIMER_del_kind(TOV_TIMER_REBOOT);
}

// A set that is refused changes nothing, neither the timer file nor the engine:
// the new schedule is checked whole before the old one goes. Hostile times are
// refused before any arithmetic on them.
TEST(Plan, RefusedSetsChangeNothing)
{
    pin(W);
    // A known cruise plan and night plan (22:00 to 06:00) are set first, so any row that wrote or
    // cleared a schedule would show in the comparison.
    ASSERT_EQ(set_plan(TOV_TIMER_CRUISE, R"([{"BeginTime":3600,"EndTime":7200,"RepeatDays":"mon","Enable":1}])"), 0);
    ASSERT_EQ(tk_api_plan_set_sysset(1, 79200, 21600), 0);
    // Only six days, one short of a week.
    const char six_pairs[] = "0:1,1:2,2:4,3:8,4:16,5:32";
    std::string too_long; // seven good pairs, longer than a timer file keeps
    for (int day = 0; day < 7; day++)
        too_long += std::string(day ? "," : "") + std::to_string(day) + ":0000000000000001";
    const std::string good = R"({"BeginTime":60,"EndTime":120,"RepeatDays":"tue","Enable":1})";
    // One more element than a schedule keeps.
    std::string sixteen = "[" + good;
    for (int i = 1; i < 16; i++)
        sixteen += "," + good;
    sixteen += "]";
    // Each helper returns a deferred call, so every row's set runs only after the loop has
    // captured that row's file and entries.
    auto strategy = [](const std::string &text, TimerNotifyFunc cb = quiet) {
        return [text, cb] { return tk_api_sysset_set_time_strategy(text.c_str(), TOV_TIMER_OD, 1, cb); };
    };
    auto cruise = [](const std::string &array, TimerNotifyFunc cb = quiet) {
        return [array, cb] { return set_plan(TOV_TIMER_CRUISE, array, cb); };
    };
    auto night = [](int begin, int end) { return [begin, end] { return tk_api_plan_set_sysset(1, begin, end); }; };
    struct Row {
        const char *what;
        int kind;
        std::function<int()> set;
    } rows[] = {
        {"strategy of six pairs", TOV_TIMER_OD, strategy(six_pairs)},
        {"strategy that is no number", TOV_TIMER_OD, strategy("x")},
        {"strategy longer than the file keeps", TOV_TIMER_OD, strategy(too_long)},
        {"strategy without callback", TOV_TIMER_OD, strategy(TK_PLAN_ALL_HOURS, nullptr)},
        {"plan without array", TOV_TIMER_CRUISE,
         [] {
             cJSON *doc = plan_doc("ShutdownPlan", "[]");
             int rc = tk_api_plan_set(doc, TOV_TIMER_CRUISE, AUTO_DEFINE_NOTIFY, quiet);
             cJSON_Delete(doc);
             return rc;
         }},
        {"plan without callback", TOV_TIMER_CRUISE, cruise("[" + good + "]", nullptr)},
        {"plan element that is no object", TOV_TIMER_CRUISE, cruise("[" + good + ",1]")},
        {"plan begin before the day", TOV_TIMER_CRUISE, cruise(R"([{"BeginTime":-1,"EndTime":60}])")},
        {"plan begin past the day", TOV_TIMER_CRUISE, cruise("[" + good + R"(,{"BeginTime":86400}])")},
        {"plan end past the next day", TOV_TIMER_CRUISE, cruise(R"([{"BeginTime":0,"EndTime":172800}])")},
        {"plan begin of text", TOV_TIMER_CRUISE, cruise(R"([{"BeginTime":"3600","EndTime":7200}])")},
        {"plan begin of the int range", TOV_TIMER_CRUISE,
         cruise(R"([{"BeginTime":-2147483648,"EndTime":2147483647}])")},
        {"plan times of 1e300", TOV_TIMER_CRUISE, cruise(R"([{"BeginTime":1e300,"EndTime":-1e300}])")},
        {"plan begin that is no whole second", TOV_TIMER_CRUISE, cruise(R"([{"BeginTime":0.5,"EndTime":60}])")},
        {"plan of more elements than the schedule keeps", TOV_TIMER_CRUISE, cruise(sixteen)},
        {"plan day the camera does not know", TOV_TIMER_CRUISE, cruise(R"([{"EndTime":60,"RepeatDays":"mon,xyz"}])")},
        {"plan day of one letter", TOV_TIMER_CRUISE, cruise(R"([{"EndTime":60,"RepeatDays":"m"}])")},
        {"plan day named twice", TOV_TIMER_CRUISE, cruise(R"([{"EndTime":60,"RepeatDays":"mon,tue,mon"}])")},
        {"plan days with an empty name", TOV_TIMER_CRUISE, cruise(R"([{"EndTime":60,"RepeatDays":"mon,,tue"}])")},
        {"plan days that are no text", TOV_TIMER_CRUISE, cruise(R"([{"EndTime":60,"RepeatDays":1}])")},
        {"plan enable other than 0 or 1", TOV_TIMER_CRUISE, cruise(R"([{"EndTime":60,"Enable":3}])")},
        {"plan day of the week past 7", TOV_TIMER_CRUISE, cruise(R"([{"EndTime":60,"DayOfWeek":8}])")},
        {"plan member a plan does not have", TOV_TIMER_CRUISE, cruise(R"([{"EndTime":60,"Month":1}])")},
        {"plan member named twice", TOV_TIMER_CRUISE,
         cruise(R"([{"BeginTime":60,"EndTime":120,"RepeatDays":"tue","Enable":1,"BeginTime":99999}])")},
        {"night plan past the next day", TOV_TIMER_IRCUT, night(0, 172800)},
        {"night plan of the int range", TOV_TIMER_IRCUT, night(INT_MIN, INT_MAX)},
        {"night plan of a hostile fill-light request", TOV_TIMER_IRCUT, night(-1, INT_MAX)},
    };
    // For every row: snapshot the kind's file and all engine entries, expect the refusal code 16,
    // then expect both snapshots unchanged.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::string file = tk_test_read(timer_file(r.kind));
        std::vector<std::string> entries = timer_entries_text();
        EXPECT_EQ(r.set(), 16);
        EXPECT_EQ(tk_test_read(timer_file(r.kind)), file);
        EXPECT_EQ(timer_entries_text(), entries);
    }
    // Clears both kinds so the tests after this one start from an empty schedule.
    tov_TIMER_del_kind(TOV_TIMER_CRUISE);
    tov_TIMER_del_kind(TOV_TIMER_IRCUT);
}

// A plan is held when the kind's entries are its periods as they read back, a
// week later too (when a set would place them in that week instead); any other
// period, day, switch or element count is not.
TEST(Plan, APlanReadBackIsHeld)
{
    pin(W);
    // Two elements: a Monday and Tuesday hour, and a disabled Sunday overnight period from 22:00
    // to 06:00.
    const std::string plan = R"([{"BeginTime":3600,"EndTime":7200,"RepeatDays":"mon,tue","Enable":1},)"
                             R"({"BeginTime":79200,"EndTime":21600,"RepeatDays":"sun","Enable":0}])";
    ASSERT_EQ(set_plan(TOV_TIMER_SHUTDOWN, plan), 0);
    // Zero-initialised so that if the get writes nothing, the held check below parses an empty
    // array.
    char read_back[2048] = "";
    ASSERT_EQ(tk_api_plan_get(read_back, sizeof read_back, TOV_TIMER_SHUTDOWN), 0);
    // A week later, a fresh set would place its periods in that week. The held check must still
    // match the stored entries.
    pin(W + 7 * D);
    auto held = [](const std::string &array, int notify_type = AUTO_DEFINE_NOTIFY) {
        Json doc(plan_doc("ShutdownPlan", array));
        return tk_api_plan_held(doc.get(), TOV_TIMER_SHUTDOWN, notify_type);
    };
    EXPECT_EQ(held(read_back), 1) << read_back;
    EXPECT_EQ(held(plan), 1);
    const std::string second = R"({"BeginTime":79200,"EndTime":21600,"RepeatDays":"sun","Enable":0})";
    // Each row differs from plan in one thing: begin, end, days, enable, element count, notify
    // type, or an extra member.
    const struct {
        std::string array;
        int notify_type;
    } not_held[] = {
        {R"([{"BeginTime":3601,"EndTime":7200,"RepeatDays":"mon,tue","Enable":1},)" + second + "]", AUTO_DEFINE_NOTIFY},
        {R"([{"BeginTime":3600,"EndTime":7201,"RepeatDays":"mon,tue","Enable":1},)" + second + "]", AUTO_DEFINE_NOTIFY},
        {R"([{"BeginTime":3600,"EndTime":7200,"RepeatDays":"mon","Enable":1},)" + second + "]", AUTO_DEFINE_NOTIFY},
        {R"([{"BeginTime":3600,"EndTime":7200,"RepeatDays":"mon,tue","Enable":0},)" + second + "]", AUTO_DEFINE_NOTIFY},
        {"[" + second + "]", AUTO_DEFINE_NOTIFY},
        {"[]", AUTO_DEFINE_NOTIFY},
        {plan, EVERYDAY_NOTIFY},
        {R"([{"BeginTime":3600,"EndTime":7200,"RepeatDays":"mon,tue","Enable":1,"Month":1},)" + second + "]",
         AUTO_DEFINE_NOTIFY},
    };
    for (const auto &n : not_held)
        EXPECT_EQ(held(n.array, n.notify_type), 0) << n.array;
    tov_TIMER_del_kind(TOV_TIMER_SHUTDOWN);
    // With no entries left for the kind, only an empty plan matches.
    EXPECT_EQ(held("[]"), 1) << "no entries hold the empty plan";
    // Restores the clock for the tests that follow.
    pin(W);
}

TEST(Plan, NightModePlansAndTheServicesTheyTell)
{
    pin(W);
    {
        // Emptied so that the expectations below see only this test's hook calls.
        std::lock_guard<std::mutex> guard(hook_lock);
        light_fills.clear();
        clears.clear();
    }
    ASSERT_EQ(set_plan(TOV_TIMER_IRCUT, R"([{"BeginTime":64800,"EndTime":21600,"RepeatDays":"mon","Enable":1},)"
                                        R"({"BeginTime":3600,"EndTime":7200,"RepeatDays":"tue","Enable":0}])"),
              0);
    ASSERT_EQ(set_plan(TOV_TIMER_MOTION, "[]"), 0);
    {
        std::lock_guard<std::mutex> guard(hook_lock);
        // Both elements reach light_hook as (begin, end), in order, the disabled one included.
        EXPECT_EQ(light_fills, (std::vector<std::pair<int, int>>{{64800, 21600}, {3600, 7200}}));
        EXPECT_EQ(clears, (std::vector<int>{5}));
    }
    // The local services' night mode: every day, replacing the cloud's plan.
    ASSERT_EQ(tk_api_plan_set_sysset(1, 79200, 21600), 0);
    std::vector<tk_timer_item> got = items(TOV_TIMER_IRCUT);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].timer_type, AUTO_DEFINE_NOTIFY);
    EXPECT_EQ(got[0].timer_type_flag, 127);
    EXPECT_EQ(got[0].duration_time, 28800u);
    EXPECT_EQ(count_prefix(timer_entries_text(), "D 2 4 127 1 0 "), 7u);
    tov_TIMER_del_kind(TOV_TIMER_IRCUT);
    // Puts motion back to the enabled all-hours strategy of the first start.
    tk_api_sysset_set_time_strategy(TK_PLAN_ALL_HOURS, TOV_TIMER_MOTION, 1, quiet);
}

TEST(Plan, StrategiesOfTheDetectionKinds)
{
    // Seven day:mask pairs. Day 6's mask is above INT_MAX and must read back unchanged.
    const char text[] = "0:1,1:2,2:4,3:8,4:16,5:32,6:2164260863";
    ASSERT_EQ(tk_api_sysset_set_time_strategy(text, TOV_TIMER_OD, 1, quiet), 0);
    char buf[128] = "untouched";
    ASSERT_EQ(tk_api_sysset_get_time_strategy(buf, sizeof buf, TOV_TIMER_OD), 0);
    EXPECT_STREQ(buf, text);
    // Too small for the text. The get still returns 0 and leaves the buffer as it was.
    char small[8] = "keep";
    EXPECT_EQ(tk_api_sysset_get_time_strategy(small, sizeof small, TOV_TIMER_OD), 0);
    EXPECT_STREQ(small, "keep");
    EXPECT_EQ(count_prefix(timer_entries_text(), "W 9 "), 1u);

    // A strategy for the shutdown kind is refused, as is one of only two days below.
    EXPECT_EQ(tk_api_sysset_set_time_strategy(text, TOV_TIMER_SHUTDOWN, 1, quiet), 16);
    EXPECT_EQ(tk_api_sysset_set_time_strategy("0:1,1:2", TOV_TIMER_OD, 1, quiet), 16);
    ASSERT_EQ(items(TOV_TIMER_OD).size(), 1u);
    EXPECT_STREQ(items(TOV_TIMER_OD)[0].str_content, text) << "a refused strategy keeps the stored one";

    // A set without a strategy keeps the stored one, which follows the new switch.
    for (int enable : {0, 1}) {
        // enable 0 passes an empty text and enable 1 passes null; both mean no strategy.
        ASSERT_EQ(tk_api_sysset_set_time_strategy(enable ? nullptr : "", TOV_TIMER_OD, enable, quiet), 0);
        std::vector<tk_timer_item> got = items(TOV_TIMER_OD);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_STREQ(got[0].str_content, text);
        EXPECT_EQ(got[0].enable, enable);
        EXPECT_EQ(count_prefix(timer_entries_text(), "W 9 1 0 " + std::to_string(enable) + " "), 1u);
    }
    // A plan of periods stays as it is.
    ASSERT_EQ(set_plan(TOV_TIMER_OD, R"([{"BeginTime":0,"EndTime":60,"RepeatDays":"mon","Enable":1}])"), 0);
    std::vector<std::string> periods = timer_entries_text();
    ASSERT_EQ(tk_api_sysset_set_time_strategy("", TOV_TIMER_OD, 0, quiet), 0);
    EXPECT_EQ(timer_entries_text(), periods);
    ASSERT_EQ(items(TOV_TIMER_OD).size(), 1u);
    EXPECT_EQ(items(TOV_TIMER_OD)[0].enable, 1);
    strcpy(buf, "untouched");
    EXPECT_EQ(tk_api_sysset_get_time_strategy(buf, sizeof buf, TOV_TIMER_OD), 0);
    EXPECT_STREQ(buf, "") << "periods: an empty text";
    tov_TIMER_del_kind(TOV_TIMER_OD);
    strcpy(buf, "untouched");
    EXPECT_EQ(tk_api_sysset_get_time_strategy(buf, sizeof buf, TOV_TIMER_OD), 0);
    EXPECT_STREQ(buf, "untouched") << "no schedule: the buffer stays";
    // Restores OD's disabled all-hours strategy, as at first start.
    ASSERT_EQ(tk_api_sysset_set_time_strategy(TK_PLAN_ALL_HOURS, TOV_TIMER_OD, 0, quiet), 0);
}

// A strategy stored before sets were checked, or by hand, loads as the engine
// reads it (by place). A set without a strategy stores it again in that form,
// the days 0..6 in order with the same masks, and the get shows it so; one the
// engine does not read refuses the set and stays. A strategy sent is checked
// as before.
TEST(Plan, AStoredStrategyIsStoredAgainAsTheEngineReadsIt)
{
    // Writes a single OD item straight into the store, bypassing the set's checks, as a file
    // written by hand would.
    auto store = [](const char *text) {
        tk_timer_item item = {};
        snprintf(item.event_type, sizeof item.event_type, "od");
        item.enable = 1;
        snprintf(item.str_content, sizeof item.str_content, "%s", text);
        ASSERT_EQ(tk_api_syscfg_timer_replace("od", &item, 1), 0);
    };
    const struct {
        const char *stored, *as_read;
    } rows[] = {
        {"6:0,5:0,4:0,3:0,2:0,1:0,0:3", "0:0,1:0,2:0,3:0,4:0,5:0,6:3"},
        {"6:2164260863,5:1,4:2,3:4,2:8,1:16,0:32", "0:2164260863,1:1,2:2,3:4,4:8,5:16,6:32"},
        {"0:1,1:1,2:1,3:1,4:1,5:1,6:1,0:1", "0:1,1:1,2:1,3:1,4:1,5:1,6:1"},
        {"0:1,1:1,2:1,3:1,4:1,5:1,6:1xyz", "0:1,1:1,2:1,3:1,4:1,5:1,6:1"},
        {"0:1,1:1,2:1,3:1,4:1,5:1,6:+5", "0:1,1:1,2:1,3:1,4:1,5:1,6:5"},
        {"0:1,1:2", nullptr},
        {"x", nullptr},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.stored);
        store(r.stored);
        ASSERT_STREQ(items(TOV_TIMER_OD)[0].str_content, r.stored);
        char buf[128] = "untouched";
        EXPECT_EQ(tk_api_sysset_get_time_strategy(buf, sizeof buf, TOV_TIMER_OD), r.as_read ? 0 : 16);
        EXPECT_STREQ(buf, r.as_read ? r.as_read : "");
        const std::string file = tk_test_read(timer_file(TOV_TIMER_OD));
        const std::vector<std::string> entries = timer_entries_text();
        // Both an empty text and null mean no strategy.
        for (const char *none : {"", static_cast<const char *>(nullptr)}) {
            EXPECT_EQ(tk_api_sysset_set_time_strategy(none, TOV_TIMER_OD, 0, quiet), r.as_read ? 0 : 16);
            std::vector<tk_timer_item> got = items(TOV_TIMER_OD);
            ASSERT_EQ(got.size(), 1u);
            if (!r.as_read) {
                EXPECT_STREQ(got[0].str_content, r.stored);
                EXPECT_EQ(tk_test_read(timer_file(TOV_TIMER_OD)), file);
                EXPECT_EQ(timer_entries_text(), entries);
                continue;
            }
            EXPECT_STREQ(got[0].str_content, r.as_read);
            EXPECT_EQ(got[0].enable, 0);
            EXPECT_NE(tk_test_read(timer_file(TOV_TIMER_OD)).find(std::string("\"") + r.as_read + "\""),
                      std::string::npos);
            // The expected entry's hours are computed from the stored text, to show that the
            // engine reads it as the stored form rewritten.
            uint8_t hours[TOV_TIMER_WEEK_HOURS];
            ASSERT_EQ(tov_TIMER_strategy_hours(r.stored, hours), 0);
            std::string on;
            for (uint8_t h : hours)
                on += h ? '1' : '0';
            EXPECT_EQ(count_prefix(timer_entries_text(), "W 9 1 0 0 0 " + on), 1u) << "the stored text's hours";
        }
        // Sent, the stored text is a plan a set refuses.
        if (r.as_read && strcmp(r.stored, r.as_read) != 0) {
            const std::string file = tk_test_read(timer_file(TOV_TIMER_OD));
            EXPECT_EQ(tk_api_sysset_set_time_strategy(r.stored, TOV_TIMER_OD, 1, quiet), 16);
            EXPECT_EQ(tk_test_read(timer_file(TOV_TIMER_OD)), file);
        }
    }
    ASSERT_EQ(tk_api_sysset_set_time_strategy(TK_PLAN_ALL_HOURS, TOV_TIMER_OD, 0, quiet), 0);
}

TEST(Plan, StrategiesSetFromManyThreadsLeaveOneEntryPerKind)
{
    std::vector<std::thread> threads;
    // 8 threads, 10 sets each. The kind rotates through the five detection kinds by (t + i) % 5,
    // and every text is distinct, so a torn update would leave two entries or a file that
    // disagrees with the list.
    for (int t = 0; t < 8; t++)
        threads.emplace_back([t] {
            for (int i = 0; i < 10; i++) {
                int kind = TOV_TIMER_MOTION + (t + i) % 5;
                std::string text = "0:" + std::to_string(t) + ",1:0,2:0,3:0,4:0,5:0,6:" + std::to_string(i);
                tk_api_sysset_set_time_strategy(text.c_str(), kind, 1, quiet);
            }
        });
    for (std::thread &t : threads)
        t.join();
    std::vector<std::string> entries = timer_entries_text();
    for (int kind = TOV_TIMER_MOTION; kind <= TOV_TIMER_OD; kind++) {
        EXPECT_EQ(count_prefix(entries, "W " + std::to_string(kind) + " "), 1u) << kind;
        std::vector<tk_timer_item> got = items(kind);
        ASSERT_EQ(got.size(), 1u) << kind;
        Json j = json_file("/data/config/user/timer_" + std::string(tov_TIMER_kind_name(kind)) + ".json");
        ASSERT_TRUE(j) << kind;
        EXPECT_STREQ(cJSON_GetObjectItem(cJSON_GetArrayItem(cJSON_GetObjectItem(j.get(), "event_list"), 0),
                                         "str_content")
                         ->valuestring,
                     got[0].str_content)
            << "the file holds what the list holds";
    }
    // Restores the first start's strategies: motion enabled, the other kinds disabled.
    for (int kind = TOV_TIMER_MOTION; kind <= TOV_TIMER_OD; kind++)
        tk_api_sysset_set_time_strategy(TK_PLAN_ALL_HOURS, kind, kind == TOV_TIMER_MOTION, quiet);
}

TEST(Plan, TimerFilesAsASecondProcessFindsThem)
{
    // A separate root, so the hand-written files below do not touch this process's schedules.
    std::string root = tk_test_make_root("files");
    // A camera that ran before left these files.
    tk_test_write(root + "/data/config/user/rw_config.json", tk_test_read(tk_test_root() + "/data/config/user/rw_config.json"));
    auto item = [](const char *type, long long start, int timer_type, const char *strategy) {
        std::string s = std::string(R"({"event_type":")") + type + R"(","start_time":)" + std::to_string(start) +
                        R"(,"duration_time":60,"timer_type":)" + std::to_string(timer_type) +
                        R"(,"timer_type_flag":0,"enable":1,"book_type":0)";
        if (strategy)
            s += std::string(R"(,"str_content":")") + strategy + "\"";
        return s + "}";
    };
    // The files below are each loaded or rejected on their own. The alarm file has no list, cruise
    // has no size, IR-cut is cut off mid-text, and reboot has an unknown event type; want holds no
    // entry for any of these. The shutdown file, which ends in a NUL, still loads.
    tk_test_write(timer_file(TOV_TIMER_ALARM, root), R"({"event_list_size": 0})");
    tk_test_write(timer_file(TOV_TIMER_CRUISE, root), "{\"event_list\":[" + item("cruise", S, 3, nullptr) + "]}");
    tk_test_write(timer_file(TOV_TIMER_IRCUT, root), "{\"event_list_size\": 1, \"event_list\": [");
    tk_test_write(timer_file(TOV_TIMER_SHUTDOWN, root),
                  "{\"event_list_size\":1,\"event_list\":[" + item("shutdown", S + 3600, 3, nullptr) + "]}" +
                      std::string(1, '\0'));
    tk_test_write(timer_file(TOV_TIMER_REBOOT, root),
                  "{\"event_list_size\":1,\"event_list\":[" + item("nonsense", S, 3, nullptr) + "]}");
    tk_test_write(timer_file(TOV_TIMER_MOTION, root),
                  "{\"event_list_size\":1,\"event_list\":[" + item("motion", 0, 0, "0:1,1:0,2:0,3:0,4:0,5:0,6:0") +
                      "]}");
    std::vector<std::string> got = probe(root, {std::to_string(W)});
    // The motion strategy's only hour, day 0 hour 0, shows at position 6 * 24 of the week's hour
    // string.
    std::vector<std::string> want = {
        "D 3 3 0 1 0 " + std::to_string(S + 3600) + " 60", // moved to this week: the same day
        "W 5 1 0 1 0 " + std::string(6 * 24, '0') + "1" + std::string(23, '0'),
    };
    // Kinds without a readable file get the first start's default: all hours, disabled.
    for (int kind = TOV_TIMER_PD_FD; kind <= TOV_TIMER_OD; kind++)
        want.push_back("W " + std::to_string(kind) + " 1 0 0 0 " + std::string(TOV_TIMER_WEEK_HOURS, '1'));
    EXPECT_EQ(got, want);
}

} // namespace
