// The engine's tables and its tick. 700 dated-event slots, kept in start order in
// one list, and 10 week-hour slots in another; "Timer_Sem" guards both. The tick
// collects what is due under the semaphore and calls the callbacks after it is
// released, each with its own copy of the entry's request.
#include "tov_timer.h"
#include "tov_time.h"
#include "tk_list.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_util_timer.h"
#include "tk_wallclock.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace {

// The engine's heap copy of a request, with the slot that holds the entry.
struct timer_req {
    TimerRequest r;
    int slot;
};

struct TimerEvent {
    uint32_t start;
    uint32_t duration;
    int notify_type; // 0: the slot is free
    int week_flags;
    int argument;
    timer_req *req;
    TimerNotifyFunc cb;
    uint8_t active;
    uint8_t fired;
};

struct TimerWeekEvent {
    uint8_t hours[TOV_TIMER_WEEK_HOURS];
    int notify_type; // 0: the slot is free
    int argument;
    timer_req *req;
    TimerNotifyFunc cb;
    uint8_t enable;
    uint8_t fired;
    int8_t last_hour;
};

// A start callback to make once the semaphore is released.
struct due_call {
    TimerNotifyInfo info;
    TimerRequest request;
};

TimerEvent events[TOV_TIMER_EVENTS];
TimerWeekEvent weeks[TOV_TIMER_WEEK_ENTRIES];
tk_list *event_list, *week_list;
tk_handle timer_sem;
tk_handle util_timer;
std::mutex init_lock;
bool inited;
// One tick at a time, callbacks included; adds and deletes do not wait for it.
std::mutex tick_lock;

void lock(void)
{
    tk_sem_wait(timer_sem);
}

void unlock(void)
{
    tk_sem_post(timer_sem);
}

int notify_type_of(int type)
{
    if (type >= ONCE_NOTIFY && type <= AUTO_DEFINE_NOTIFY)
        return type;
    tk_log_error("the timer type is error %d will force to ONCE_NOTIFY", type);
    return ONCE_NOTIFY;
}

timer_req *request_copy(const TimerRequest *request)
{
    timer_req *copy = static_cast<timer_req *>(tk_mem_malloc(sizeof(timer_req)));
    if (copy) {
        copy->r = *request;
        copy->slot = -1;
    }
    return copy;
}

bool kind_ok(int kind)
{
    return kind >= 0 && kind < TOV_TIMER_KINDS;
}

// Links the event's node after every event that starts no later, so the list
// stays in start order with ties in the order of adding.
void link_by_start(tk_list_node *node, const TimerEvent *e)
{
    tk_list_node *at = tk_list_first(event_list);
    while (at && static_cast<TimerEvent *>(tk_list_node_data(at))->start <= e->start)
        at = tk_list_next(event_list, at);
    tk_list_insert_before(event_list, node, at);
}

bool insert_by_start(TimerEvent *e)
{
    tk_list_node *node = tk_list_node_alloc(event_list, e);
    if (!node)
        return false;
    link_by_start(node, e);
    return true;
}

// Unlinks an entry of list and frees what it holds; the slot becomes free.
template <typename Entry> void free_entry(tk_list *list, tk_list_node *node)
{
    Entry *e = static_cast<Entry *>(tk_list_node_data(node));
    tk_list_node_free(list, tk_list_unlink(list, node));
    tk_mem_free(e->req);
    memset(e, 0, sizeof *e);
}

void free_event(tk_list_node *node)
{
    free_entry<TimerEvent>(event_list, node);
}

// Removes the kind's entries of one list. Called with the semaphore held.
template <typename Entry> void drop_kind(tk_list *list, int kind)
{
    tk_log_error("del 111111111111");
    for (tk_list_node *n = tk_list_first(list), *next; n; n = next) {
        next = tk_list_next(list, n);
        Entry *e = static_cast<Entry *>(tk_list_node_data(n));
        tk_log_error("del 0000000");
        if (!e->req) {
            tk_log_error("del timer data is null!\n");
        } else if (e->req->r.kind == kind) {
            tk_log_error("del");
            free_entry<Entry>(list, n);
        }
    }
}

