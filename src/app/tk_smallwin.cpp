// smallwin: window list, message ring, scheduler "sm" and ticker "sm_tick".
// Lock order: "system" before "msgq"; the scheduler takes "event" then "msgq";
// no path takes "sm_tick" while holding another of them.
#include "tk_smallwin.h"
#include "tk_log.h"
#include "tk_os.h"

#include <cstdio>
#include <cstring>

namespace {

// A queued message. An entry zeroed by a purge has a null window, and the scheduler skips it.
struct tk_smallwin_msg {
    tk_smallwin_window *window;
    uint32_t code;
    tk_smallwin_word p1, p2, p3, p4;
};

// One ticker slot: counter counts 100 ms rounds since the last tick, and a null window marks the
// slot free.
struct tk_smallwin_tick_slot {
    tk_smallwin_window *window;
    uint32_t period;
    uint32_t counter;
    tk_smallwin_word param;
    tk_smallwin_word spare;
};

// One entry is kept empty so that equal read and write indexes mean empty, so the ring holds at
// most TK_SMALLWIN_RING messages.
const uint16_t ring_size = TK_SMALLWIN_RING + 1;

tk_smallwin_window *win_head;
tk_smallwin_msg *ring;
uint16_t ring_read, ring_write;
tk_handle sem_system, sem_event, sem_msgq, sem_tick;
tk_smallwin_tick_slot tick_slots[TK_SMALLWIN_TICK_SLOTS];
int key_presses;

bool tk_smallwin_msg_push(const tk_smallwin_msg &m)
{
    if (!m.window)
        return false;
    tk_sem_wait(sem_msgq);
    // The ring is full when the next write index would reach the read index. For example, read 0
    // and write 1000 give 1001 % 1001 == 0, so the message is dropped.
    if ((ring_write + 1) % ring_size == ring_read) {
        tk_log_debug("......Message push ..... Error \n");
        tk_log_debug("......message...h=%d, t=%d, qsize=%d ", ring_read, ring_write, ring_size);
        tk_sem_post(sem_msgq);
        return false;
    }
    ring[ring_write] = m;
    // sem_event counts queued messages. It is posted while msgq is still held, so the scheduler
    // waking on it cannot take msgq before the entry and the index are both written.
    tk_sem_post(sem_event);
    ring_write = (uint16_t)((ring_write + 1) % ring_size);
    tk_sem_post(sem_msgq);
    return true;
}

bool tk_smallwin_msg_pop(tk_smallwin_msg *out)
{
    // Blocks until a message was counted, then takes msgq, in the scheduler's order of event
    // before msgq.
    tk_sem_wait(sem_event);
    tk_sem_wait(sem_msgq);
    if (ring_read == ring_write) {
        tk_sem_post(sem_event);
        tk_sem_post(sem_msgq);
        return false;
    }
    *out = ring[ring_read];
    ring_read = (uint16_t)((ring_read + 1) % ring_size);
    tk_sem_post(sem_msgq);
    return true;
}

// Field by field: the padding after the code is not part of a message.
bool same_msg(const tk_smallwin_msg &a, const tk_smallwin_msg &b)
{
    return a.window == b.window && a.code == b.code && a.p1 == b.p1 && a.p2 == b.p2 && a.p3 == b.p3 &&
           a.p4 == b.p4;
}

bool tk_smallwin_msg_pending(const tk_smallwin_msg &m)
{
    bool found = false;
    tk_sem_wait(sem_msgq);
    // Only the live span from read to write is searched, stopping at the first match.
    for (uint16_t i = ring_read; i != ring_write && !found; i = (uint16_t)((i + 1) % ring_size))
        found = same_msg(ring[i], m);
    tk_sem_post(sem_msgq);
    return found;
}

void tk_smallwin_msg_purge(tk_smallwin_window *win)
{
    tk_sem_wait(sem_msgq);
    // Every slot is cleared, including those outside the live span. Cleared entries inside it stay
    // counted by sem_event and are popped with a null window.
    for (uint16_t i = 0; i < ring_size; i++)
        if (ring[i].window == win)
            memset(&ring[i], 0, sizeof ring[i]);
    tk_sem_post(sem_msgq);
}

// The list is read under "system" too: windows are created while "sm" already
// delivers, so an unlocked walk would race with the append.
bool tk_smallwin_is_valid(tk_smallwin_window *win)
{
    tk_sem_wait(sem_system);
    tk_smallwin_window *w = win_head;
    while (w && w != win)
        w = w->next;
    tk_sem_post(sem_system);
    return w != nullptr;
}

void win_unlink(tk_smallwin_window *win)
{
    if (win->prev)
        win->prev->next = win->next;
    else
        win_head = win->next;
    if (win->next)
        win->next->prev = win->prev;
}

void tk_smallwin_dispatch(const tk_smallwin_msg &m)
{
    // The procedure sees SMM_DESTROY while the window is still linked and allocated.
    if (m.window->proc)
        m.window->proc(m.window, m.code, m.p1, m.p2, m.p3, m.p4);
    if (m.code == SMM_DESTROY) {
        // Unlink and free happen under system, so a concurrent find or is_valid walk never meets
        // the freed node.
        tk_sem_wait(sem_system);
        win_unlink(m.window);
        tk_mem_free(m.window);
        tk_sem_post(sem_system);
        // The purge after the free only compares the pointer value. It removes messages posted to
        // the window before it was unlinked.
        tk_smallwin_msg_purge(m.window);
    }
}

void smallwin_scheduler(void *)
{
    tk_log_info("smallwin_scheduler start");
    while (!tk_task_stop_requested()) {
        tk_smallwin_msg m;
        // A message whose window was destroyed after it was queued fails the list check and is
        // dropped.
        if (tk_smallwin_msg_pop(&m) && m.window && tk_smallwin_is_valid(m.window))
            tk_smallwin_dispatch(m);
        tk_sleep_ms(1);
    }
}

void sm_ticker(void *)
{
    tk_log_info("sm_ticker start ");
    while (!tk_task_stop_requested()) {
        tk_sleep_ms(100);
        tk_sem_wait(sem_tick);
        for (int i = 0; i < TK_SMALLWIN_TICK_SLOTS; i++) {
            tk_smallwin_tick_slot &s = tick_slots[i];
            if (!s.window)
                continue;
            // Rounds are 100 ms. With period 500, counter reaches 5 on the sixth round after
            // tick_set, fires, is reset to 0 and raised to 1, then fires every fifth round. Period
            // 0 fires every round.
            if (s.counter * 100u >= s.period) {
                tk_smallwin_word slot = (tk_smallwin_word)(i + 1);
                // A tick already waiting is not queued again, so a slow window does not fill the
                // ring with ticks. p2 carries param when it is nonzero, else the counter.
                if (!tk_smallwin_msg_pending({s.window, SMM_TICK, slot, s.counter, 0, 0}))
                    tk_smallwin_post(s.window, SMM_TICK, slot, s.param ? s.param : s.counter, 0, 0);
                s.counter = 0;
            }
            s.counter++;
        }
        tk_sem_post(sem_tick);
    }
}

} // namespace

