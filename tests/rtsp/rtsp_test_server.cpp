// A server on our RTSP library fed from media files: "md0_0" streams the H.265
// file, "md0_1" the H.264 file, both with the A-law file as track 1. The files
// play in real time and loop; all clients of a track share one source and sink,
// and each client starts at a key frame. Tests drive it
// through a control FIFO (one command a line):
//   extra TEXT      hand TEXT to every video client for the extra channel
//   forcequit ID    force-quit the client session with hex id ID
//   stat            print "stat sessions=N connections=N fds=N"
//   quit            leave
// usage: rtsp_test_server [--port N] [--http N] [--reclaim S] [--h264 F] [--h265 F]
//                         [--nofile N]   (descriptor limit, as a board's service has)
#include "annexb.h"
#include "h264or5_framer.h"
#include "h264or5_nal.h"
#include "h264or5_rtp_sink.h"
#include "on_demand_subsession.h"
#include "rtsp_server.h"
#include "simple_rtp_sink.h"
#include "stream_replicator.h"
#include "tk_live_clock.h"
#include "tk_test_process.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace tkrtsp;

namespace {

// One frame every 40000 us is 25 frames/s. At the 8000 Hz A-law rate, 40 ms of audio is 320
// one-byte samples, which is kAudioFrameBytes.
const int64_t kFrameUs = 40000; // 25 frames/s, and 40 ms of audio per frame
const unsigned kAudioFrameBytes = 320;

// doEventLoop returns once this is nonzero. The signal handler and the quit command both set it
// with an atomic store.
volatile char quitFlag = 0;

// Splits microseconds into seconds and remainder, e.g. 1234567 us gives 1 s and 234567 us.
struct timeval timevalOf(int64_t us)
{
    struct timeval tv;
    tv.tv_sec = us / 1000000;
    tv.tv_usec = us % 1000000;
    return tv;
}

// Frames of a looping file delivered in real time: frame k is due k * 40 ms after
// the start. A source left unread for a while catches up with real time again.
class RealTimeFileSource : public FramedSource {
protected:
    // The start time is taken at construction, so frame due times count from the source's
    // creation, not from the first client.
    RealTimeFileSource(UsageEnvironment &env) : FramedSource(env), fStartUs(tk_live_now_us()) {}
    virtual size_t numFrames() const = 0;
    // By default any frame may be jumped to when catching up. Audio keeps this default.
    virtual bool isKeyFrame(uint64_t index) const { return true; }
    // Copies the next piece of frame fIndex; false when the frame is used up.
    virtual bool nextPiece(const unsigned char *&data, size_t &size, bool &first) = 0;
    // Whether the piece just taken is the frame's last.
    virtual bool lastPiece() const { return true; }

    void doGetNextFrame() override { deliver(); }

    // Grows without bound. The subclasses wrap it modulo their frame count.
    uint64_t fIndex = 0;

private:
    static void deliverTask(void *clientData)
    {
        auto *self = static_cast<RealTimeFileSource *>(clientData);
        // The scheduled task has run by now, so its stored handle is cleared before delivering.
        self->nextTask() = nullptr;
        self->deliver();
    }