// Removes the kind's entries of one list, then empties the kind's timer file.
template <typename Entry> void remove_kind(tk_list *list, int kind)
{
    lock();
    drop_kind<Entry>(list, kind);
    unlock();
    tov_TIMER_clear_kind_file(kind);
}

// A weekly period already running when it is added starts now, except a
// shutdown, which would switch the camera off at once.
void start_if_running(uint32_t start, uint32_t duration, int type, TimerRequest *request, TimerNotifyFunc cb)
{
    struct timeval tv;
    tk_wallclock_now(&tv);
    int64_t now = tv.tv_sec, end = (int64_t)start + duration;
    if (request->kind == TOV_TIMER_SHUTDOWN || type != EVERYWEEK_NOTIFY || now <= start || now >= end)
        return;
    TimerNotifyInfo info = {};
    info.start = (uint32_t)now;
    info.duration = (uint32_t)(end - now);
    info.notify_type = ONCE_NOTIFY;
    info.argument = request->argument;
    info.request = request;
    info.callback = cb;
    cb(&info);
}

void call_later(std::vector<due_call> &calls, const TimerNotifyInfo &info, const TimerRequest &request)
{
    calls.push_back({info, request});
}

// Week-hour entries at the local time of now.
void week_pass(time_t now, std::vector<due_call> &calls)
{
    time_t local = now + tov_TIME_zone_seconds();
    struct tm tm;
    gmtime_r(&local, &tm);
    int weekday = tm.tm_wday == 0 ? 7 : tm.tm_wday;
    int index = (weekday - 1) * 24 + tm.tm_hour;
    for (tk_list_node *n = tk_list_first(week_list); n; n = tk_list_next(week_list, n)) {
        TimerWeekEvent *w = static_cast<TimerWeekEvent *>(tk_list_node_data(n));
        if (!w->req || !w->cb || !w->enable) {
            tk_log_error("pTimerEvent: %p pdata: %p notifyIsActive: %d notifyfunc:%p notifytype: %d", (void *)w,
                         (void *)w->req, w->enable, (void *)w->cb, w->notify_type);
            continue;
        }
        if (!w->hours[index]) {
            w->fired = 0;
            continue;
        }
        bool new_hour = w->last_hour != tm.tm_hour;
        if (!new_hour && w->fired)
            continue;
        w->fired = 1;
        w->last_hour = (int8_t)tm.tm_hour;
        TimerNotifyInfo info = {};
        info.start = (uint32_t)now;
        info.duration = (uint32_t)(3600 - tm.tm_min * 60 - tm.tm_sec);
        info.argument = w->argument;
        info.callback = w->cb;
        tk_log_info("start callback");
        call_later(calls, info, w->req->r);
    }
}