void run_smallwin(void)
{
    // A second call returns at once, so the ring, semaphores and tasks are made only once.
    static bool started;
    if (started)
        return;
    started = true;
    tk_log_info("run_smallwin ENTER");
    ring = static_cast<tk_smallwin_msg *>(tk_mem_malloc(sizeof(tk_smallwin_msg) * ring_size));
    memset(ring, 0, sizeof(tk_smallwin_msg) * ring_size);
    tk_sem_create(&sem_msgq, "msgq", 1);
    tk_sem_create(&sem_system, "system", 1);
    tk_sem_create(&sem_event, "event", 0);

    memset(tick_slots, 0, sizeof tick_slots);
    tk_sem_create(&sem_tick, "sm_tick", 1);
    long id;
    if (tk_task_create(&id, "sm_tick", sm_ticker, nullptr, 0, 0x20000, 40) != TK_OK)
        tk_log_error("...Smallwindows Ticket Process Create Error....\n");
    if (tk_task_create(&id, "sm", smallwin_scheduler, nullptr, 0, 0x20000, 64) != TK_OK)
        tk_log_info("SMALLWIN smallwin_scheduler START FAIL.............\n\r");
    tk_log_info("run_smallwin EXIT");
}

tk_smallwin_window *tk_smallwin_create(uint16_t owner, uint16_t id, const char *name, tk_smallwin_proc proc)
{
    // system is held across the append and the SMM_CREATE push, so CREATE is queued before any
    // message another thread could post after finding the window.
    tk_sem_wait(sem_system);
    tk_smallwin_window *win = static_cast<tk_smallwin_window *>(tk_mem_malloc(sizeof(tk_smallwin_window)));
    if (!win) {
        tk_sem_post(sem_system);
        return nullptr;
    }
    memset(win, 0, sizeof *win);
    win->owner = owner;
    win->id = id;
    snprintf(win->name, sizeof win->name, "%s", name ? name : "");
    win->proc = proc;
    tk_smallwin_window **tail = &win_head;
    // Walks to the tail. prev ends as the last node, or null for an empty list.
    while (*tail) {
        win->prev = *tail;
        tail = &(*tail)->next;
    }
    *tail = win;
    tk_smallwin_msg_push({win, SMM_CREATE, 0, 0, 0, 0});
    tk_sem_post(sem_system);
    return win;
}

