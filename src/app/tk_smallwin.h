// smallwin: the application's event bus. Windows with 16-bit ids receive messages
// {window, code, p1..p4} from one ring of 1000 entries; the scheduler task "sm"
// delivers them one at a time, so window procedures never run concurrently.
#pragma once

#include <cstdint>

// Message words carry integers or pointers (parameter blocks), so they are pointer-sized.
typedef uintptr_t tk_smallwin_word;

struct tk_smallwin_window;
typedef void (*tk_smallwin_proc)(tk_smallwin_window *win, uint32_t code, tk_smallwin_word p1,
                                 tk_smallwin_word p2, tk_smallwin_word p3, tk_smallwin_word p4);

struct tk_smallwin_window {
    tk_smallwin_window *prev, *next;
    uint16_t owner;
    uint16_t id;
    char name[32];
    tk_smallwin_proc proc;
};

// Generic codes, valid for every window.
enum : uint32_t {
    SMM_CREATE = 1,
    SMM_DESTROY = 2,
    SMM_KEY = 3,
    SMM_TICK = 0x20000002,
};
enum { SMM_KEY_RESET = 145, SMM_KEY_F1 = 146 };

enum tk_app_window_id : uint16_t {
    TK_WIN_MAIN = 256,
    TK_WIN_LIVE = 512,
    TK_WIN_PLAYBACK = 768,
    TK_WIN_PVR = 1024,
    TK_WIN_SYSSET = 1536,
    TK_WIN_ALARM_PIC = 1792,
    TK_WIN_PREBUFFER = 2560,
    TK_WIN_RTSP_PLAYBACK = 2816,
};

#define TK_SMALLWIN_RING 1000
#define TK_SMALLWIN_TICK_SLOTS 32

void run_smallwin(void);
tk_smallwin_window *tk_smallwin_create(uint16_t owner, uint16_t id, const char *name, tk_smallwin_proc proc);
tk_smallwin_window *tk_smallwin_find(uint16_t id);
// Queues the message and pauses 1 ms. Always 0: a missing window or a full ring
// drops the message without telling the poster.
int tk_smallwin_post(tk_smallwin_window *win, uint32_t code, tk_smallwin_word p1, tk_smallwin_word p2,
                     tk_smallwin_word p3, tk_smallwin_word p4);
// The same, telling the poster of a drop (no window, full ring): 0 queued, else
// TK_SMALLWIN_DROPPED. A poster that hands over something owned (a parameter
// block) takes it back on a drop.
#define TK_SMALLWIN_DROPPED 16
int tk_smallwin_post_report(tk_smallwin_window *win, uint32_t code, tk_smallwin_word p1, tk_smallwin_word p2,
                            tk_smallwin_word p3, tk_smallwin_word p4);
// Fills tick slot 1..32: the window gets SMM_TICK every period_ms (in 100 ms steps);
// a NULL window frees the slot. 0, or -1 for a bad slot number.
int tk_smallwin_tick_set(int slot, tk_smallwin_window *win, uint32_t period_ms, tk_smallwin_word param);
// The reset-key callback: held reports (1, 0) and the release (1, 1).
void send_key_message(int key_value, int key_status);
