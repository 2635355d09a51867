/*
 * Runs the library's event loop on a thread of its own, so other threads can create streams,
 * publish sessions, remove clients and feed packets. The thread starts held: while fWatch is 1,
 * run() polls every 100 ms. startRtspServer clears fWatch and waits about half a second for
 * STATE_RUNNING. stopRtspServer sets it again, which makes doEventLoop return. runInLoop is the
 * bridge to the loop: on the loop thread, or while the loop is held, it runs the work directly;
 * otherwise it posts the work to the scheduler and may wait for it. Each stream id owns one slot
 * holding a replicator over its source, and frames go straight into those sources' queues.
 */
#include "tk_rtsp_live_server.h"

#include "net_socket.h"
#include "rtp_sink.h"
#include "server_media_session.h"
#include "tk_live_log.h"
#include "tk_log.h"
#include "tk_rtsp_subsession.h"
#include "tk_syslog.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <pthread.h>

extern "C" {
#include <libavcodec/packet.h>
}

using namespace tkrtsp;

namespace {

// Scheduler granularity of 10 ms.
const unsigned kGranularityUs = 10000;
// Passed to the library's RTSP server at creation.
const unsigned kReclamationSeconds = 30;
const int kWaitStepMs = 50;
// The wait gives up only when waited exceeds 500. That happens at the 550 check, so there are 12
// checks and about 550 ms in all.
const int kWaitLimitMs = 500;
const int kHeldPollMs = 100;

// Failures of the library that reach the persistent system log in one run of
// the program. Most follow what a client does (its session cut off or timed
// out, a send to it failed), which it may repeat at will, and that log keeps the
// camera's lasting events in 32 KiB: past this many, the rest go to the
// ordinary log only.
const int kPersistentFailures = 32;
// Shared by every server in the process.
std::atomic<int> persistent_failures{0};

// The library's messages: failures (meant for standard error) also go to the
// persistent system log, up to the bound above; everything is an information line.
void tk_live_log(int level, const char *fmt, va_list ap)
{
    // Messages longer than 4095 characters are truncated.
    char text[4096];
    vsnprintf(text, sizeof text, fmt, ap);
    if (level > 0 && persistent_failures.load() < kPersistentFailures) {
        int n = ++persistent_failures;
        // Two threads can both pass the first check. The number returned by the increment decides
        // which of them writes, so at most 32 messages reach the system log.
        if (n <= kPersistentFailures)
            tk_syslog(0, "%s", text);
        // Only the 32nd failure hits this, so the notice is written once per run.
        if (n == kPersistentFailures)
            tk_syslog(0, "live555: further failures in the ordinary log only\n");
    }
    // Every message is written here at information level, whether or not it also went to the
    // system log.
    tk_log_info("live555: %s", text);
}

void sleep_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool valid_stream_id(int id)
{
    // Accepts ids 0 to 11, the slot count.
    return id >= 0 && id < TK_RTSP_STREAM_SLOTS;
}

} // namespace

// The scheduler is created before the environment that is built on it. The log function set here
// is the one shared by the whole library.
LiveRTSPServer::LiveRTSPServer()
    : fScheduler(BasicTaskScheduler::createNew(kGranularityUs)), fEnv(BasicUsageEnvironment::createNew(*fScheduler))
{
    tk_live_set_log_func(tk_live_log);
    memset(fSlots, 0, sizeof fSlots);
    memset(fSessions, 0, sizeof fSessions);
    tk_log_debug("LiveRTSPServer\n ");
}

LiveRTSPServer::~LiveRTSPServer()
{
    // A thread that is still running is stopped and joined first, so nothing runs on the loop
    // during the teardown below.
    if (fThread.joinable())
        closeRtspServer();
    // Sessions and their clients go with the server, before the sources they read.
    Medium::close(fRtspServer);
    fRtspServer = nullptr;
    for (auto &slot : fSlots)
        if (slot.replicator)
            Medium::close(slot.replicator);
    memset(fSlots, 0, sizeof fSlots);
    // The environment is reclaimed before the scheduler it refers to is deleted.
    fEnv->reclaim();
    delete fScheduler;
    tk_log_debug("~LiveRTSPServer\n ");
}

