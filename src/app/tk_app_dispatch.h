// Command dispatch: the client layer's commands (iot_msg) and session events
// become window messages. A command's parameters travel in a parameter block
// from a pool of 15, handed over as p2; the window that reads the block gives it
// back with tk_app_msg_param_free (tk_app_msg_param_release for a timer body).
#pragma once

#include "tk_list.h"

#include <cstdint>

class iot_msg;

extern "C" {

#define TK_APP_MSG_PARAM_POOL 15
#define TK_APP_MSG_ID_LEN 32 // at most 31 characters

enum { TK_APP_EVENT_P2P = 1, TK_APP_EVENT_IOT = 2, TK_APP_EVENT_SM = 3 };

typedef struct tk_app_timer_body {
    int32_t timer_enable;
    int32_t timer_count;
    char timer_repeat[16];
    tk_list *timers; // copies of iot_timer_entry, each from tk_mem_malloc; may be NULL
} tk_app_timer_body;

typedef struct tk_app_msg_param {
    uint8_t in_use; // claimed atomically (tk_app_msg_param_alloc)
    char msg_id[TK_APP_MSG_ID_LEN];
    uint8_t reserved[16];
    union {
        struct {
            uint8_t sequence;
            int32_t resolution;
        } live;          // live start
        uint8_t sequence; // speaker start, pre-event record start
        struct {
            char old_password[8];
            char new_password[8];
        } password;
        tk_app_timer_body timer; // PVR timer, alarm plan
        struct {
            char ssid[128];
            char password[128];
        } wifi;
    } body;
} tk_app_msg_param;

// The first free block in pool order, already marked in use (the search and the
// claim are one atomic step per block), or NULL with "no enough msg number to use".
tk_app_msg_param *tk_app_msg_param_alloc(void);
// Clears the whole block, which frees it. A pointer that is not one of the pool's
// blocks is refused with a log; NULL is ignored.
void tk_app_msg_param_free(tk_app_msg_param *block);
// Frees a timer body's list and its entries, then the block. For a block of
// another body it is tk_app_msg_param_free, so a window may release any block.
void tk_app_msg_param_release(tk_app_msg_param *block);
// Blocks in use now (tests and logs).
int tk_app_msg_param_in_use(void);

// The client layer's callbacks (tk_api_client_set_msg_cb / _set_event_cb). The
// message stays the caller's. Any thread may dispatch, several at once.
// Dispatch: 0 when a window message was queued; 1 for missing parameters or a
// message whose class is not its service's; 16 when nothing was posted (unknown
// service or command, nothing to set, no free block, no window, full ring). Every
// block taken for a message that was not queued is back in the pool on return.
int tk_app_msg_dispatch(const char *service_type, iot_msg *msg, int session_handle);
// Always 0.
int tk_app_event_handle(int source, int event, int handle);
// Tells the windows of the session's services that it closed; a session without
// services is stopped at once.
void tk_app_on_session_close(int handle);

} // extern "C"
