// Shared by the alarm files: the wall clock in seconds and the cloud event call.
#pragma once

#include <cstdint>

// Wall-clock seconds: plan ends and event times are kept in them.
int tk_ai_now_s(void);
// Posts a cloud event of the type (no text).
void tk_ai_cloud_event(int type);
// Duration in seconds of the running alarm's kind.
int tk_ai_alarm_duration(int kind);
// The alarm's tick at a monotonic time in ms (tk_api_ai_alarm_tick passes the
// current one; tests step it).
void tk_ai_alarm_tick_at(uint64_t now_ms);