    // Hands over one piece per call. It skips used-up frames, catches up if more than a second
    // late, waits for the due time at a frame's first piece, then copies the piece. nextPiece is
    // called twice with the same fIndex and fPieceIndex, so both calls return the same piece.
    void deliver()
    {
        const unsigned char *data;
        size_t size;
        bool first;
        // Moves past frames whose pieces are all taken, resetting the piece index for each new
        // frame.
        while (!nextPiece(data, size, first)) {
            fIndex++;
            fPieceIndex = 0;
        }
        int64_t now = tk_live_now_us();
        int64_t due = fStartUs + (int64_t)fIndex * kFrameUs;
        // Only at a frame's start: if more than a second behind, jump to the frame due now, then
        // forward to a key frame. Example: 5 s after the start at index 10, k = 125 and moves on
        // to the first key frame from 125.
        if (first && now - due > 1000000) {
            uint64_t k = (uint64_t)((now - fStartUs) / kFrameUs);
            while (!isKeyFrame(k))
                k++;
            fIndex = k;
            fPieceIndex = 0;
            due = fStartUs + (int64_t)fIndex * kFrameUs;
        }
        // A frame not yet due is delivered later by a delayed task. Later pieces of the same frame
        // go out at once.
        if (first && due > now) {
            nextTask() = envir().taskScheduler().scheduleDelayedTask(due - now, deliverTask, this);
            return;
        }
        nextPiece(data, size, first);
        fPieceIndex++;
        // A piece larger than the sink's buffer is cut to fMaxSize, and the excess is reported as
        // truncated bytes.
        fFrameSize = (unsigned)std::min<size_t>(size, fMaxSize);
        fNumTruncatedBytes = (unsigned)(size - fFrameSize);
        memcpy(fTo, data, fFrameSize);
        // All pieces of a frame carry the frame's due time as their presentation time.
        fPresentationTime = timevalOf(due);
        // No duration: the frames come at their due times already. A sink paces
        // by durations from its first picture on, and a stream whose first picture
        // came late (a loaded machine) would stay that late behind its time stamps.
        fDurationInMicroseconds = 0;
        // lastPiece checks the index after the increment. For video it is true on the access
        // unit's last NAL unit, and for audio it is always true.
        fEndsPicture = lastPiece();
        FramedSource::afterGetting(this);
    }

    int64_t fStartUs;

protected:
    // Position within the current frame. It is reset to 0 whenever fIndex moves on.
    size_t fPieceIndex = 0;
};

// One NAL unit per frame of the library's pull model.
class FileVideoSource : public RealTimeFileSource {
public:
    // Each access unit is one frame. Its NAL units are delivered one per call and share the
    // frame's due time.
    FileVideoSource(UsageEnvironment &env, std::vector<AccessUnit> aus) : RealTimeFileSource(env), fAUs(std::move(aus))
    {
    }

private:
    size_t numFrames() const override { return fAUs.size(); }
    // The index wraps over the looping file, so the catch-up search can run past the last access
    // unit.
    bool isKeyFrame(uint64_t index) const override { return fAUs[index % fAUs.size()].key; }
    bool nextPiece(const unsigned char *&data, size_t &size, bool &first) override
    {
        const AccessUnit &au = fAUs[fIndex % fAUs.size()];
        if (fPieceIndex >= au.nals.size())
            return false;
        data = (const unsigned char *)au.nals[fPieceIndex].data();
        size = au.nals[fPieceIndex].size();
        first = fPieceIndex == 0;
        return true;
    }
    bool lastPiece() const override { return fPieceIndex >= fAUs[fIndex % fAUs.size()].nals.size(); }
    std::vector<AccessUnit> fAUs;
};

class FileAudioSource : public RealTimeFileSource {
public:
    FileAudioSource(UsageEnvironment &env, std::string samples) : RealTimeFileSource(env), fSamples(std::move(samples))
    {
        // Drops a trailing partial frame, so only whole 320-byte frames remain.
        fSamples.resize(fSamples.size() / kAudioFrameBytes * kAudioFrameBytes);
    }

private:
    size_t numFrames() const override { return fSamples.size() / kAudioFrameBytes; }
    bool nextPiece(const unsigned char *&data, size_t &size, bool &first) override
    {
        // Each audio frame is a single piece. The second call for a frame reports it used up.
        if (fPieceIndex > 0)
            return false;
        size_t frame = fIndex % numFrames();
        data = (const unsigned char *)fSamples.data() + frame * kAudioFrameBytes;
        size = kAudioFrameBytes;
        first = true;
        return true;
    }
    std::string fSamples;
};

// Drops units until a new client's stream can be decoded: from the first
// parameter set (which the encoder puts before every key frame).
class KeyFrameGate : public FramedFilter {
public:
    KeyFrameGate(UsageEnvironment &env, FramedSource *input, int hNumber) : FramedFilter(env, input), fH(hNumber) {}

private:
    void doGetNextFrame() override
    {
        // Pulls straight from the input. handleClosure closes this filter when the input closes.
        fInputSource->getNextFrame(fTo, fMaxSize, afterGettingFrame, this, FramedSource::handleClosure, this);
    }
    static void afterGettingFrame(void *clientData, unsigned frameSize, unsigned numTruncatedBytes,
                                  struct timeval presentationTime, unsigned durationInMicroseconds)
    {
        auto *self = static_cast<KeyFrameGate *>(clientData);
        // While closed, each unit is checked and dropped by asking the input for the next one into
        // the same buffer. The gate opens on an SPS for H.264 or a VPS for H.265, and that unit is
        // passed on.
        if (!self->fOpen) {
            unsigned type = frameSize >= 2 ? nalUnitType(self->fH, self->fTo) : 0;
            ParameterSetKind kind = parameterSetKind(self->fH, type);
            self->fOpen = kind == (self->fH == 264 ? PS_SPS : PS_VPS);
            if (!self->fOpen) {
                self->doGetNextFrame();
                return;
            }
        }
        self->fFrameSize = frameSize;
        self->fNumTruncatedBytes = numTruncatedBytes;
        self->fPresentationTime = presentationTime;
        self->fDurationInMicroseconds = durationInMicroseconds;
        // endsPicture comes from the input, so a picture's last NAL unit keeps its mark through
        // the gate.
        self->fEndsPicture = self->fInputSource->endsPicture();
        FramedSource::afterGetting(self);
    }
    int fH;
    // Once open, the gate stays open for this client's stream.
    bool fOpen = false;
};

struct SinkOptions {
    bool extension = false;
};

class TestVideoSubsession : public OnDemandServerMediaSubsession {
public:
    TestVideoSubsession(UsageEnvironment &env, RTSPServer &server, StreamReplicator *replicator, int hNumber,
                        const std::string &stream, SinkOptions options)
        : OnDemandServerMediaSubsession(env, true), fServer(server), fReplicator(replicator), fH(hNumber),
          fOptions(options)
    {
        // The file's first parameter sets are handed to every RTP sink made in createNewRTPSink.
        // fVPS stays empty for H.264.
        annexb_parameter_sets(stream, hNumber, fVPS, fSPS, fPPS);
    }

