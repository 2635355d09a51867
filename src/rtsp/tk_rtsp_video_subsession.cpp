// The video track of a session: one replica, framer and sink shared by all its
// clients, the client table, and the SDP lines from the stream's parameter sets.
#include "tk_rtsp_subsession.h"

#include "h264or5_framer.h"
#include "h264or5_rtp_sink.h"
#include "tk_log.h"
#include "tk_syslog.h"
#include "tk_wallclock.h"

#include <cstdio>
#include <cstdlib>

using namespace tkrtsp;

namespace {

// The buffer size passed to the RTP sink for streams narrower than 1920. The other constant covers
// 1920 and wider.
const unsigned kSmallVideoBuffer = 307200;
const unsigned kLargeVideoBuffer = 512000;

// The key into fClients is eight uppercase hex digits, for example 0x1A2B becomes "00001A2B".
// startStream, deleteStream and onSendError all build it the same way.
std::string client_key(unsigned clientSessionId)
{
    char key[16];
    snprintf(key, sizeof key, "%08X", clientSessionId);
    return key;
}

double wallclock_seconds(void)
{
    struct timeval tv;
    tk_wallclock_now(&tv);
    return (double)tv.tv_sec + (double)tv.tv_usec / 1e6;
}

// This returns a view into s, valid only while s lives unchanged. In createNewRTPSink the strings
// outlive the call that reads them.
const unsigned char *bytes(const std::string &s)
{
    return (const unsigned char *)s.data();
}

} // namespace

// In live555's arguments, true reuses the first source, so one framer chain serves every client.
// Streams with id below 4 count as live.
VideoMediaSubsession::VideoMediaSubsession(UsageEnvironment &env, StreamReplicator *replicator)
    : OnDemandServerMediaSubsession(env, true, 6970, false), fReplicator(replicator),
      fIsLive(static_cast<VideoStreamSource *>(replicator->inputSource())->streamId() < 4)
{
}

VideoMediaSubsession::~VideoMediaSubsession() = default;

VideoStreamSource *VideoMediaSubsession::source() const
{
    return static_cast<VideoStreamSource *>(fReplicator->inputSource());
}

// The same extra data goes to each client's sink.
void VideoMediaSubsession::sendExtraData(const char *text, int length)
{
    for (auto &c : fClients)
        static_cast<MultiFramedRTPSink *>(c.second)->setExtraData(text, length);
}

const char *VideoMediaSubsession::sdpLines()
{
    // If the library builds no lines, nullptr is returned unchanged.
    const char *library = OnDemandServerMediaSubsession::sdpLines();
    if (!library)
        return nullptr;
    tk_log_debug("orgin sdp=%s\n", library);
    std::string vps, sps, pps;
    source()->parameterSets(vps, sps, pps);
    // fSDPLines keeps the returned text alive until the next call.
    fSDPLines = tk_rtsp_video_sdp_lines(library, source()->codecNum(), vps, sps, pps, trackId());
    tk_log_debug("new sdpLines sdp=%s\n", fSDPLines.c_str());
    return fSDPLines.c_str();
}

void VideoMediaSubsession::startStream(unsigned clientSessionId, void *streamToken, TaskFunc *rtcpRRHandler,
                                       void *rtcpRRHandlerClientData, unsigned short &rtpSeqNum,
                                       unsigned &rtpTimestamp)
{
    // The client is recorded and the source told before the library starts the stream. On a first
    // client, onStart flushes the queue and waits for a key frame.
    fClients[client_key(clientSessionId)] = rtpSinkOf(streamToken);
    source()->onStart(clientSessionId);
    OnDemandServerMediaSubsession::startStream(clientSessionId, streamToken, rtcpRRHandler, rtcpRRHandlerClientData,
                                               rtpSeqNum, rtpTimestamp);
    tk_log_debug("video startStream videosource=%p clientSessionId=%u ", (void *)source(), clientSessionId);
    tk_syslog(2, "video startStream videosource=%p clientSessionId=%u ", (void *)source(), clientSessionId);
}

void VideoMediaSubsession::pauseStream(unsigned clientSessionId, void *streamToken)
{
    tk_log_info("pauseStream clientSessionId=%u", clientSessionId);
    source()->onPause(clientSessionId);
    OnDemandServerMediaSubsession::pauseStream(clientSessionId, streamToken);
}

void VideoMediaSubsession::seekStream(unsigned clientSessionId, void *streamToken, double &seekNPT,
                                      double streamDuration, uint64_t &numBytes)
{
    // The NPT in seconds becomes milliseconds, for example 12.5 becomes 12500.
    source()->onSeek(clientSessionId, (int64_t)(seekNPT * 1000));
    tk_log_debug("seekStream clientSessionId=%u seekNPT=%f streamDuration=%f numBytes=%lld", clientSessionId, seekNPT,
                 streamDuration, (long long)numBytes);
    OnDemandServerMediaSubsession::seekStream(clientSessionId, streamToken, seekNPT, streamDuration, numBytes);
}

