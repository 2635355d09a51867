/*
 * Builds and tears down, per client session, the source, RTP sink and RTCP instance that carry one
 * track. getStreamParameters makes a StreamState, or reuses the shared one when fReuseFirstSource
 * is set, and hands it back as the opaque stream token that every later call casts back.
 * startStream attaches the client's UDP address or TCP channels to the sink and RTCP interfaces
 * and schedules playback if the sink is idle; pauseStream detaches them. deleteStream drops one
 * reference and closes the state when the last one goes. sdpLines describes the track using a
 * throwaway source and sink.
 */
#include "on_demand_subsession.h"

#include "framed_source.h"
#include "net_socket.h"
#include "rtcp.h"
#include "rtp_sink.h"
#include "rtp_packets.h"
#include "tcp_stream_socket.h"
#include "tk_live_clock.h"
#include "tk_live_log.h"

#include <cstdio>

namespace tkrtsp {

// Everything one stream needs; with fReuseFirstSource all clients share one. referenceCount counts
// getStreamParameters calls not yet matched by deleteStream.
struct OnDemandServerMediaSubsession::StreamState {
    FramedSource *source = nullptr;
    RTPSink *sink = nullptr;
    RTCPInstance *rtcp = nullptr;
    Groupsock *rtpGS = nullptr;
    Groupsock *rtcpGS = nullptr;
    unsigned referenceCount = 0;
    // Transport details from SETUP, keyed by client session, read again at PLAY.
    std::map<unsigned, StreamDestination> destinations;
    // Anchor of the NPT clock: while playing, NPT is playStartNPT plus the time elapsed since
    // playStartUs.
    int64_t playStartUs = 0;
    double playStartNPT = 0;
    // Non-null from scheduling startPlayingTask until it runs, and counted as playing so a second
    // PLAY does not schedule again.
    TaskToken startTask = nullptr;

