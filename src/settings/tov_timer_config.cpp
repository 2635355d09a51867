// The engine's side of the timer files: the kinds' names, saving requests and
// strategies as items, reading them back, and loading every file into the engine.
#include "tov_timer.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_syscfg_timer.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Indexed by kind, so the order must match the TOV_TIMER_* values: tov_TIMER_kind_name and
// tov_TIMER_kind_from_name both map by place, for example kind 5 to "motion".
const char *const kind_names[TOV_TIMER_KINDS] = {"alarm", "cruise", "ircut",   "shutdown", "reboot", "motion",
                                                  "pd_fd", "vg_line", "vg_rect", "od",       "sound"};

// Builds one timer file item from a request. The request's argument goes into enable and book into
// book_type, and the readers below map them back by the same fields. Dated items get an empty
// strategy; snprintf cuts the kind name and the strategy to their fields.
tk_timer_item item_of(const TimerRequest *request, uint64_t start, uint64_t duration, const char *strategy)
{
    tk_timer_item item = {};
    snprintf(item.event_type, sizeof item.event_type, "%s", tov_TIMER_kind_name(request->kind));
    item.start_time = start;
    item.duration_time = duration;
    item.timer_type = request->notify_type;
    item.timer_type_flag = request->week_flags;
    item.book_type = request->book;
    item.enable = request->argument;
    snprintf(item.str_content, sizeof item.str_content, "%s", strategy);
    return item;
}

// Writes nothing for a NULL request or a kind with no name. Otherwise it adds exactly one item to
// the file named by the item's event_type.
int store(const TimerRequest *request, const tk_timer_item &item)
{
    if (!request || !tov_TIMER_kind_name(request->kind))
        return TK_ERR_FAIL;
    return tk_api_syscfg_timer_add_item(item.event_type, &item, 1) == 0 ? 0 : TK_ERR_FAIL;
}

} // namespace

const char *tov_TIMER_kind_name(int kind)
{
    return kind >= 0 && kind < TOV_TIMER_KINDS ? kind_names[kind] : nullptr;
}

int tov_TIMER_kind_from_name(const char *name)
{
    // The loop only runs for a non-NULL name, so NULL, like any unknown name, falls through to
    // TOV_TIMER_KINDS.
    for (int kind = 0; name && kind < TOV_TIMER_KINDS; kind++)
        if (strcmp(name, kind_names[kind]) == 0)
            return kind;
    return TOV_TIMER_KINDS;
}

int tov_TIMER_store_request(uint32_t start, uint32_t duration, const TimerRequest *request)
{
    return request ? store(request, item_of(request, start, duration, "")) : TK_ERR_FAIL;
}

int tov_TIMER_store_strategy(const char *strategy, const TimerRequest *request)
{
    return request && strategy ? store(request, item_of(request, 0, 0, strategy)) : TK_ERR_FAIL;
}

int tov_TIMER_store_kind(int kind, const tov_timer_entry *entries, int count)
{
    const char *name = tov_TIMER_kind_name(kind);
    // Every item is built before the single replace call, so a bad argument returns 16 without
    // touching the file. A count of 0 with NULL entries is allowed and replaces the file by
    // nothing.
    if (!name || count < 0 || (count > 0 && !entries))
        return TK_ERR_FAIL;
    std::vector<tk_timer_item> items;
    for (int i = 0; i < count; i++) {
        const tov_timer_entry &e = entries[i];
        // Strategy entries are stored with start and duration 0; their hours come from the text
        // alone.
        items.push_back(e.strategy ? item_of(&e.request, 0, 0, e.strategy)
                                   : item_of(&e.request, e.start, e.duration, ""));
    }
    return tk_api_syscfg_timer_replace(name, items.data(), count) == 0 ? 0 : TK_ERR_FAIL;
}

int tov_TIMER_clear_kind_file(int kind)
{
    const char *name = tov_TIMER_kind_name(kind);
    long count = 0;
    // The count is read only for the log line, but a failing count still returns 16 without
    // clearing the file.
    if (!name || tk_api_syscfg_timer_count(name, &count) != 0) {
        tk_log_error("get timer count error");
        return TK_ERR_FAIL;
    }
    tk_log_info("%s %ld", name, count);
    return tk_api_syscfg_timer_clear(name) == 0 ? 0 : TK_ERR_FAIL;
}