double VideoMediaSubsession::getCurrentNPT(void *streamToken)
{
    // Only non-live streams report the wall-clock time in seconds.
    if (fIsLive)
        return OnDemandServerMediaSubsession::getCurrentNPT(streamToken);
    double now = wallclock_seconds();
    tk_log_debug("getCurrentNPT %f\n", now);
    return now;
}

double VideoMediaSubsession::duration() const
{
    // A duration of 0 is what live555 treats as a live stream.
    if (fIsLive)
        return 0.0;
    double now = wallclock_seconds();
    tk_log_debug("duration %f\n", now);
    return now;
}

void VideoMediaSubsession::deleteStream(unsigned clientSessionId, void *&streamToken)
{
    std::string key = client_key(clientSessionId);
    // The client leaves the table first, so a send error arriving during deletion finds no entry.
    fClients.erase(key);
    source()->onStop(clientSessionId);
    tk_log_debug("deleteStream clientSessionId=%u sessionIdStr=%s,streamToken=%p", clientSessionId, key.c_str(),
                 streamToken);
    tk_syslog(2, "deleteStream clientSessionId=%u sessionIdStr=%s,streamToken=%p", clientSessionId, key.c_str(),
              streamToken);
    OnDemandServerMediaSubsession::deleteStream(clientSessionId, streamToken);
}

FramedSource *VideoMediaSubsession::createNewStreamSource(unsigned clientSessionId, unsigned &estBitrate)
{
    // live555 reads this estimate in kbps.
    estBitrate = 1500;
    FramedSource *replica = fReplicator->createStreamReplica();
    FramedSource *framer;
    // Codec 265 gets the H.265 framer, every other codec the H.264 one. Discrete framers take one
    // unit per delivery, which is what doGetNextFrame supplies.
    if (source()->codecNum() == 265)
        framer = H265VideoStreamDiscreteFramer::createNew(envir(), replica, false);
    else
        framer = H264VideoStreamDiscreteFramer::createNew(envir(), replica, false);
    tk_log_info("video createNewStreamSource videosource=%p framesource=%p getCodecNum=%d", (void *)source(),
                (void *)framer, source()->codecNum());
    return framer;
}

RTPSink *VideoMediaSubsession::createNewRTPSink(Groupsock *rtpGroupsock, unsigned char rtpPayloadTypeIfDynamic,
                                                FramedSource *inputSource)
{
    const rtsp_video_info &info = source()->info();
    // The extension flag is set only for stream ids above 4.
    bool extension = source()->streamId() > 4;
    unsigned buffer = info.width < 1920 ? kSmallVideoBuffer : kLargeVideoBuffer;
    tk_log_info("getWidth=%d getHeight=%d maxbuffer=%u", info.width, info.height, buffer);
    H264or5VideoRTPSink *sink;
    // Only the H.265 sink receives the parameter sets at creation. Those are whatever the source
    // holds from the last key frame, possibly empty.
    if (source()->codecNum() == 265) {
        std::string vps, sps, pps;
        source()->parameterSets(vps, sps, pps);
        tk_log_info("VPS=%d", (int)vps.size());
        tk_log_info("SPS=%d", (int)sps.size());
        tk_log_info("PPS=%d", (int)pps.size());
        sink = H265VideoRTPSink::createNew(envir(), rtpGroupsock, rtpPayloadTypeIfDynamic, buffer, extension, bytes(vps),
                                           (unsigned)vps.size(), bytes(sps), (unsigned)sps.size(), bytes(pps),
                                           (unsigned)pps.size());
    } else {
        sink = H264VideoRTPSink::createNew(envir(), rtpGroupsock, rtpPayloadTypeIfDynamic, buffer, extension);
    }
    // A send failure calls back with this subsession as client data.
    sink->setOnSendErrorFunc(onSendError, this);
    // No sender reports: the stream's RTP time follows the frames' durations (and
    // the send-rate factor), not the time of day, so a report pairing the two
    // would make a client's clock jump back and forth.
    sink->enableRTCPReports() = false;
    tk_log_info("live555::video createNewRTPSink start videosource=%p newSink=%p Streamid=%d flag=%d num=%d "
                "maxbuffer=%u",
                (void *)source(), (void *)sink, source()->streamId(), extension ? 1 : 0, source()->codecNum(), buffer);
    return sink;
}

void VideoMediaSubsession::onSendError(void *clientData, uint32_t clientId)
{
    auto *self = static_cast<VideoMediaSubsession *>(clientData);
    std::string key = client_key(clientId);
    auto it = self->fClients.find(key);
    // A client id that is not in the table is ignored. Otherwise the error goes on to the source's
    // callback.
    if (it == self->fClients.end())
        return;
    tk_log_error("sendMsg rtpsink=%p sink=%p key=%s\n", (void *)it->second, (void *)it->second, key.c_str());
    tk_log_error("onSendError close client=%s clientid=%u\n", key.c_str(), clientId);
    self->source()->onSendError(clientId);
}