    bool playing() const { return sink->isPlaying() || startTask != nullptr; }
    // Starts the sink from the event loop, after the PLAY reply has been queued,
    // so a source that delivers at once cannot send media before that reply.
    static void startPlayingTask(void *clientData)
    {
        auto *state = static_cast<StreamState *>(clientData);
        // Cleared first so that playing() then depends on the sink alone and no stale token is
        // left to unschedule.
        state->startTask = nullptr;
        state->sink->startPlaying(*state->source, nullptr, nullptr);
    }
};

OnDemandServerMediaSubsession::OnDemandServerMediaSubsession(UsageEnvironment &env, bool reuseFirstSource,
                                                             uint16_t initialPortNum, bool multiplexRTCPWithRTP)
    : ServerMediaSubsession(env), fReuseFirstSource(reuseFirstSource), fInitialPortNum(initialPortNum)
{
}

OnDemandServerMediaSubsession::~OnDemandServerMediaSubsession()
{
    // Only the shared state is held here; per-client states are closed through deleteStream.
    if (fSharedState)
        closeStreamState(fSharedState);
}

void OnDemandServerMediaSubsession::closeStreamSource(FramedSource *inputSource)
{
    Medium::close(inputSource);
}

const char *OnDemandServerMediaSubsession::getAuxSDPLine(RTPSink *rtpSink, FramedSource *inputSource)
{
    return rtpSink->auxSDPLine();
}

const char *OnDemandServerMediaSubsession::sdpLines()
{
    // Complete lines are cached and returned as they are.
    if (!fSDPLines.empty())
        return fSDPLines.c_str();
    // A source and a sink made only to learn the format; no socket is opened.
    unsigned estBitrate = 500;
    // estBitrate is passed by reference so the subclass can change the 500 default; it becomes the
    // b=AS value.
    FramedSource *source = createNewStreamSource(0, estBitrate);
    if (!source)
        return nullptr;
    // The sink is closed below, before this local leaves scope, so the sink never outlives it.
    Groupsock dummy(-1, 0);
    // Dynamic payload types start at 96: track 1 gets 96, track 2 gets 97.
    RTPSink *sink = createNewRTPSink(&dummy, (unsigned char)(96 + trackNumber() - 1), source);
    if (!sink) {
        closeStreamSource(source);
        return nullptr;
    }
    const char *aux = getAuxSDPLine(sink, source);
    char head[300];
    snprintf(head, sizeof head, "m=%s 0 RTP/AVP %d\r\nc=IN IP4 0.0.0.0\r\nb=AS:%u\r\n", sink->sdpMediaType(),
             sink->rtpPayloadType(), estBitrate);
    std::string lines = head;
    lines += sink->rtpmapLine();
    bool hasFmtp = aux != nullptr;
    if (aux)
        lines += aux;
    lines += "a=control:" + std::string(trackId()) + "\r\n";
    Medium::close(sink);
    closeStreamSource(source);
    // Video lines without their format parameters are made again next time, when
    // the parameter sets may be known.
    if (hasFmtp || lines.compare(0, 8, "m=video ") != 0)
        fSDPLines = lines;
    // Callers get a raw pointer, so fLastLines keeps the text alive until the next call.
    fLastLines = lines;
    return fLastLines.c_str();
}

void OnDemandServerMediaSubsession::getStreamParameters(unsigned clientSessionId,
                                                        const StreamDestination &destination,
                                                        uint16_t &serverRTPPort, uint16_t &serverRTCPPort,
                                                        void *&streamToken)
{
    // A null token tells the caller that setup failed.
    streamToken = nullptr;
    // Per-client mode builds a new state on every call; shared mode builds one only while
    // fSharedState is null.
    StreamState *state = fReuseFirstSource ? fSharedState : nullptr;
    if (!state) {
        unsigned estBitrate = 500;
        FramedSource *source = createNewStreamSource(clientSessionId, estBitrate);
        if (!source)
            return;
        Groupsock *rtpGS = nullptr, *rtcpGS = nullptr;
        // Each new state binds its own pair from fInitialPortNum upward, so concurrent per-client
        // streams get different ports.
        if (!allocateUdpPortPair(fInitialPortNum, rtpGS, rtcpGS)) {
            closeStreamSource(source);
            return;
        }
        RTPSink *sink = createNewRTPSink(rtpGS, (unsigned char)(96 + trackNumber() - 1), source);
        // On failure everything made so far is released, so no bound port is left behind.
        if (!sink) {
            closeStreamSource(source);
            delete rtpGS;
            delete rtcpGS;
            return;
        }
        state = new StreamState;
        state->source = source;
        state->sink = sink;
        state->rtpGS = rtpGS;
        state->rtcpGS = rtcpGS;
        // RTCP runs on the odd port and reads its counters from this sink.
        state->rtcp = RTCPInstance::createNew(envir(), rtcpGS, estBitrate, nullptr, sink);
        if (fReuseFirstSource)
            fSharedState = state;
    }
    // Each call adds one reference, even a repeat for the same client id, and each deleteStream
    // removes one.
    state->referenceCount++;
    // A repeated SETUP from the same client overwrites its stored destination.
    state->destinations[clientSessionId] = destination;
    state->sink->addClient(clientSessionId);
    serverRTPPort = state->rtpGS->port();
    serverRTCPPort = state->rtcpGS->port();
    streamToken = state;
}

void OnDemandServerMediaSubsession::startStream(unsigned clientSessionId, void *streamToken,
                                                TaskFunc *rtcpRRHandler, void *rtcpRRHandlerClientData,
                                                unsigned short &rtpSeqNum, unsigned &rtpTimestamp)
{
    auto *state = static_cast<StreamState *>(streamToken);
    if (!state)
        return;
    // PLAY for a client that never set up on this state is ignored.
    auto it = state->destinations.find(clientSessionId);
    if (it == state->destinations.end())
        return;
    const StreamDestination &d = it->second;
    // rtpSeqNum and rtpTimestamp below are read from the RtpClient returned here.
    RtpClient *client = state->sink->addClient(clientSessionId);
    // The client then gets nothing until a picture marked startsStream, so its first picture is
    // one it can decode.
    client->waitingForStart = true;
    // Over TCP, RTP and RTCP go as interleaved channels on the RTSP connection; over UDP they go
    // to the client's address with its two ports.
    if (d.tcp) {
        state->sink->rtpInterface().addStreamSocket(clientSessionId, d.tcpSocket, d.rtpChannelId, client);
        state->rtcp->rtcpInterface().addStreamSocket(clientSessionId, d.tcpSocket, d.rtcpChannelId);
        if (rtcpRRHandler)
            state->rtcp->setStreamSocketRRHandler(clientSessionId, d.tcpSocket, d.rtcpChannelId, rtcpRRHandler,
                                                  rtcpRRHandlerClientData);
    } else {
        // Same host for both; the ports from SETUP are put in network byte order.
        struct sockaddr_in rtp = d.clientAddr, rtcp = d.clientAddr;
        rtp.sin_port = htons(d.clientRTPPort);
        rtcp.sin_port = htons(d.clientRTCPPort);
        state->sink->rtpInterface().addDestination(clientSessionId, rtp, client);
        state->rtcp->rtcpInterface().addDestination(clientSessionId, rtcp);
        if (rtcpRRHandler)
            state->rtcp->setSpecificRRHandler(clientSessionId, rtcp, rtcpRRHandler, rtcpRRHandlerClientData);
    }
    // RTP-Info: the client's next sequence number and its RTP time of this
    // instant (its first picture, maybe a key picture later, is stamped later).
    rtpSeqNum = client->seq;
    // Adding the client's offset maps the sink's shared clock into this client's time-stamp base.
    rtpTimestamp = state->sink->timestampNow() + client->timestampOffset;
    // Only the first PLAY of an idle stream starts it; later clients join the running sink.
    if (!state->playing()) {
        state->playStartUs = tk_live_now_us();
        // Delay 0 defers the start to the event loop, after the current request has been handled.
        state->startTask = envir().taskScheduler().scheduleDelayedTask(0, StreamState::startPlayingTask, state);
    }
}

void OnDemandServerMediaSubsession::pauseStream(unsigned clientSessionId, void *streamToken)
{
    auto *state = static_cast<StreamState *>(streamToken);
    if (!state)
        return;
    // The client stops getting packets and reports, but its RtpClient stays in the sink for a
    // later PLAY.
    state->sink->rtpInterface().removeClient(clientSessionId);
    state->rtcp->rtcpInterface().removeClient(clientSessionId);
    // A shared stream goes on for its other clients.
    if (!fReuseFirstSource && state->playing()) {
        // NPT is frozen at the pause point so that a later PLAY resumes from it.
        state->playStartNPT = getCurrentNPT(state);
        // Cancels a start still pending from a PLAY just before.
        envir().taskScheduler().unscheduleDelayedTask(state->startTask);
        state->sink->stopPlaying();
    }
}

void OnDemandServerMediaSubsession::seekStream(unsigned clientSessionId, void *streamToken, double &seekNPT,
                                               double streamDuration, uint64_t &numBytes)
{
    numBytes = 0;
    auto *state = static_cast<StreamState *>(streamToken);
    // A shared stream is not moved for a single client.
    if (!state || fReuseFirstSource)
        return;
    seekStreamSource(state->source, seekNPT, streamDuration, numBytes);
    // The subclass may adjust seekNPT; the NPT clock restarts from the value it leaves.
    state->playStartNPT = seekNPT;
    state->playStartUs = tk_live_now_us();
}

double OnDemandServerMediaSubsession::getCurrentNPT(void *streamToken)
{
    auto *state = static_cast<StreamState *>(streamToken);
    if (!state)
        return 0.0;
    if (!state->playing())
        return state->playStartNPT;
    // For example, playStartNPT 10 and 2.5 s since playStartUs give 12.5.
    return state->playStartNPT + (double)(tk_live_now_us() - state->playStartUs) / 1e6;
}

void OnDemandServerMediaSubsession::deleteStream(unsigned clientSessionId, void *&streamToken)
{
    auto *state = static_cast<StreamState *>(streamToken);
    // The caller's token is cleared in every case, so it cannot be used again.
    streamToken = nullptr;
    if (!state)
        return;
    // Only a client set up on this state gets a BYE. The BYE goes out before sink->removeClient
    // because sendBYE reads the client's RtpClient.
    if (state->destinations.count(clientSessionId)) {
        state->rtcp->sendBYE(clientSessionId);
        state->rtcp->unsetRRHandler(clientSessionId);
        state->sink->removeClient(clientSessionId);
        state->rtcp->rtcpInterface().removeClient(clientSessionId);
        state->destinations.erase(clientSessionId);
    }
    // Guarded so the count cannot wrap below zero.
    if (state->referenceCount > 0)
        state->referenceCount--;
    // Last reference: everything of this stream is released.
    if (state->referenceCount == 0)
        closeStreamState(state);
}

void OnDemandServerMediaSubsession::closeStreamState(StreamState *state)
{
    // Clearing the shared pointer lets the next SETUP build a fresh state.
    if (state == fSharedState)
        fSharedState = nullptr;
    envir().taskScheduler().unscheduleDelayedTask(state->startTask);
    // The pending start is cancelled and the sink stopped before anything is closed. The
    // Groupsocks are deleted last because the sink and RTCP use their descriptors.
    state->sink->stopPlaying();
    Medium::close(state->rtcp);
    Medium::close(state->sink);
    closeStreamSource(state->source);
    delete state->rtpGS;
    delete state->rtcpGS;
    delete state;
}

bool OnDemandServerMediaSubsession::getStreamSSRC(unsigned clientSessionId, void *streamToken, uint32_t &ssrc)
{
    auto *state = static_cast<StreamState *>(streamToken);
    // False for a null token or a client the sink does not know; ssrc is then left untouched.
    RtpClient *client = state ? state->sink->client(clientSessionId) : nullptr;
    if (client)
        ssrc = client->ssrc;
    return client != nullptr;
}

RTPSink *OnDemandServerMediaSubsession::rtpSinkOf(void *streamToken) const
{
    auto *state = static_cast<StreamState *>(streamToken);
    return state ? state->sink : nullptr;
}

} // namespace tkrtsp
