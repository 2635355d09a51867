// Pieces the JCP detection commands share: sensitivity levels, the weekly
// schedule texts, the cell grid and its stored form, reports and the
// alarm-option reply.
#include "tk_jcp_internal.h"

#include "tk_api_ai_cells.h"
#include "tk_api_plan.h"
#include "tk_api_ai_setting.h"
#include "tk_conv.h"
#include "tk_log.h"
#include "tk_os.h"

#include <cstring>

namespace {

// The grid text has 18 rows of 22 cell characters each.
const int kRows = 18, kCols = 22;

struct level_table {
    int level3, level2; // lowest value of levels 3 and 2
};
// tk_jcp_level picks one entry by its table argument, which must be 0..2. The three tables differ
// only by one point at the level bounds.
const level_table kLevels[] = {{71, 31}, {70, 31}, {70, 30}};

} // namespace

// For example, table 0 maps 71 to level 3, 70 to 2 and 30 to 1, while table 1 maps 70 to 3. A
// value outside 0..100 gives -1.
int tk_jcp_level(int table, int value)
{
    if (value < 0 || value > 100)
        return -1;
    const level_table &t = kLevels[table];
    return value >= t.level3 ? 3 : value >= t.level2 ? 2 : 1;
}

std::string tk_jcp_strategy_clean(const std::string &value, bool all_off_is_all_day)
{
    std::string s = tk_jcp_cut(value, "; ");
    // One trailing comma is dropped, as the lists print each plan followed by ",;".
    if (!s.empty() && s.back() == ',')
        s.pop_back();
    // Only with all_off_is_all_day does a plan with every day at 0 become all hours.
    if (all_off_is_all_day && s == "0:0,1:0,2:0,3:0,4:0,5:0,6:0")
        s = TK_PLAN_ALL_HOURS;
    return s;
}

std::string tk_jcp_strategy_get(int kind)
{
    char buf[256] = "";
    tk_api_sysset_get_time_strategy(buf, sizeof buf, kind);
    // The buffer starts zeroed and its last byte is forced to NUL, so the result is a terminated
    // text of at most 255 characters whatever the getter writes.
    buf[sizeof buf - 1] = '\0';
    return buf;
}

bool tk_jcp_strategy_ok(const std::string &strategy)
{
    // An empty plan passes; callers replace it with the stored plan.
    return strategy.empty() || tov_TIMER_strategy_check(strategy.c_str()) == 0;
}

bool tk_jcp_strategy_opt(tk_jcp_opts &o, const char *name, bool all_off_is_all_day, std::string *plan)
{
    std::string v;
    // The whole value: one cut to a buffer's size could be another plan.
    if (!tk_jcp_opt(o.text, name, &v, o.text.size() + 1, o.from))
        return false;
    // The cut is at ",;", the terminator the lists print after a plan. An absent option returns
    // false, and a bad plan fails o.
    size_t end = v.find(",;");
    *plan = tk_jcp_strategy_clean(end == std::string::npos ? v : v.substr(0, end), all_off_is_all_day);
    return tk_jcp_check(o, tk_jcp_strategy_ok(*plan), "timestrategy");
}

bool tk_jcp_strategy_set(const std::string &strategy, int kind, int enable)
{
    if (tk_api_sysset_set_time_strategy(strategy.c_str(), kind, enable, tk_jcp_hooks_get().alarm_timer_start) == 0)
        return true;
    // The error is logged here, and the caller then refuses the set.
    tk_log_error("jcp: schedule of kind %d not set, the set is refused", kind);
    return false;
}

bool tk_jcp_detector_held(const char *what, int ret, int enable)
{
    // Switched off, the detector stores the record, pauses and answers 16.
    if (ret == 0 || enable == 0)
        return true;
    tk_log_error("jcp: %s failed (%d)", what, ret);
    return false;
}

std::string tk_jcp_grid_from_cells(const char *cells)
{
    char mask[TK_AI_CELL_COUNT + 1];
    tk_api_ai_cells_decode(cells, mask);
    std::string grid;
    for (int r = 0; r < kRows; r++) {
        if (r)
            grid += ',';
        // Rows are copied 22 cells at a time from the decoded mask and joined by commas.
        grid.append(mask + r * kCols, kCols);
    }
    return grid;
}

bool tk_jcp_grid_to_cells(const std::string &grid, char *cells, size_t cap)
{
    return tk_api_ai_cells_encode(grid.c_str(), cells, (int)cap) == 0;
}

void tk_jcp_report_detect(int kind)
{
    if (tk_jcp_hooks_get().report_detect(kind) != 0)
        tk_log_error("jcp: report of detection kind %d failed", kind);
}

// Every alarm option except interval and sounden is answered as 0.
void tk_jcp_alarm_option_reply(tk_jcp_reply *out, int interval, int sounden)
{
    tk_jcp_reply_printf(out,
                        "[Success]interval=%d;acen=0;ao0en=0;ao1en=0;emailen=0;recorden=0;ftpen=0;sounden=%d;"
                        "soundsel=0;captureen=0;preset=0;\r\n",
                        interval, sounden);
}

bool tk_jcp_alarm_options(tk_jcp_opts &o, bool fixed_interval, int *sounden)
{
    static const char *const kFixed[] = {"-acen ",    "-ao0en ",    "-ao1en ",     "-emailen ", "-recorden ",
                                         "-ftpen ",   "-soundsel ", "-captureen ", "-preset "};
    // Options the device does not support are pinned to 0, and the interval to 5 when
    // fixed_interval is set.
    for (const char *name : kFixed)
        tk_jcp_fixed(o, name, 0);
    if (fixed_interval)
        tk_jcp_fixed(o, "-interval ", 5);
    std::string v;
    // Without -sounden the result is false. A value other than 0 or 1 fails o.
    if (!tk_jcp_opt(o.text, "-sounden ", &v, o.text.size() + 1, o.from))
        return false;
    long long n = 0;
    if (!tk_jcp_check(o, tk_conv_whole_text(tk_jcp_cut(v, "; ").c_str(), 0, 1, &n), "sounden"))
        return false;
    *sounden = (int)n;
    return true;
}

bool tk_jcp_ai_fits(tk_jcp_opts &o, int range, int value, const char *name)
{
    // tk_api_ai_value_fits returns nonzero when the value is within range.
    return tk_jcp_check(o, tk_api_ai_value_fits(range, value, name) != 0, name);
}