    void sendExtraData(const std::string &text)
    {
        // Reaches only started clients: an id is in fClients from startStream until deleteStream.
        for (auto &c : fClients)
            static_cast<MultiFramedRTPSink *>(rtpSinkOf(c.second))->setExtraData(text.data(), (int)text.size());
    }

    void startStream(unsigned id, void *token, TaskFunc *rr, void *rrData, unsigned short &seq,
                     unsigned &ts) override
    {
        // The client is recorded under its session id before the base class starts its stream.
        fClients[id] = token;
        OnDemandServerMediaSubsession::startStream(id, token, rr, rrData, seq, ts);
    }

    void deleteStream(unsigned id, void *&token) override
    {
        fClients.erase(id);
        OnDemandServerMediaSubsession::deleteStream(id, token);
    }

protected:
    FramedSource *createNewStreamSource(unsigned, unsigned &estBitrate) override
    {
        estBitrate = 1500;
        // Each client gets its own replica of the shared file source, gated to start at a
        // parameter set and then framed for its codec.
        FramedSource *gate = new KeyFrameGate(envir(), fReplicator->createStreamReplica(), fH);
        if (fH == 264)
            return H264VideoStreamDiscreteFramer::createNew(envir(), gate);
        return H265VideoStreamDiscreteFramer::createNew(envir(), gate);
    }

    RTPSink *createNewRTPSink(Groupsock *gs, unsigned char pt, FramedSource *) override
    {
        auto u = [](const std::string &s) { return (const unsigned char *)s.data(); };
        H264or5VideoRTPSink *sink;
        if (fH == 264)
            sink = H264VideoRTPSink::createNew(envir(), gs, pt, 307200, fOptions.extension, u(fSPS),
                                               (unsigned)fSPS.size(), u(fPPS), (unsigned)fPPS.size());
        else
            sink = H265VideoRTPSink::createNew(envir(), gs, pt, 307200, fOptions.extension, u(fVPS),
                                               (unsigned)fVPS.size(), u(fSPS), (unsigned)fSPS.size(), u(fPPS),
                                               (unsigned)fPPS.size());
        // On a send error, the client id is printed and flushed, and then its session is
        // force-quit, so tests can see sessions that failed sends dropped.
        sink->setOnSendErrorFunc(onSendError, this);
        return sink;
    }

private:
    static void onSendError(void *clientData, uint32_t id)
    {
        printf("onSendError clientid=%08X\n", id);
        fflush(stdout);
        static_cast<TestVideoSubsession *>(clientData)->fServer.forceQuitClientSession(id);
    }