int LiveRTSPServer::createRtspServer(const char *bindAddress, int rtspPort, int httpPort)
{
    if (bindAddress)
        fBindAddress = bindAddress;
    fRtspPort = rtspPort;
    fHttpPort = httpPort;
    // A library-wide limit on the size of an outgoing packet buffer, 512 KiB.
    OutPacketBuffer::maxSize = 524288;
    if (!fBindAddress.empty()) {
        tk_log_info("addresses=%s", fBindAddress.c_str());
        struct in_addr a;
        // Only a dotted IPv4 address is accepted. A name or an IPv6 address fails here.
        if (inet_pton(AF_INET, fBindAddress.c_str(), &a) != 1) {
            // Never fall back to every interface when one was asked for.
            tk_log_error("addresses.numAddresses NULL");
            return -1;
        }
        // A library-wide setting in network byte order. It applies to sockets created after this
        // point.
        ReceivingInterfaceAddr = a.s_addr;
    } else {
        tk_log_info("addresses is NULL");
        ReceivingInterfaceAddr = INADDR_ANY;
    }
    fRtspServer = RTSPServer::createNew(*fEnv, (uint16_t)fRtspPort, fAuthDB, kReclamationSeconds);
    if (!fRtspServer) {
        tk_log_error("LIVE555: Failed to create RTSP server: %s", fEnv->getResultMsg());
        return -1;
    }
    if (fHttpPort != 0) {
        tk_log_info("setUpTunnelingOverHTTP mHttpTunnelingPort=%d", fHttpPort);
        // A tunnelling failure is only logged. The server is still created and still returns 0.
        if (!fRtspServer->setUpTunnelingOverHTTP((uint16_t)fHttpPort))
            tk_log_error("setUpTunnelingOverHTTP failed: %s", fEnv->getResultMsg());
    }
    // The flags are set before the thread exists, so run() starts held and does not enter the loop
    // until startRtspServer.
    __atomic_store_n(&fWatch, 1, __ATOMIC_RELEASE);
    __atomic_store_n(&fQuit, 0, __ATOMIC_RELEASE);
    fRunState = STATE_STARTING;
    fThread = std::thread(&LiveRTSPServer::run, this);
    return 0;
}

void LiveRTSPServer::run()
{
    pthread_setname_np(pthread_self(), "tk_rtsp_server");
    while (!__atomic_load_n(&fQuit, __ATOMIC_ACQUIRE)) {
        if (__atomic_load_n(&fWatch, __ATOMIC_ACQUIRE)) {
            sleep_ms(kHeldPollMs);
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(fLoopMutex);
            // fWatch is checked again under the lock, so a stop that lands between the first check
            // and the lock is honoured. runInLoop reads fLoopActive under the same lock.
            if (__atomic_load_n(&fWatch, __ATOMIC_ACQUIRE))
                continue;
            fLoopActive = true;
            fRunState = STATE_RUNNING;
        }
        tk_log_info("start  doEventLoop\n");
        // Returns once fWatch becomes nonzero, which happens in stopRtspServer or closeRtspServer.
        fScheduler->doEventLoop(&fWatch);
        tk_log_info("exit  doEventLoop\n");
        std::lock_guard<std::mutex> lock(fLoopMutex);
        // Work posted while the loop was leaving runs before the loop counts as held.
        static_cast<BasicTaskScheduler *>(fScheduler)->singleStep(0);
        // From here on, runInLoop runs work on the calling thread instead of posting it.
        fLoopActive = false;
        fRunState = STATE_LEFT;
    }
}

void LiveRTSPServer::runInLoop(const std::function<void()> &work, bool wait)
{
    // On the loop thread the work runs directly. Posting and then waiting from that thread would
    // never finish.
    if (fScheduler->inLoopThread()) {
        work();
        return;
    }
    std::unique_lock<std::mutex> lock(fLoopMutex);
    // While the loop is held, the work runs on the caller's thread under fLoopMutex. This stops
    // run() from entering the loop until the work is done.
    if (!fLoopActive) {
        work();
        return;
    }
    // Work that is not waited for runs after this call returns. Such callers capture by value, as
    // sendExtraData and removeClient do.
    if (!wait) {
        fScheduler->post(work);
        return;
    }
    // The promise sits behind a shared pointer because the posted function must be copyable and a
    // promise is not.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    fScheduler->post([work, done] {
        work();
        done->set_value();
    });
    // The lock is dropped before waiting. If the loop is leaving, run() needs this lock to reach
    // the singleStep that runs the posted work.
    lock.unlock();
    finished.wait();
}