tk_smallwin_window *tk_smallwin_find(uint16_t id)
{
    if (!ring)
        return nullptr; // not started: no window exists yet
    tk_sem_wait(sem_system);
    tk_smallwin_window *w = win_head;
    while (w && w->id != id)
        w = w->next;
    tk_sem_post(sem_system);
    return w;
}

int tk_smallwin_post(tk_smallwin_window *win, uint32_t code, tk_smallwin_word p1, tk_smallwin_word p2,
                     tk_smallwin_word p3, tk_smallwin_word p4)
{
    tk_smallwin_post_report(win, code, p1, p2, p3, p4);
    return 0;
}

int tk_smallwin_post_report(tk_smallwin_window *win, uint32_t code, tk_smallwin_word p1, tk_smallwin_word p2,
                            tk_smallwin_word p3, tk_smallwin_word p4)
{
    tk_sem_wait(sem_system);
    // A null window or a full ring makes push return false. Taking system before msgq follows the
    // lock order.
    bool queued = tk_smallwin_msg_push({win, code, p1, p2, p3, p4});
    tk_sem_post(sem_system);
    tk_sleep_ms(1);
    return queued ? 0 : TK_SMALLWIN_DROPPED;
}

int tk_smallwin_tick_set(int slot, tk_smallwin_window *win, uint32_t period_ms, tk_smallwin_word param)
{
    // Callers number slots 1 to 32, stored 0-based, and the counter restarts at 0.
    if (slot < 1 || slot > TK_SMALLWIN_TICK_SLOTS)
        return -1;
    tk_sem_wait(sem_tick);
    tick_slots[slot - 1] = {win, period_ms, 0, param, 0};
    tk_sem_post(sem_tick);
    return 0;
}

void send_key_message(int key_value, int key_status)
{
    tk_smallwin_window *main_win = tk_smallwin_find(TK_WIN_MAIN);
    if (!main_win)
        return;
    // Held reports (1, 0) are counted and a release resets the count. The 16th held report posts
    // SMM_KEY_RESET once, the 17th posts nothing, and the release sets 0 and posts SMM_KEY_F1.
    if (key_status == 0 && key_value == 1)
        key_presses++;
    if (key_status == 1)
        key_presses = 0;
    if (key_presses == 16)
        tk_smallwin_post(main_win, SMM_KEY, SMM_KEY_RESET, 0, 0, 0);
    else if (key_status == 1)
        tk_smallwin_post(main_win, SMM_KEY, SMM_KEY_F1, 0, 0, 0);
}