// Dated events at now (UTC). T is the event's time today; an event is due from
// 30 s before T until T, and its fired flag keeps it from firing twice. Once
// tomorrow's early window has opened, T is tomorrow's time and the day rules
// look at tomorrow: an event at 00:00:00 would otherwise be due only in the one
// second of midnight, which a tick every 1020 ms can step over.
void event_pass(time_t now, std::vector<due_call> &calls)
{
    struct tm days[2];
    gmtime_r(&now, &days[0]);
    int64_t midnight = (int64_t)now - (days[0].tm_hour * 3600 + days[0].tm_min * 60 + days[0].tm_sec);
    time_t tomorrow = (time_t)(midnight + 86400);
    gmtime_r(&tomorrow, &days[1]);
    for (tk_list_node *n = tk_list_first(event_list), *next; n; n = next) {
        next = tk_list_next(event_list, n);
        TimerEvent *e = static_cast<TimerEvent *>(tk_list_node_data(n));
        if (!e->req || !e->cb || !e->active) {
            tk_log_error("pTimerEvent: %p pdata:  %p notifyIsActive: %d notifyfunc: %p notifytype: %d", (void *)e,
                         (void *)e->req, e->active, (void *)e->cb, e->notify_type);
            continue;
        }
        int64_t t = e->notify_type == ONCE_NOTIFY ? (int64_t)e->start : midnight + e->start % 86400;
        int day = 0;
        if (e->notify_type != ONCE_NOTIFY && t < now && t + 86400 <= (int64_t)now + TOV_TIMER_EARLY_S) {
            t += 86400;
            day = 1;
        }
        const struct tm &today = days[day];
        bool due = now <= t && t <= (int64_t)now + TOV_TIMER_EARLY_S;
        bool past = t < now;
        TimerNotifyInfo info = {e->start, e->duration, e->notify_type, e->week_flags, e->argument, nullptr, e->cb,
                                e->active, e->fired};
        info.start = (uint32_t)t;
        const char *name = nullptr;
        bool today_is_its_day = true;
        switch (e->notify_type) {
        case ONCE_NOTIFY:
            if (due) {
                tk_log_debug("ONCE_NOTIFY");
                call_later(calls, info, e->req->r);
            }
            if (due || past)
                free_event(n); // the call above keeps its own copy
            continue;
        case MONDAY_FRIDAY_NOTIFY:
            today_is_its_day = today.tm_wday >= 1 && today.tm_wday <= 5;
            name = "MONDAY_FRIDAY_NOTIFY";
            break;
        case EVERYDAY_NOTIFY:
            name = "EVERYDAY_NOTIFY";
            break;
        case EVERYWEEK_NOTIFY:
        case EVERYMONTH_NOTIFY: {
            time_t start = e->start;
            struct tm tm;
            gmtime_r(&start, &tm);
            bool week = e->notify_type == EVERYWEEK_NOTIFY;
            today_is_its_day = week ? tm.tm_wday == today.tm_wday : tm.tm_mday == today.tm_mday;
            name = week ? "EVERYWEEK_NOTIFY" : "EVERYMONTH_NOTIFY";
            break;
        }
        default:
            tk_log_debug("timer_notifytype[%d] is not achieve!\n", e->notify_type);
            continue;
        }
        if (!today_is_its_day) {
            e->fired = 0;
            continue;
        }
        if (due && !e->fired) {
            tk_log_info("%s", name);
            call_later(calls, info, e->req->r);
            e->fired = 1;
            tk_log_info("utc:%lu starttime_today:%lu starttime_node:%lu callback", (unsigned long)now,
                        (unsigned long)t, (unsigned long)e->start);
        }
        if (past)
            e->fired = 0;
    }
}

void util_tick(tk_handle handle, void *data, uint32_t flags)
{
    tov_TIMER_tick();
}

bool ready(void)
{
    std::lock_guard<std::mutex> guard(init_lock);
    return inited;
}

/* A kind's whole schedule replaced: built and checked first, then swapped in
   under the semaphore together with its timer file. */

struct new_event {
    uint32_t start, duration;
    int type;
    TimerRequest request; // as the callbacks get it: weekdays as notify type 4
};

struct new_week {
    uint8_t hours[TOV_TIMER_WEEK_HOURS];
    int type;
    TimerRequest request;
};

struct new_schedule {
    std::vector<new_event> dated;
    std::vector<new_week> weekly;
};

bool build_entry(int kind, const tov_timer_entry &e, new_schedule *out)
{
    if (e.request.kind != kind) {
        tk_log_error("schedule of kind %d: an entry of kind %d", kind, e.request.kind);
        return false;
    }
    if (e.strategy) {
        if (tov_TIMER_strategy_check(e.strategy) != 0)
            return false;
        new_week w = {};
        tov_TIMER_strategy_hours(e.strategy, w.hours);
        w.type = notify_type_of(e.request.notify_type);
        w.request = e.request;
        out->weekly.push_back(w);
        return true;
    }
    if (e.request.notify_type != AUTO_DEFINE_NOTIFY) {
        out->dated.push_back({e.start, e.duration, notify_type_of(e.request.notify_type), e.request});
        return true;
    }
    uint32_t starts[7];
    int days = tov_TIMER_weekday_starts(e.start, e.request.week_flags, starts);
    TimerRequest weekly = e.request;
    weekly.notify_type = EVERYWEEK_NOTIFY;
    for (int d = 0; d < days; d++)
        out->dated.push_back({starts[d], e.duration, EVERYWEEK_NOTIFY, weekly});
    return true;
}