bool LiveRTSPServer::waitRunState(bool running, const char *timeoutText)
{
    for (int waited = 0;; waited += kWaitStepMs) {
        int state = fRunState.load();
        // A wait for running accepts only STATE_RUNNING. A wait for stopped accepts any other
        // state.
        if (running ? state == STATE_RUNNING : state != STATE_RUNNING)
            return true;
        if (waited > kWaitLimitMs) {
            printf("%s\n", timeoutText);
            fflush(stdout);
            return false;
        }
        sleep_ms(kWaitStepMs);
    }
}

int LiveRTSPServer::startRtspServer()
{
    __atomic_store_n(&fWatch, 0, __ATOMIC_RELEASE);
    // The timeout is only printed, so this method returns 0 whether or not the loop started.
    waitRunState(true, " startRtspServer wait timeout force exit");
    return 0;
}

int LiveRTSPServer::stopRtspServer()
{
    // Setting fWatch makes doEventLoop return, and run() then holds the loop again.
    __atomic_store_n(&fWatch, 1, __ATOMIC_RELEASE);
    waitRunState(false, " stopRtspServer wait timeout force exit");
    return 0;
}

int LiveRTSPServer::closeRtspServer()
{
    __atomic_store_n(&fWatch, 1, __ATOMIC_RELEASE);
    // fQuit ends run()'s outer loop, and fWatch ends an event loop that is still running. The join
    // waits for both.
    __atomic_store_n(&fQuit, 1, __ATOMIC_RELEASE);
    if (fThread.joinable())
        fThread.join();
    fRunState = STATE_CLOSED;
    Medium::close(fRtspServer);
    // Set to null so that the destructor and the loop's own work find no server later.
    fRtspServer = nullptr;
    return 0;
}

void LiveRTSPServer::setCmdHandler(tk_rtsp_cmd_handler handler)
{
    // The call waits, so the handler is in place before the method returns.
    runInLoop([this, handler] {
        if (fRtspServer)
            fRtspServer->setCmdHandler(handler);
    }, true);
}

void LiveRTSPServer::sendExtraData(const char *text, int length)
{
    // The text is copied on the caller's thread, because the work may run after the caller's
    // buffer is gone.
    std::string copy(text, (size_t)length);
    runInLoop([this, copy] {
        // The text reaches only sessions recorded in fSessions, through their video subsession.
        for (auto &e : fSessions)
            if (e.video)
                e.video->sendExtraData(copy.data(), (int)copy.size());
    }, false);
}

void LiveRTSPServer::removeClient(unsigned clientId)
{
    // Not waited for: removing a client takes effect later unless this is called on the loop
    // thread.
    runInLoop([this, clientId] {
        if (fRtspServer)
            fRtspServer->forceQuitClientSession(clientId);
    }, false);
}

int LiveRTSPServer::addStream(int streamId, bool isVideo, const std::function<PacketStreamSource *()> &make,
                              const char *logFormat)
{
    if (!valid_stream_id(streamId))
        return -1;
    // make and logFormat are captured by reference, which depends on wait being true so the work
    // finishes before this method returns.
    runInLoop([&] {
        rtsp_stream_slot &slot = fSlots[streamId];
        // A second add for the same id does not call make and still returns 0.
        if (slot.replicator)
            return; // the first stream of an id stays
        PacketStreamSource *source = make();
        slot = rtsp_stream_slot{streamId, isVideo ? 1 : 0, StreamReplicator::createNew(*fEnv, source, false), source};
        tk_log_info(logFormat, (void *)source, streamId, (void *)slot.replicator);
    }, true);
    return 0;
}

int LiveRTSPServer::addAudioStream(const rtsp_audio_format &in, const rtsp_audio_format &out)
{
    return addStream(in.streamid, false, [&] { return new AudioStreamSource(*fEnv, in, out); },
                     "audiosource=%p,mStreamid=%d audiostream=%p\n");
}

int LiveRTSPServer::addVideoStream(const rtsp_video_info &info, const rtsp_video_callbacks &callbacks)
{
    return addStream(info.streamid, true, [&] {
        auto *source = new VideoStreamSource(*fEnv, info);
        source->setCallbacks(callbacks);
        return source;
    }, "videosource=%p,mStreamid=%d videotream=%p");
}

rtsp_session_entry *LiveRTSPServer::sessionEntry(const char *name)
{
    // A name that is already present reuses its entry. Otherwise the first empty entry is used,
    // and when every entry is taken the result is null.
    for (auto &e : fSessions)
        if (strcmp(e.name, name) == 0)
            return &e;
    for (auto &e : fSessions)
        if (e.name[0] == '\0')
            return &e;
    return nullptr;
}

