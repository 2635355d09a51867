// State shared by the stream set-up and the frame callbacks. Rows are read by the
// encoder and audio threads and by other services, hence atomics.
#pragma once

#include <atomic>

struct tk_stream_bridge;
struct tk_dispatch;

struct tk_app_stream_row {
    std::atomic<int> venc_handle{-1};
    std::atomic<int> stream_id{-1};
    std::atomic<int> kind{0};
};

struct tk_app_astream_row {
    std::atomic<int> aenc_handle{-1};
    std::atomic<int> stream_id{-1};
    std::atomic<int> codec{0};
};

extern tk_app_stream_row tk_app_vstreams[3]; // main, sub, snapshot
extern tk_app_astream_row tk_app_astream;
extern std::atomic<tk_stream_bridge *> tk_app_bridge;
extern std::atomic<tk_dispatch *> tk_app_dispatch;

// The frame callbacks' clock state, made with the stream set-up.
void tk_app_stream_clock_init(void);
