// The camera in-process for the service windows' tests: the simulated chip's main
// (1280*720) and sub (640*368) streams and audio feeding the media bridge and
// the pre-event buffer, the client layer with a Link Visual stand-in that records
// what each viewer slot receives, the command dispatch, the window scheduler "sm"
// with the live, pre-buffer and settings windows, and a main window stand-in.
// Replies are captured at the client layer's send seam.
#pragma once

#include "iot_msg.h"
#include "tk_api_client.h"

#include <cJSON.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

const int kMainWidth = 1280;
const int kSubWidth = 640;
const intptr_t kCloudSub = 0x7f0000002000; // the cloud client's sub handle
const long long kZoneMs = 8LL * 3600 * 1000; // the camera's zone: UTC+8

// One frame a viewer slot received.
struct SeenFrame {
    int type;  // 0 key, 1 P, 10 audio
    int width; // video: the stream's width
    int prebuffer_flag;
};

// Brings the camera up once per test program (a global test environment).
void service_win_env_register(void);

/* Viewers */
// The session a viewer on a Link Visual slot gets, or -1.
int viewer_arrives(intptr_t slot);
// The viewer leaves: the slot's removed event (the application closes its services).
void viewer_leaves(intptr_t slot);
std::vector<SeenFrame> frames_of(intptr_t slot);
void frames_clear(intptr_t slot);
int video_frames(intptr_t slot);
// Waits until the slot has at least n video frames (at most ms).
bool wait_video(intptr_t slot, int n, int ms = 15000);

/* Commands, as the transports hand them to the client layer, then waited for */
// Delivers the message from the sub handle and waits until "sm" handled all it
// caused; every parameter block is back in the pool then.
void deliver(intptr_t sub, iot_msg *msg);
iot_msg *live_msg(int cmd, int resolution, int sequence = 1);
iot_msg *prebuffer_msg(int cmd);
// Waits until "sm" handled every message posted before, and what their
// handlers posted in turn (two levels deep).
void sm_sync(void);
// Posts to a window and waits.
void post_and_sync(uint16_t window, uint32_t code, uintptr_t p1, uintptr_t p2 = 0, uintptr_t p3 = 0);

/* Replies */
struct Reply {
    int session;
    std::string text;
    int length;
};
std::vector<Reply> take_replies(void);

struct JsonDeleter {
    void operator()(cJSON *j) const { cJSON_Delete(j); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;
Json parse_reply(const Reply &r);
double json_num(const cJSON *obj, const char *key);  // NAN when absent
std::string json_str(const cJSON *obj, const char *key); // "<absent>" when absent
std::vector<std::string> json_strs(const cJSON *obj, const char *key);

/* What the other windows and services were told */
struct Posted {
    uint32_t code;
    uintptr_t p1;
};
std::vector<Posted> take_main_posts(void);
struct Report {
    int type, value;
};
std::vector<Report> take_reports(void);

// Log lines of this program containing needle (a few steps back only: the log
// files alternate).
int log_count(const std::string &needle);