    RTSPServer &fServer;
    StreamReplicator *fReplicator;
    int fH;
    SinkOptions fOptions;
    std::string fVPS, fSPS, fPPS;
    std::map<unsigned, void *> fClients; // client session id -> its stream token
};

class TestAudioSubsession : public OnDemandServerMediaSubsession {
public:
    TestAudioSubsession(UsageEnvironment &env, StreamReplicator *replicator, SinkOptions options)
        : OnDemandServerMediaSubsession(env, true), fReplicator(replicator), fOptions(options)
    {
    }

protected:
    FramedSource *createNewStreamSource(unsigned, unsigned &estBitrate) override
    {
        estBitrate = 64;
        return fReplicator->createStreamReplica();
    }
    RTPSink *createNewRTPSink(Groupsock *gs, unsigned char, FramedSource *) override
    {
        // A-law audio as payload type 8 at 8000 Hz, named "PCMA" with one channel.
        return SimpleRTPSink::createNew(envir(), gs, 8, 8000, "audio", "PCMA", 1, true, true, 10000, fOptions.extension);
    }

private:
    StreamReplicator *fReplicator;
    SinkOptions fOptions;
};

int cmdHandler(const char *body, int bodyLength, char *reply, int *replyLength)
{
    // Replies "[Success]\r\n" to any body, nothing to "noreply", and TEXT to "echo TEXT". The
    // reply is cut to *replyLength bytes and no NUL is added.
    std::string b(body, (size_t)bodyLength);
    std::string text = "[Success]\r\n";
    if (b == "noreply")
        text.clear();
    else if (b.compare(0, 5, "echo ") == 0)
        text = b.substr(5);
    if ((int)text.size() > *replyLength)
        text.resize((size_t)*replyLength);
    memcpy(reply, text.data(), text.size());
    *replyLength = (int)text.size();
    return 0;
}

std::string readFile(const std::string &path)
{
    // Reads the whole file as binary. A file that cannot be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct Control {
    int fd = -1;
    // Bytes read but not yet ended by a newline wait here for the next read.
    std::string pending;
    RTSPServer *server = nullptr;
    std::vector<TestVideoSubsession *> videos;
};

void controlHandler(void *clientData, int)
{
    auto *c = static_cast<Control *>(clientData);
    char buf[4096];
    ssize_t n;
    // Reads until the non-blocking FIFO is empty, then handles each complete line. A partial line
    // stays pending.
    while ((n = read(c->fd, buf, sizeof buf)) > 0)
        c->pending.append(buf, (size_t)n);
    size_t eol;
    while ((eol = c->pending.find('\n')) != std::string::npos) {
        std::string line = c->pending.substr(0, eol);
        c->pending.erase(0, eol + 1);
        if (line.compare(0, 6, "extra ") == 0) {
            for (auto *v : c->videos)
                v->sendExtraData(line.substr(6));
        } else if (line.compare(0, 10, "forcequit ") == 0) {
            // The id is read as hex, e.g. "forcequit 1A2B" quits session 0x1A2B. Text that is not
            // hex gives 0.
            c->server->forceQuitClientSession((uint32_t)strtoul(line.c_str() + 10, nullptr, 16));
        } else if (line == "stat") {
            printf("stat sessions=%u connections=%u fds=%d\n", c->server->numClientSessions(),
                   c->server->numClientConnections(), tk_test_count_fds());
        } else if (line == "quit") {
            __atomic_store_n(&quitFlag, 1, __ATOMIC_RELEASE);
        }
        // Flushing after each line lets a test reading stdout see the stat line at once.
        fflush(stdout);
    }
}

void onSignal(int)
{
    // Only sets the flag, and the event loop ends at its next check.
    __atomic_store_n(&quitFlag, 1, __ATOMIC_RELEASE);
}

} // namespace