ServerMediaSession *LiveRTSPServer::addServerMediaSession(const char *name, int audioId, int videoId)
{
    // An audio id below 0 means a video-only session. Any other audio id must be a valid slot.
    if (!name || !valid_stream_id(videoId) || (audioId >= 0 && !valid_stream_id(audioId)))
        return nullptr;
    ServerMediaSession *result = nullptr;
    runInLoop([&] {
        // A slot of the wrong kind counts as missing. For example, a video id that names an audio
        // slot makes the bind fail.
        StreamReplicator *video = fSlots[videoId].is_video ? fSlots[videoId].replicator : nullptr;
        StreamReplicator *audio = audioId >= 0 && !fSlots[audioId].is_video ? fSlots[audioId].replicator : nullptr;
        if (!fRtspServer || !video || (audioId >= 0 && !audio)) {
            tk_log_error("addServerMediaSession %s: no stream audio=%d video=%d", name, audioId, videoId);
            return;
        }
        ServerMediaSession *sms = ServerMediaSession::createNew(*fEnv, name, nullptr, "TK_IPC Streaming Session");
        rtsp_session_entry *entry = sessionEntry(name);
        AudioMediaSubsession *a = nullptr;
        if (audio) {
            a = new AudioMediaSubsession(*fEnv, audio);
            sms->addSubsession(a);
        }
        auto *v = new VideoMediaSubsession(*fEnv, video);
        sms->addSubsession(v);
        // With no free entry the session is still published, but it is not recorded, so
        // sendExtraData does not reach it.
        if (entry) {
            snprintf(entry->name, sizeof entry->name, "%s", name);
            entry->audio = a;
            entry->video = v;
            entry->session = sms;
        }
        tk_log_info("addServerMediaSession audiostream=%p,videotream=%p", (void *)a, (void *)v);
        fRtspServer->addServerMediaSession(sms);
        tk_log_info("Play this stream using the URL %s", fRtspServer->rtspURL(sms).c_str());
        result = sms;
    }, true);
    // Null when the stream check inside the loop work failed.
    return result;
}

// Runs on the caller's thread without runInLoop. It reads fSlots directly, relying on the sources'
// queues for any hand-off to the loop.
int LiveRTSPServer::injectInto(int streamId, const AVPacket *pkt)
{
    if (!valid_stream_id(streamId))
        return -1;
    rtsp_stream_slot &slot = fSlots[streamId];
    // A frame for a stream id that has no slot is dropped, and the result is 0.
    if (!slot.replicator)
        return 0; // no stream of that id: the frame has no effect
    if (slot.is_video)
        return static_cast<VideoStreamSource *>(slot.source)->injectVideoEs(pkt);
    return static_cast<AudioStreamSource *>(slot.source)->injectAudioEs(pkt);
}

int LiveRTSPServer::pushFrame(int streamId, const uint8_t *data, int length, int64_t ptsMs, int64_t dtsMs, bool key)
{
    if (!valid_stream_id(streamId) || length < 0 || (!data && length > 0))
        return -1;
    AVPacket *pkt = av_packet_alloc();
    if (!pkt || av_new_packet(pkt, length) < 0) { // length + 64 zeroed bytes, owned by the packet
        // av_packet_free accepts a null packet and also frees a packet left without data.
        av_packet_free(&pkt);
        return -1;
    }
    if (length > 0)
        memcpy(pkt->data, data, (size_t)length);
    // Milliseconds become microseconds. For example, a pts of 40 gives 40000.
    pkt->pts = ptsMs * 1000;
    pkt->dts = dtsMs * 1000;
    pkt->stream_index = streamId;
    if (key)
        pkt->flags |= AV_PKT_FLAG_KEY;
    // The result of injectInto is not returned, so pushFrame reports 0 once a packet was built.
    injectInto(streamId, pkt);
    // This frees only this function's reference. An audio source has already queued its own
    // reference through newReference.
    av_packet_free(&pkt);
    return 0;
}

int LiveRTSPServer::pushPacket(const AVPacket *pkt)
{
    if (!pkt || !valid_stream_id(pkt->stream_index))
        return -1;
    // The caller keeps its own reference to the packet.
    injectInto(pkt->stream_index, pkt);
    return 0;
}