bool build_schedule(int kind, const tov_timer_entry *entries, int count, new_schedule *out)
{
    for (int i = 0; i < count; i++)
        if (!build_entry(kind, entries[i], out))
            return false;
    if (out->dated.size() > TOV_TIMER_EVENTS || out->weekly.size() > TOV_TIMER_WEEK_ENTRIES) {
        tk_log_error("max larger value, no add");
        return false;
    }
    return true;
}

// What a swap needs, taken before anything changes and given back unless the
// swap used it: request copies, then (under the semaphore) the slots and nodes.
struct swap_parts {
    std::vector<timer_req *> dated_copies, week_copies;
    std::vector<int> dated_slots, week_slots;
    std::vector<tk_list_node *> dated_nodes, week_nodes;

    bool copies(const new_schedule &s)
    {
        for (const new_event &e : s.dated)
            dated_copies.push_back(request_copy(&e.request));
        for (const new_week &w : s.weekly)
            week_copies.push_back(request_copy(&w.request));
        for (timer_req *c : dated_copies)
            if (!c)
                return false;
        for (timer_req *c : week_copies)
            if (!c)
                return false;
        return true;
    }
    ~swap_parts()
    {
        for (timer_req *c : dated_copies)
            tk_mem_free(c);
        for (timer_req *c : week_copies)
            tk_mem_free(c);
        for (tk_list_node *n : dated_nodes)
            tk_list_node_free(event_list, n);
        for (tk_list_node *n : week_nodes)
            tk_list_node_free(week_list, n);
    }
};

// The n lowest slots of table that are free or hold the kind's entries (which
// the swap frees), each with a node of list; false when there are not enough.
template <typename Entry, size_t N>
bool take_slots(Entry (&table)[N], tk_list *list, int kind, size_t n, std::vector<int> *slots,
                std::vector<tk_list_node *> *nodes)
{
    for (size_t i = 0; i < N && slots->size() < n; i++)
        if (table[i].notify_type == 0 || (table[i].req && table[i].req->r.kind == kind))
            slots->push_back((int)i);
    if (slots->size() < n) {
        tk_log_debug("max larger value, no add");
        return false;
    }
    for (int slot : *slots) {
        tk_list_node *node = tk_list_node_alloc(list, &table[slot]);
        if (!node) {
            tk_log_error("add timer to list !\n");
            return false;
        }
        nodes->push_back(node);
    }
    return true;
}

// The kind's old entries out, the new ones in. Called with the semaphore held,
// once everything is taken; cannot fail.
void swap_in(int kind, const new_schedule &s, swap_parts *p, TimerNotifyFunc cb)
{
    drop_kind<TimerEvent>(event_list, kind);
    drop_kind<TimerWeekEvent>(week_list, kind);
    for (size_t i = 0; i < s.dated.size(); i++) {
        const new_event &n = s.dated[i];
        TimerEvent &e = events[p->dated_slots[i]];
        e = {n.start, n.duration, n.type, n.request.week_flags, n.request.argument, p->dated_copies[i], cb, 1, 0};
        e.req->slot = p->dated_slots[i];
        link_by_start(p->dated_nodes[i], &e);
    }
    for (size_t i = 0; i < s.weekly.size(); i++) {
        const new_week &n = s.weekly[i];
        TimerWeekEvent &w = weeks[p->week_slots[i]];
        memcpy(w.hours, n.hours, sizeof w.hours);
        w.notify_type = n.type;
        w.argument = n.request.argument;
        w.req = p->week_copies[i];
        w.req->slot = p->week_slots[i];
        w.cb = cb;
        w.enable = 1;
        w.fired = 0;
        w.last_hour = -1;
        tk_list_insert_before(week_list, p->week_nodes[i], nullptr);
    }
    p->dated_copies.clear();
    p->week_copies.clear();
    p->dated_nodes.clear();
    p->week_nodes.clear();
}

} // namespace

int tov_TIMER_is_started(void) { return ready() ? 1 : 0; }