int tov_TIMER_config_add_event(uint32_t start, uint32_t duration, TimerRequest *request, TimerNotifyFunc cb)
{
    // The item is saved as given before the engine sees it, so a type 6 request is stored once,
    // with its flags. It is expanded into weekly events only in the engine.
    if (!request || tov_TIMER_store_request(start, duration, request) != 0) {
        tk_log_error("tov_TIMER_config_add_event error!\n");
        return TK_ERR_FAIL;
    }
    if (request->notify_type == AUTO_DEFINE_NOTIFY)
        return tov_TIMER_add_weekdays(start, duration, request, cb);
    return tov_TIMER_add_event(start, duration, request, cb);
}

int tov_TIMER_count(int kind, long *count)
{
    const char *name = tov_TIMER_kind_name(kind);
    return name ? tk_api_syscfg_timer_count(name, count) : TK_ERR_FAIL;
}

int tov_TIMER_Get_Timer_by_event_index(TimerRequest *request, uint32_t *start, uint32_t *duration, int kind,
                                       int index)
{
    tk_timer_item item;
    int rc = tk_api_syscfg_timer_get_timer_item_by_index(&item, tov_TIMER_kind_name(kind), index);
    if (rc != 0)
        return rc;
    if (request)
        *request = {tov_TIMER_kind_from_name(item.event_type), item.timer_type, item.timer_type_flag, item.enable,
                    item.book_type};
    if (start)
        *start = (uint32_t)item.start_time;
    if (duration)
        *duration = (uint32_t)item.duration_time;
    return 0;
}

int tov_TIMER_get_strategy(char *buf, int len, int kind)
{
    long count = 0;
    if (tov_TIMER_count(kind, &count) != 0)
        return TK_ERR_FAIL;
    if (count == 0)
        return 0;
    tk_timer_item item;
    // Only item 0 is read: a strategy kind keeps its whole plan in one item. An empty str_content
    // marks a dated item.
    if (tk_api_syscfg_timer_get_timer_item_by_index(&item, tov_TIMER_kind_name(kind), 0) != 0 || !buf || len <= 0) {
        tk_log_error("no timer or no buffer");
        return 0;
    }
    if (!item.str_content[0]) {
        buf[0] = '\0';
        return 0;
    }
    char text[TK_TIMER_STRATEGY_LEN];
    if (tov_TIMER_strategy_as_read(item.str_content, text, sizeof text) != 0) {
        tk_log_error("stored strategy [%s] of kind %d is not seven day:mask pairs", item.str_content, kind);
        buf[0] = '\0';
        return TK_ERR_FAIL;
    }
    // The text plus its terminator must fit. A 29-character text needs len of at least 30.
    if (len <= (int)strlen(text)) {
        tk_log_error("buffer is too small");
        return 0;
    }
    memcpy(buf, text, strlen(text) + 1);
    return 0;
}

int tov_TIMER_load_from_config(TimerNotifyFunc (*callback_of)(int kind))
{
    int rc = 0;
    for (int kind = 0; kind < TOV_TIMER_KINDS; kind++) {
        const char *name = kind_names[kind];
        long count = 0;
        // A kind whose count cannot be read is skipped, and the other kinds still load.
        if (tk_api_syscfg_timer_count(name, &count) != 0)
            continue;
        tk_log_info("%s timer count:%ld", name, count);
        // The callback is looked up once per kind and shared by all its items.
        TimerNotifyFunc cb = callback_of ? callback_of(kind) : nullptr;
        for (long i = 0; i < count; i++) {
            tk_timer_item item;
            int got = tk_api_syscfg_timer_get_timer_item_by_index(&item, name, (int)i);
            if (got != 0) {
                tk_log_error("tk_api_syscfg_timer_get_timer_item_by_index error:%d", got);
                // A failing read or add stops only the rest of this kind. rc is overwritten by
                // later kinds, so the result is the last add's.
                break;
            }
            tk_log_debug("load event");
            TimerRequest request = {tov_TIMER_kind_from_name(item.event_type), item.timer_type,
                                    item.timer_type_flag, item.enable, item.book_type};
            // Items with strategy text become week-hour entries. Dated items are moved to the
            // current week at their stored weekday and local time of day.
            rc = item.str_content[0]
                     ? tov_TIMER_add_strategy(item.str_content, &request, cb)
                     : tov_TIMER_add_this_week((uint32_t)item.start_time, (uint32_t)item.duration_time, &request, cb);
            if (rc != 0)
                break;
        }
    }
    return rc;
}
