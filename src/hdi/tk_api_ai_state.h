// The detection state: what the control operations write and the result
// callbacks read to decide whether a result becomes an alarm. Words are atomic
// (callbacks run on the detectors' tasks); the cell masks are copied under
// their own lock. Cleared by tk_api_ai_prepare.
#pragma once

#include "tk_api_ai_cells.h"

#include <atomic>

struct tk_ai_alarm_words {
    std::atomic<int> enable{0}, type{0};
};

struct tk_ai_state {
    struct {
        std::atomic<int> enable{0}, started{0}, plan_end{0}, last_event{0}, interval{0};
        std::atomic<int> alarm_enable{0}, alarm_type{0}, duration{0};
    } md;
    struct {
        std::atomic<int> person_enable{0}, started{0}, face{0}, person_plan_end{0}, face_plan_end{0};
        std::atomic<int> last_event{0}, last_detect{0}, count{0}, level{0}, people_frame{0}, last_boxes{0};
        std::atomic<int> alarm_enable{0}, alarm_type{0}, duration{0};
    } hd;
    struct {
        std::atomic<int> started{0}, plan_end{0}, duration{0};
        tk_ai_alarm_words atob, btoa;
    } line;
    struct {
        std::atomic<int> started{0}, plan_end{0}, duration{0};
        tk_ai_alarm_words enter, leave;
    } rect;
    struct {
        std::atomic<int> last_event{0}, interval{0}; // shared by line and region
    } vg;
    struct {
        std::atomic<int> started{0}, plan_end{0}, last_event{0}, interval{0};
        std::atomic<int> alarm_enable{0}, alarm_type{0}, duration{0};
    } od;
};

tk_ai_state &tk_ai_state_get(void);
// Every word to 0 and the masks to unwatched.
void tk_ai_state_clear(void);

enum { TK_AI_MASK_MD, TK_AI_MASK_HD, TK_AI_MASK_OD, TK_AI_MASK_KINDS };
// Decodes a cells text into the kind's mask (a missing or bad text: nothing
// watched).
void tk_ai_mask_set(int kind, const char *cells);
// Copies the kind's mask (TK_AI_CELL_COUNT characters and a NUL).
void tk_ai_mask_copy(int kind, char *out);
