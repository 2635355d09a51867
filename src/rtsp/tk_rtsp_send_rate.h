// The send-rate factor shared by every stream source: frame durations are divided
// by it, so a source that has fallen behind drains its backlog faster.
#pragma once

// The current factor, 1.0 to 2.0.
double tk_rtsp_send_rate(void);
// Stores rate (values above 2.0 store 2.0); a change is logged.
void tk_rtsp_set_send_rate(double rate);
// The factor for packets_left packets waiting in a video queue: up to 4 -> 1.0,
// 5..14 -> 1.1, from 15 on 1.1 + 0.1 for each whole 15 (at most 2.0).
double tk_rtsp_send_rate_for_backlog(int packets_left);