int tov_TIMER_init(void)
{
    std::lock_guard<std::mutex> guard(init_lock);
    if (inited) {
        tk_log_info("has inited");
        return 0;
    }
    tk_log_info("timer size:%ld", (long)sizeof(TimerEvent));
    memset(events, 0, sizeof events);
    memset(weeks, 0, sizeof weeks);
    if (tk_util_timer_init() != TK_OK || !(util_timer = tk_util_timer_alloc(util_tick, nullptr, "tov_timer")) ||
        util_timer_set(util_timer, 1000, 0) != 0) {
        tk_log_error("call util_timer_set!\n");
        goto fail;
    }
    if (TK_HANDLE_BAD(timer_sem) && tk_sem_create(&timer_sem, "Timer_Sem", 1) != TK_OK) {
        timer_sem = 0;
        tk_log_error("create timer semphore!\n");
        goto fail;
    }
    if (!event_list && !(event_list = tk_list_create_ex(TOV_TIMER_EVENTS * 2, tk_mem_malloc, tk_mem_free))) {
        tk_log_error("no memory!\n");
        goto fail;
    }
    if (!week_list && !(week_list = tk_list_create_ex(TOV_TIMER_EVENTS * 2, tk_mem_malloc, tk_mem_free)))
        goto fail;
    if (tk_util_timer_start(util_timer) != 0)
        goto fail;
    inited = true;
    return 0;
fail:
    if (util_timer)
        tk_util_timer_free(util_timer);
    util_timer = 0;
    return TK_ERR_FAIL;
}

void tov_TIMER_tick(void)
{
    if (!ready())
        return;
    std::lock_guard<std::mutex> one_tick(tick_lock);
    std::vector<due_call> calls;
    struct timeval tv;
    tk_wallclock_now(&tv);
    time_t now = tv.tv_sec;
    lock();
    week_pass(now, calls);
    if (tov_TIME_is_set() != 0) {
        tk_log_info("time not ready");
    } else {
        struct tm tm;
        gmtime_r(&now, &tm);
        if (tm.tm_year + 1900 <= 2018)
            tk_log_info("time is not ready");
        event_pass(now, calls);
    }
    unlock();
    for (due_call &c : calls) {
        c.info.request = &c.request;
        c.info.callback(&c.info);
    }
}

int tov_TIMER_add_event(uint32_t start, uint32_t duration, TimerRequest *request, TimerNotifyFunc cb)
{
    if (!request || !cb)
        return TK_ERR_FAIL;
    if (request->notify_type == AUTO_DEFINE_NOTIFY) {
        tk_log_error("cannot support");
        tk_log_error("no add timer event!\n");
        return TK_ERR_FAIL;
    }
    if (!ready()) {
        tk_log_error("Bad params \n");
        tk_log_error("no add timer event!\n");
        return TK_ERR_FAIL;
    }
    timer_req *copy = kind_ok(request->kind) ? request_copy(request) : nullptr;
    if (!copy) {
        tk_log_error("no malloc memory, you need check it!\n");
        tk_log_error("no add timer event!\n");
        return TK_ERR_FAIL;
    }
    int type = notify_type_of(request->notify_type);
    const char *failure = nullptr;
    lock();
    int slot = 0;
    while (slot < TOV_TIMER_EVENTS && events[slot].notify_type != 0)
        slot++;
    if (slot == TOV_TIMER_EVENTS) {
        failure = "max larger value, no add";
    } else {
        TimerEvent &e = events[slot];
        e = {start, duration, type, request->week_flags, request->argument, copy, cb, 1, 0};
        copy->slot = slot;
        if (!insert_by_start(&e)) {
            memset(&e, 0, sizeof e);
            failure = "add timer to list !\n";
        }
    }
    unlock();
    if (failure) {
        tk_mem_free(copy);
        if (slot == TOV_TIMER_EVENTS)
            tk_log_debug("%s", failure);
        else
            tk_log_error("%s", failure);
        tk_log_error("no add timer event!\n");
        return TK_ERR_FAIL;
    }
    start_if_running(start, duration, type, request, cb);
    return 0;
}

