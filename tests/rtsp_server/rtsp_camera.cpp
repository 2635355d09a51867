/*
 * Runs a test camera. The constructor opens an RTSP server with audio, two live video feeds and a
 * playback pair, then starts one encoder thread per feed and one audio thread; these push paced
 * frames until the destructor sets stop_. The main feed is injected into the media dispatch, which
 * pushes into the server through the registered callback. The sub feed and the audio call
 * push_frame directly while holding push_mutex_, and close() takes that same lock to clear ctx_.
 * Playback callbacks and a recording message layer append to a shared log guarded by hook_mutex.
 */
#include "rtsp_camera.h"

#include "misim.h"
#include "misim_encoder.h"
#include "iot_msg.h"
#include "tk_api_dispatch.h"
#include "tk_app_media_rtsp.h"
#include "tk_g711.h"
#include "tk_rtsp_playback.h"
#include "tk_test_clock.h"

#include <cjson/cJSON.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <stdexcept>

namespace {

// At 40 ms per frame the feed runs at 25 frames per second, matching the rate given to the
// encoder; frame 25 falls due 1000 ms after the start.
const int kFrameMs = 40;
// audioThread paces chunks with a literal 64, so changing this size also means changing that step.
const int kAudioChunk = 1024; // bytes of 16 kHz A-law: 64 ms

// Guards both send_error_hook and playback_log, which server callback threads and the test thread
// reach concurrently.
std::mutex hook_mutex;
std::function<void(unsigned)> send_error_hook;
// Mirrors ctx_ so the free-standing on_send_error can reach the server without a TestCamera
// pointer; close() resets it to nullptr.
std::atomic<rtsp_server_context *> current_ctx{nullptr};
std::vector<std::string> playback_log;


// The arg is the feed's idr flag, passed in open(); videoThread consumes it and asks the encoder
// for a key picture.
void request_idr(void *arg, unsigned)
{
    static_cast<std::atomic<bool> *>(arg)->store(true);
}

// The hook is copied under the lock and called outside it, so a slow hook does not block other
// users of hook_mutex, and a hook may call setSendErrorHook itself.
void on_send_error(void *, unsigned client)
{
    std::function<void(unsigned)> hook;
    {
        std::lock_guard<std::mutex> lock(hook_mutex);
        hook = send_error_hook;
    }
    if (hook)
        hook(client);
    else
        tk_api_media_rtsp_server_remove_client(current_ctx.load(), client);
}

// The playback callbacks as the stream set-up gives them, and a message layer
// that writes down what it is asked to make.
void playback_start(void *, unsigned) { tk_rtsp_playback_start(0); }
// The client index and arg are ignored: every playback request goes to the one playback bridge.
void playback_stop(void *, unsigned) { tk_rtsp_playback_stop(0); }
void playback_pause(void *, unsigned) { tk_rtsp_playback_pause(); }
void playback_seek(void *, unsigned, int64_t ms) { tk_rtsp_playback_seek(ms); }

// This is the session-add slot of the message ops; for example, handle 120 and kind 4 log "session
// 120 kind 4".
void record_session(unsigned long handle, int kind)
{
    std::lock_guard<std::mutex> lock(hook_mutex);
    playback_log.push_back("session " + std::to_string(handle) + " kind " + std::to_string(kind));
}

// The message as the session layer would get it: its command and play fields.
std::string describe(iot_msg *msg)
{
    // Keys are read in a fixed order and missing ones are skipped. Strings get a separator only
    // after earlier text, but numbers always get one, so {"speed":2} alone yields " speed=2".
    cJSON *root = cJSON_Parse(msg->toString());
    std::string text = "unparsable";
    if (root) {
        text = "";
        for (const char *key : {"service_type", "cmd_name", "mode", "speed", "sequence", "start_time"}) {
            const cJSON *item = cJSON_GetObjectItem(root, key);
            if (cJSON_IsString(item))
                text += std::string(text.empty() ? "" : " ") + key + "=" + item->valuestring;
            else if (cJSON_IsNumber(item))
                text += std::string(" ") + key + "=" + std::to_string((long long)item->valuedouble);
        }
        // The tree is freed only after each valuestring has been copied into text.
        cJSON_Delete(root);
    }
    return text;
}

// Takes ownership of msg and deletes it once it is described. The parse runs before the lock is
// taken, so hook_mutex is held only for the append.
int64_t record_deliver(unsigned long handle, iot_msg *msg)
{
    std::string text = describe(msg);
    delete msg;
    std::lock_guard<std::mutex> lock(hook_mutex);
    playback_log.push_back(std::to_string(handle) + ":" + text);
    return 0;
}

void check(int ret, const char *what)
{
    if (ret != 0)
        throw std::runtime_error(std::string(what) + " failed");
}

} // namespace

