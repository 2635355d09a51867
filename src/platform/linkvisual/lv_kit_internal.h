// Inside the live-view kit stand-in: the kit object, its viewers (services) and
// the callback queue, shared by the files of this folder.
//
// Locks: kit::mu guards the service table, the queue and the counters; a
// service's own mu guards its sinks and refuse count; the log mutex is a leaf.
// Order: kit::mu is never held while a service's mu is taken, nor while a
// callback runs. Services are shared_ptr: a sender keeps its service alive while
// it writes, even when the viewer leaves at the same moment.
#pragma once

#include "lv_api.h"
#include "lv_sink.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// What kind of viewer a service is, for the viewer limits.
enum lv_service_kind { LV_KIND_LIVE, LV_KIND_VOD };

struct lv_service {
    int id = 0;
    int type = LV_STREAM_LIVE; // LV_STREAM_*; talk-only viewers are live
    bool talk_only = false;
    std::atomic<bool> talking{false}; // the viewer's talk-back is on
    std::mutex mu; // guards the fields below
    bool started = false;
    lv_video_param video{};
    lv_audio_param audio{};
    lv_sink *sink = nullptr;
    lv_sink *talk = nullptr; // the device's talk-back audio to this viewer
    int refuse = 0;
    bool closed = false;
};

struct lv_kit {
    lv_config cfg{}; // constant after lv_init
    std::mutex mu;
    std::condition_variable cv;
    std::map<int, std::shared_ptr<lv_service>> services;
    std::deque<std::function<void()>> queue;
    bool busy = false;
    bool stop = false;
    bool connected = false;
    int next_id = 1;
    int pictures = 0;
    std::thread worker;
};

// The kit while initialised (null otherwise); the pointer keeps it alive.
std::shared_ptr<lv_kit> lv_kit_get(void);
std::shared_ptr<lv_service> lv_kit_service(lv_kit &kit, int service_id);
// Queues a job for the kit's thread; false when the kit is stopping.
bool lv_kit_post(lv_kit &kit, std::function<void()> job);
// Takes a service out of the table and finishes its files.
void lv_kit_service_end(lv_kit &kit, int service_id);
void lv_service_close(lv_service &service);
// Through the camera's log callback, when it asked for the level.
void lv_kit_log(const lv_kit &kit, int level, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// One line of tmp/lvsim/kit.log: a call the camera made or a callback raised.
void lv_kit_trace(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