int main(int argc, char **argv)
{
    unsigned port = 8554, http = 0, reclaim = 30, nofile = 0;
    std::string h264, h265, alaw, control;
    SinkOptions options;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Takes the next argument. A flag given last gets empty text, so "--port" alone sets port
        // 0 through atoi.
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--port") port = (unsigned)atoi(value().c_str());
        else if (a == "--http") http = (unsigned)atoi(value().c_str());
        else if (a == "--reclaim") reclaim = (unsigned)atoi(value().c_str());
        else if (a == "--h264") h264 = value();
        else if (a == "--h265") h265 = value();
        else if (a == "--alaw") alaw = value();
        else if (a == "--control") control = value();
        else if (a == "--extension") options.extension = true;
        else if (a == "--nofile") nofile = (unsigned)atoi(value().c_str());
        else {
            fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    struct rlimit limit;
    // Only the soft limit changes. setrlimit fails when nofile is above the hard limit.
    if (nofile && getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = nofile;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            perror("setrlimit");
            return 1;
        }
    }
    // With SIGPIPE ignored, writing to a client that has closed its socket returns an error
    // instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGTERM, onSignal);
    signal(SIGINT, onSignal);

    TaskScheduler *scheduler = BasicTaskScheduler::createNew(10000);
    UsageEnvironment *env = BasicUsageEnvironment::createNew(*scheduler);
    // Set before any sink is created, so every outgoing packet buffer can hold 512 KiB.
    OutPacketBuffer::maxSize = 524288;
    RTSPServer *server = RTSPServer::createNew(*env, (uint16_t)port, nullptr, reclaim);
    if (!server) {
        printf("Failed to create RTSP server: %s\n", env->getResultMsg());
        return 1;
    }
    if (http && !server->setUpTunnelingOverHTTP((uint16_t)http)) {
        printf("setUpTunnelingOverHTTP failed: %s\n", env->getResultMsg());
        return 1;
    }
    server->setCmdHandler(cmdHandler);

    std::vector<StreamReplicator *> replicators;
    StreamReplicator *audio = nullptr;
    if (!alaw.empty()) {
        // One audio source and replicator serve the audio track of both video sessions.
        audio = StreamReplicator::createNew(*env, new FileAudioSource(*env, readFile(alaw)), false);
        replicators.push_back(audio);
    }
    Control ctl;
    ctl.server = server;
    const struct {
        const char *name;
        int h;
        std::string *file;
    } streams[] = {{"md0_0", 265, &h265}, {"md0_1", 264, &h264}};
    for (const auto &s : streams) {
        if (s.file->empty())
            continue;
        std::string data = readFile(*s.file);
        // The file is split into access units once, at startup. A file with none stops the server.
        std::vector<AccessUnit> aus = annexb_access_units(data, s.h);
        if (aus.empty()) {
            fprintf(stderr, "no access units in %s\n", s.file->c_str());
            return 1;
        }
        auto *video = StreamReplicator::createNew(*env, new FileVideoSource(*env, aus), false);
        replicators.push_back(video);
        ServerMediaSession *sms = ServerMediaSession::createNew(*env, s.name, nullptr, "TK_IPC Streaming Session");
        if (audio)
            sms->addSubsession(new TestAudioSubsession(*env, audio, options));
        // The whole file is passed in only so its parameter sets can be taken.
        auto *vs = new TestVideoSubsession(*env, *server, video, s.h, data, options);
        sms->addSubsession(vs);
        ctl.videos.push_back(vs);
        server->addServerMediaSession(sms);
        printf("Play this stream using the URL %s\n", server->rtspURL(sms).c_str());
    }

    if (!control.empty()) {
        // Opening the FIFO read-write keeps a writer of our own, so reads do not hit end of file
        // when a test closes its end. O_NONBLOCK makes the read loop stop once the FIFO is empty.
        ctl.fd = open(control.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (ctl.fd < 0) {
            perror(control.c_str());
            return 1;
        }
        scheduler->turnOnBackgroundReadHandling(ctl.fd, controlHandler, &ctl);
    }
    // Printed after every session and the control FIFO are set up, with the ports actually bound.
    printf("ready port=%u http=%u\n", server->port(), server->httpServerPortNum());
    fflush(stdout);

    // Runs until quitFlag becomes nonzero.
    scheduler->doEventLoop(&quitFlag);

    // The server is closed first, then each replicator.
    Medium::close(server);
    for (auto *r : replicators)
        Medium::close(r);
    if (ctl.fd >= 0)
        close(ctl.fd);
    env->reclaim();
    delete scheduler;
    printf("server stopped\n");
    return 0;
}