// Feeds live on the heap, so the address of idr stays fixed while the server keeps it as a
// callback argument and a thread holds the Feed by reference.
struct TestCamera::Feed {
    int id;
    int codec;
    int w, h;
    bool viaDispatch;
    std::atomic<bool> idr{false};
};

TestCamera::TestCamera(const CameraConfig &config) : config_(config)
{
    iot_msg_cmd_list_init();
    // tovapp's message builders, with a session layer that writes down its sessions.
    static const tk_rtsp_playback_msg_ops ops = {tk_app_playback_msg_ops.create, tk_app_playback_msg_ops.text,
                                                 record_session};
    tk_rtsp_playback_set_msg_ops(&ops);
    tk_rtsp_playback_register(record_deliver);
    // The dispatch must be open before open() attaches the server to it and before the main thread
    // injects into it.
    tk_api_dispatch_open();
    feeds_.push_back(new Feed{0, config.mainCodec, config.mainWidth, config.mainHeight, true});
    feeds_.push_back(new Feed{1, config.subCodec, config.subWidth, config.subHeight, false});
    // The server is opened before the threads start, so the streams exist when the first frames
    // arrive.
    open();
    for (Feed *f : feeds_)
        threads_.emplace_back(&TestCamera::videoThread, this, std::ref(*f));
    threads_.emplace_back(&TestCamera::audioThread, this);
}

// Threads are joined before close() and before the feeds are deleted, so no thread pushes to a
// closed server or touches a freed Feed. After shutdown(), close() finds ctx_ null and returns
// early.
TestCamera::~TestCamera()
{
    stop_ = true;
    for (auto &t : threads_)
        t.join();
    close();
    for (Feed *f : feeds_)
        delete f;
}

void TestCamera::setSendErrorHook(std::function<void(unsigned)> hook)
{
    std::lock_guard<std::mutex> lock(hook_mutex);
    send_error_hook = std::move(hook);
}

std::vector<std::string> TestCamera::playbackMessages()
{
    std::lock_guard<std::mutex> lock(hook_mutex);
    return playback_log;
}

void TestCamera::open()
{
    rtsp_server_context *ctx = tk_api_media_rtsp_server_open(nullptr, kPort, kHttpPort);
    if (!ctx)
        throw std::runtime_error("rtsp server open failed");
    rtsp_audio_info audio = {3, 105, 16000, 1, 1, 128};
    // The client-side settings copy the input and change only the codec to config_.audioOutCodec.
    rtsp_audio_info out = audio;
    out.codec = config_.audioOutCodec;
    check(tk_api_media_rtsp_server_creat_audio_stream(ctx, &audio, &out), "audio stream");
    const char *names[] = {"md0_0", "md0_1"};
    for (int i = 0; i < 2; i++) {
        Feed &f = *feeds_[i];
        rtsp_video_info v = {f.id, f.codec, f.w, f.h, 0};
        // Only the IDR-request and send-error slots are filled; the IDR callback gets this feed's
        // flag as its argument.
        rtsp_video_callbacks cb = {request_idr, nullptr, nullptr, nullptr, on_send_error, &f.idr};
        check(tk_api_media_rtsp_server_creat_video_stream(ctx, &v, &cb), "video stream");
        check(tk_api_media_rtsp_server_bind_sms(ctx, names[i], 3, f.id), "bind");
        // Only the main feed gets the playback pair, using video 10 with the main codec and size,
        // and audio 11. Its callbacks drive the playback bridge and it has no send-error handler.
        if (i == 0) {
            rtsp_audio_info pa = audio;
            pa.streamid = 11;
            check(tk_api_media_rtsp_server_creat_audio_stream(ctx, &pa, &out), "playback audio");
            rtsp_video_info pv = {10, f.codec, f.w, f.h, 0};
            rtsp_video_callbacks pcb = {playback_start, playback_stop, playback_pause, playback_seek, nullptr,
                                        nullptr};
            check(tk_api_media_rtsp_server_creat_video_stream(ctx, &pv, &pcb), "playback video");
            check(tk_api_media_rtsp_server_bind_sms(ctx, "md0_10", 11, 10), "bind playback");
        }
    }
    {
        // ctx_ is published under push_mutex_, so pushing threads see either nothing or the fully
        // set-up server.
        std::lock_guard<std::mutex> lock(push_mutex_);
        ctx_ = ctx;
        current_ctx = ctx;
    }
    // As tovapp's start-up does: the dispatch pushes into the server.
    tk_api_dispatch_rtsp_push_register([](void *c, AVPacket *pkt) {
        return tk_api_media_rtsp_server_push_packet(static_cast<rtsp_server_context *>(c), pkt);
    });
    tk_api_dispatch_rtsp_attach(tk_api_dispatch_get(), ctx);
    // The server starts last, after every stream and the dispatch are in place.
    check(tk_api_media_rtsp_server_start(ctx), "start");
}

