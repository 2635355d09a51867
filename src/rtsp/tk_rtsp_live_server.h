// LiveRTSPServer: the RTSP library's scheduler, environment and server, the event
// loop on the thread "tk_rtsp_server", one stream source per stream id (each
// behind a replicator) and the published sessions.
//
// Library objects belong to the event loop. While the loop runs, other threads
// reach them only through work posted to it; while it is held (before start,
// after stop) the calling thread uses them directly. Frames never need either:
// they cross into the sources' own queues.
#pragma once

#include "rtsp_server.h"
#include "stream_replicator.h"
#include "tk_api_media_rtsp_server.h"
#include "tk_rtsp_stream_source.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class VideoMediaSubsession;
class AudioMediaSubsession;

struct rtsp_stream_slot {
    int streamid;
    int is_video;
    tkrtsp::StreamReplicator *replicator; // null: the slot is free
    PacketStreamSource *source;
};

struct rtsp_session_entry {
    char name[128]; // empty: the entry is free
    AudioMediaSubsession *audio;
    VideoMediaSubsession *video;
    tkrtsp::ServerMediaSession *session;
};

class LiveRTSPServer {
public:
    static const int kSessions = 5;
    enum { STATE_STARTING = 0, STATE_RUNNING = 1, STATE_LEFT = 2, STATE_CLOSED = 3 };

    LiveRTSPServer();
    ~LiveRTSPServer();
    LiveRTSPServer(const LiveRTSPServer &) = delete;
    LiveRTSPServer &operator=(const LiveRTSPServer &) = delete;

    // Creates the library's server and the (held) event-loop thread: 0 or -1.
    int createRtspServer(const char *bindAddress, int rtspPort, int httpPort);
    // Let the loop run / hold it; each waits at most 500 ms for the thread.
    int startRtspServer();
    int stopRtspServer();
    // Ends the thread and closes the library's server.
    int closeRtspServer();
    int runState() const { return fRunState.load(); }
    // True on the event-loop thread (where callbacks of the sources run).
    bool onLoopThread() const { return fScheduler->inLoopThread(); }

    void setCmdHandler(tk_rtsp_cmd_handler handler);
    void sendExtraData(const char *text, int length);
    void removeClient(unsigned clientId);

    // A stream id already in use is left as it is. -1 for an id outside 0..11.
    int addAudioStream(const rtsp_audio_format &in, const rtsp_audio_format &out);
    int addVideoStream(const rtsp_video_info &info, const rtsp_video_callbacks &callbacks);
    // Publishes the session; audioId -1: video only. The session, or null.
    tkrtsp::ServerMediaSession *addServerMediaSession(const char *name, int audioId, int videoId);

    // Any thread: the frame reaches the stream's source (copied / referenced).
    int pushFrame(int streamId, const uint8_t *data, int length, int64_t ptsMs, int64_t dtsMs, bool key);
    int pushPacket(const AVPacket *pkt);

private:
    void run();
    // Runs work where library objects may be touched: at once on the loop thread
    // or while the loop is held, else posted to it (waiting for it when wait).
    void runInLoop(const std::function<void()> &work, bool wait);
    bool waitRunState(bool running, const char *timeoutText);
    // Fills the free slot of streamId with make()'s source behind a replicator.
    int addStream(int streamId, bool isVideo, const std::function<PacketStreamSource *()> &make,
                  const char *logFormat);
    int injectInto(int streamId, const AVPacket *pkt);
    rtsp_session_entry *sessionEntry(const char *name);

    std::string fBindAddress;
    int fRtspPort = 8554;
    int fHttpPort = 0;
    volatile char fQuit = 0;
    volatile char fWatch = 0; // non-zero: the loop is held (or returns)
    std::thread fThread;
    tkrtsp::RTSPServer *fRtspServer = nullptr;
    tkrtsp::TaskScheduler *fScheduler;
    tkrtsp::UsageEnvironment *fEnv;
    void *fAuthDB = nullptr;
    std::atomic<int> fRunState{STATE_STARTING};
    // Held by the thread while it enters or leaves the loop, by callers that use
    // library objects while the loop is held.
    std::mutex fLoopMutex;
    bool fLoopActive = false;
    rtsp_stream_slot fSlots[TK_RTSP_STREAM_SLOTS];
    rtsp_session_entry fSessions[kSessions];
};