int tov_TIMER_add_week_entry(const uint8_t hours[TOV_TIMER_WEEK_HOURS], TimerRequest *request, TimerNotifyFunc cb)
{
    if (!request || !hours || !cb || !ready()) {
        tk_log_error("Bad params \n");
        return TK_ERR_FAIL;
    }
    timer_req *copy = request_copy(request);
    if (!copy) {
        tk_log_error("no malloc memory, you need check it!\n");
        return TK_ERR_FAIL;
    }
    int type = notify_type_of(request->notify_type);
    lock();
    int slot = 0;
    while (slot < TOV_TIMER_WEEK_ENTRIES && weeks[slot].notify_type != 0)
        slot++;
    bool added = false;
    if (slot < TOV_TIMER_WEEK_ENTRIES) {
        TimerWeekEvent &w = weeks[slot];
        memcpy(w.hours, hours, sizeof w.hours);
        w.notify_type = type;
        w.argument = request->argument;
        w.req = copy;
        w.cb = cb;
        w.enable = 1;
        w.fired = 0;
        w.last_hour = -1;
        copy->slot = slot;
        added = list_append_data(week_list, nullptr, &w) == 0;
        if (!added)
            memset(&w, 0, sizeof w);
    }
    unlock();
    if (!added) {
        tk_mem_free(copy);
        if (slot == TOV_TIMER_WEEK_ENTRIES)
            tk_log_debug("max larger value, no add");
        else
            tk_log_error("add timer to list !\n");
        return TK_ERR_FAIL;
    }
    return 0;
}

int tov_TIMER_del_kind(int kind)
{
    if (!ready())
        return 0;
    remove_kind<TimerEvent>(event_list, kind);
    remove_kind<TimerWeekEvent>(week_list, kind);
    return 0;
}

int tov_TIMER_replace_kind(int kind, const tov_timer_entry *entries, int count, TimerNotifyFunc cb,
                           void (*replaced)(int kind))
{
    new_schedule s;
    if (!kind_ok(kind) || count < 0 || (count > 0 && !entries) || !cb || !build_schedule(kind, entries, count, &s)) {
        tk_log_error("Bad params \n");
        return TK_ERR_FAIL;
    }
    if (!ready()) { // the engine takes the file up when it starts
        if (tov_TIMER_store_kind(kind, entries, count) != 0)
            return TK_ERR_FAIL;
        if (replaced)
            replaced(kind);
        return 0;
    }
    swap_parts parts;
    if (!parts.copies(s)) {
        tk_log_error("no malloc memory, you need check it!\n");
        return TK_ERR_FAIL;
    }
    lock();
    bool ok = take_slots(events, event_list, kind, s.dated.size(), &parts.dated_slots, &parts.dated_nodes) &&
              take_slots(weeks, week_list, kind, s.weekly.size(), &parts.week_slots, &parts.week_nodes) &&
              tov_TIMER_store_kind(kind, entries, count) == 0;
    if (ok) {
        // The old periods end before the semaphore lets a tick see the new
        // entries: ended after it, a period the tick had just opened would stay
        // closed for the rest of its hour, its entry marked as fired.
        if (replaced)
            replaced(kind);
        swap_in(kind, s, &parts, cb);
    }
    unlock();
    if (!ok) {
        tk_log_error("schedule of kind %d kept", kind);
        return TK_ERR_FAIL;
    }
    for (new_event &e : s.dated)
        start_if_running(e.start, e.duration, e.type, &e.request, cb);
    return 0;
}

int tov_TIMER_snapshot(tov_timer_view *out, int max)
{
    if (!ready())
        return 0;
    int n = 0;
    lock();
    for (tk_list_node *i = tk_list_first(event_list); i; i = tk_list_next(event_list, i), n++) {
        const TimerEvent *e = static_cast<TimerEvent *>(tk_list_node_data(i));
        if (out && n < max)
            out[n] = {0, e->req->r, e->start, e->duration, e->notify_type, {}};
    }
    for (tk_list_node *i = tk_list_first(week_list); i; i = tk_list_next(week_list, i), n++) {
        const TimerWeekEvent *w = static_cast<TimerWeekEvent *>(tk_list_node_data(i));
        if (out && n < max) {
            out[n] = {1, w->req->r, 0, 0, w->notify_type, {}};
            memcpy(out[n].hours, w->hours, sizeof w->hours);
        }
    }
    unlock();
    return n;
}