void TestCamera::shutdown()
{
    close();
}

void TestCamera::close()
{
    // The dispatch is detached first, so it no longer pushes into ctx while ctx is stopped and
    // closed. The exchange makes a second close() a no-op.
    tk_api_dispatch_rtsp_detach(tk_api_dispatch_get());
    rtsp_server_context *ctx;
    {
        std::lock_guard<std::mutex> lock(push_mutex_);
        ctx = ctx_.exchange(nullptr);
        current_ctx = nullptr;
    }
    if (!ctx)
        return;
    tk_api_media_rtsp_server_stop(ctx);
    tk_api_media_rtsp_server_close(ctx);
}

void TestCamera::videoThread(Feed &f)
{
    // Codec 10 selects H.264 and any other value selects H.265, at 25 fps with a 512*1024 rate.
    misim::EncoderConfig cfg{f.codec == 10 ? E_MI_VENC_MODTYPE_H264E : E_MI_VENC_MODTYPE_H265E,
                             f.w, f.h, 25, config_.gop, 512 * 1024, config_.qmin, config_.qmax, 0};
    auto enc = misim::Encoder::open(cfg);
    if (!enc)
        throw std::runtime_error("encoder open failed");
    int64_t start = tk_test_now_ms();
    for (uint32_t n = 0; !stop_; n++) {
        // Deadlines count from the start rather than from the last wake, so lateness never
        // accumulates. A late frame is sent at once; for example, frame 10 is due at start+400.
        int64_t due = start + (int64_t)n * kFrameMs;
        int64_t wait = due - tk_test_now_ms();
        if (wait > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        auto scene = std::make_shared<misim::Scene>();
        scene->seq = n;
        scene->pts_us = (uint64_t)due * 1000;
        // Something moves, so that P pictures carry data as a camera's do.
        scene->objects.push_back(misim::Object{1, MISIM_OBJ_BOX, (double)(n * 24 % 1600), 400, 300, 300, 0, 0, 1.0f});
        misim::FramePtr picture = misim::render(scene, f.w, f.h);
        picture->pts_us = scene->pts_us;
        // Consuming the flag merges several requests made within one frame into a single key
        // picture.
        misim::AuPtr au = enc->encode(*picture, f.idr.exchange(false));
        // A frame without output is dropped, but n still advances, so later deadlines stay on
        // schedule.
        if (!au)
            continue;
        int type = au->key ? 0 : 1;
        if (f.viaDispatch) {
            tk_api_dispatch_inject(tk_api_dispatch_get(), 0, f.id, f.codec, type, au->data.data(),
                                   (uint32_t)au->data.size(), (uint64_t)due, (uint64_t)due);
        } else {
            // The lock is held across the push, so close() cannot close the server during it.
            std::lock_guard<std::mutex> lock(push_mutex_);
            if (ctx_.load())
                tk_api_media_rtsp_server_push_frame(ctx_.load(), f.id, type, au->data.data(), (int)au->data.size(),
                                                    due, due);
        }
    }
}

void TestCamera::audioThread()
{
    std::string chunk(kAudioChunk, '\0');
    int64_t start = tk_test_now_ms();
    for (int64_t n = 0; !stop_; n++) {
        int64_t due = start + n * 64;
        int64_t wait = due - tk_test_now_ms();
        if (wait > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        // The sample index runs across chunks, so the sine keeps its phase. A period of 16 samples
        // at 16 kHz gives 1 kHz, with a peak of 8000.
        for (int i = 0; i < kAudioChunk; i++) // 1 kHz at 16 kHz
            chunk[i] = (char)tk_g711_alaw_encode((int16_t)(8000 * sin(2 * M_PI * (double)(n * kAudioChunk + i) / 16)));
        std::lock_guard<std::mutex> lock(push_mutex_);
        // This pushes to stream 3, the audio stream created in open().
        if (ctx_.load())
            tk_api_media_rtsp_server_push_frame(ctx_.load(), 3, 10, (const uint8_t *)chunk.data(), kAudioChunk, due, due);
    }
}

