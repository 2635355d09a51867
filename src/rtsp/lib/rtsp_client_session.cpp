/*
 * Keeps one client's RTSP session. SETUP finds the stream and track, checks the transport,
 * replaces any earlier set-up of that track and records a subsession and token pair in
 * fStreamStates. Later requests come through handleCmd_withinSession, which matches the URL with
 * resolveTrack and passes PLAY, PAUSE or TEARDOWN either the named track or null for all tracks.
 * The first successful SETUP binds the session to its ServerMediaSession and takes a reference on
 * it. The first interleaved SETUP binds the session to that connection's socket. Every stream is
 * released through deleteStream, called from TEARDOWN or the destructor.
 */
#include "rtsp_client_session.h"

#include "net_socket.h"
#include "rtsp_connection.h"
#include "rtsp_transport.h"
#include "server_media_session.h"
#include "tcp_stream_socket.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tkrtsp {

RTSPServer::RTSPClientSession::RTSPClientSession(RTSPServer &ourServer, uint32_t sessionId)
    : ClientSession(ourServer, sessionId), fOurRTSPServer(ourServer)
{
}

RTSPServer::RTSPClientSession::~RTSPClientSession()
{
    // Deletes from the back so that each erase moves no other element.
    while (!fStreamStates.empty())
        deleteStream(fStreamStates.size() - 1);
}

void RTSPServer::RTSPClientSession::deleteStream(size_t index)
{
    // The state is copied before the erase because the vector element is gone afterwards, and the
    // subsession still needs its token; index must be below the size.
    StreamState s = fStreamStates[index];
    fStreamStates.erase(fStreamStates.begin() + (long)index);
    s.subsession->deleteStream(fOurSessionId, s.streamToken);
}

void RTSPServer::RTSPClientSession::handleCmd_SETUP(RTSPClientConnection *c, const std::string &urlPreSuffix,
                                                    const std::string &urlSuffix, const RTSPRequest &request)
{
    // "name/trackN", or just "name" for a session of one track.
    std::string streamName = urlPreSuffix.empty() ? urlSuffix : urlPreSuffix;
    // For "name/trackN" the stream is the pre-suffix and the track is the suffix; for "name" there
    // is no track id.
    std::string trackId = urlPreSuffix.empty() ? "" : urlSuffix;
    ServerMediaSession *sms = fOurRTSPServer.lookupServerMediaSession(streamName.c_str());
    // If "a/b" is not stream "a" with track "b", the whole "a/b" is tried as a stream name with no
    // track, for streams whose names contain a slash.
    if (!sms && !urlPreSuffix.empty()) {
        streamName = urlPreSuffix + "/" + urlSuffix;
        trackId.clear();
        sms = fOurRTSPServer.lookupServerMediaSession(streamName.c_str());
    }
    if (!sms) {
        c->setResponse("404 Stream Not Found");
        return;
    }
    // A session serves one media session only; a SETUP for another stream in the same session is
    // refused.
    if (fOurServerMediaSession && fOurServerMediaSession != sms) {
        c->setResponse("400 Bad Request");
        return;
    }
    ServerMediaSubsession *sub = nullptr;
    if (trackId.empty()) {
        // A URL without a track may set up a session only when that session has exactly one track;
        // with two tracks the answer is 459.
        if (sms->numSubsessions() != 1) {
            c->setResponse("459 Aggregate Operation Not Allowed");
            return;
        }
        sub = sms->subsession(0);
    } else {
        sub = sms->lookupSubsessionByTrackId(trackId);
        if (!sub) {
            c->setResponse("404 Stream Not Found");
            return;
        }
    }

    const std::string *transportHeader = request.header("Transport");
    TransportRequest t;
    if (!transportHeader || !parseTransportHeader(*transportHeader, t)) {
        c->setResponse("461 Unsupported Transport");
        return;
    }
    // The first interleaved SETUP fixes fTCPSocket, so a TCP SETUP on another connection is
    // refused while that binding holds.
    if (t.tcp && fTCPSocket && fTCPSocket != &c->streamSocket()) {
        // All interleaved tracks of a session share one connection.
        c->setResponse("461 Unsupported Transport");
        return;
    }

    StreamDestination dest;
    dest.clientAddr = c->clientAddr();
    if (t.tcp) {
        dest.tcp = true;
        dest.tcpSocket = &c->streamSocket();
        // Without client channels, track n takes 2(n-1) for RTP and the next one for RTCP; for
        // example track 2 gets 2-3.
        int rtp = t.rtpChannel >= 0 ? t.rtpChannel : (int)(2 * (sub->trackNumber() - 1));
        int rtcp = t.rtcpChannel >= 0 ? t.rtcpChannel : rtp + 1;
        if (rtp == TcpStreamSocket::kExtraChannel || rtcp == TcpStreamSocket::kExtraChannel) {
            // Channel 99 carries the alarm texts; a track there would mix with them.
            c->setResponse("461 Unsupported Transport");
            return;
        }
        dest.rtpChannelId = (unsigned char)rtp;
        dest.rtcpChannelId = (unsigned char)rtcp;
    } else {
        dest.clientRTPPort = t.clientRTPPort;
        dest.clientRTCPPort = t.clientRTCPPort;
    }

    // Setting a track up again replaces its earlier set-up.
    for (size_t i = 0; i < fStreamStates.size(); i++)
        if (fStreamStates[i].subsession == sub) {
            deleteStream(i);
            break;
        }

    uint16_t serverRTPPort = 0, serverRTCPPort = 0;
    void *token = nullptr;
    // A null token means the subsession set up nothing; the reply is then 500, and no state is
    // recorded or bound.
    sub->getStreamParameters(fOurSessionId, dest, serverRTPPort, serverRTCPPort, token);
    if (!token) {
        c->setResponse("500 Internal Server Error");
        return;
    }
    // The reference on the media session is taken once, on the first successful SETUP, and only
    // then is the session bound to it.
    if (!fOurServerMediaSession) {
        fOurServerMediaSession = sms;
        sms->incrementReferenceCount();
    }
    fStreamStates.push_back(StreamState{sub, token});
    // The first TCP SETUP binds the socket; later ones passed the check above, so they bind the
    // same socket again.
    if (t.tcp)
        fTCPSocket = dest.tcpSocket;

    // ssrcText stays empty when the subsession reports no SSRC, so the Transport line then has no
    // ssrc parameter.
    char headers[512], ssrcText[20] = "";
    uint32_t ssrc;
    if (sub->getStreamSSRC(fOurSessionId, token, ssrc))
        snprintf(ssrcText, sizeof ssrcText, ";ssrc=%08X", ssrc);
    std::string client = addressText(c->clientAddr());
    if (t.tcp)
        snprintf(headers, sizeof headers,
                 "Transport: RTP/AVP/TCP;unicast;destination=%s;source=%s;interleaved=%d-%d%s\r\n"
                 "Session: %s;timeout=%u\r\n",
                 client.c_str(), c->serverAddress().c_str(), dest.rtpChannelId, dest.rtcpChannelId, ssrcText,
                 sessionIdText().c_str(), fOurRTSPServer.reclamationSeconds());
    else
        snprintf(headers, sizeof headers,
                 "Transport: RTP/AVP;unicast;destination=%s;source=%s;client_port=%d-%d;server_port=%d-%d%s\r\n"
                 "Session: %s;timeout=%u\r\n",
                 client.c_str(), c->serverAddress().c_str(), dest.clientRTPPort, dest.clientRTCPPort,
                 serverRTPPort, serverRTCPPort, ssrcText, sessionIdText().c_str(), fOurRTSPServer.reclamationSeconds());
    c->setResponse("200 OK", headers);
}

// Returns true with null sub when no media session is bound yet, or when the URL is empty or "*".
// "name" must match the session's stream through the alias. "name/track" selects that track and
// fails if the track is unknown. Any other split is compared as one joined name.
bool RTSPServer::RTSPClientSession::resolveTrack(const std::string &urlPreSuffix, const std::string &urlSuffix,
                                                 ServerMediaSubsession *&sub)
{
    sub = nullptr;
    if (!fOurServerMediaSession || (urlPreSuffix.empty() && (urlSuffix.empty() || urlSuffix == "*")))
        return true;
    std::string ours = fOurServerMediaSession->streamName();
    if (urlPreSuffix.empty())
        return ours == tk_rtsp_stream_alias(urlSuffix.c_str());
    if (ours == tk_rtsp_stream_alias(urlPreSuffix.c_str())) {
        // Track ids are compared as they are.
        sub = fOurServerMediaSession->lookupSubsessionByTrackId(urlSuffix);
        return sub != nullptr;
    }
    std::string whole = urlPreSuffix + "/" + urlSuffix;
    return ours == tk_rtsp_stream_alias(whole.c_str());
}

// TEARDOWN may delete this session, so nothing after the dispatch touches members.
void RTSPServer::RTSPClientSession::handleCmd_withinSession(RTSPClientConnection *c, const std::string &method,
                                                            const std::string &urlPreSuffix,
                                                            const std::string &urlSuffix, const RTSPRequest &request)
{
    ServerMediaSubsession *sub;
    if (!resolveTrack(urlPreSuffix, urlSuffix, sub)) {
        c->setResponse("404 Stream Not Found");
        return;
    }
    if (method == "PLAY")
        handleCmd_PLAY(c, sub, request);
    else if (method == "PAUSE")
        handleCmd_PAUSE(c, sub);
    else if (method == "TEARDOWN")
        handleCmd_TEARDOWN(c, sub);
    else // GET_PARAMETER, SET_PARAMETER: keep-alives
        c->setResponse("200 OK", "Session: " + sessionIdText() + "\r\n");
}

// PLAY without any stream set up gets 455. A Range of "npt=<start>" with start of zero or more
// seeks every affected track first. A value such as "npt=now-" does not scan, so playback starts
// without a seek.
void RTSPServer::RTSPClientSession::handleCmd_PLAY(RTSPClientConnection *c, ServerMediaSubsession *sub,
                                                   const RTSPRequest &request)
{
    if (fStreamStates.empty()) {
        c->setResponse("455 Method Not Valid in This State");
        return;
    }
    bool seek = false;
    double seekNPT = 0;
    if (const std::string *range = request.header("Range")) {
        double start;
        if (sscanf(range->c_str(), "npt=%lf", &start) == 1 && start >= 0) {
            seek = true;
            seekNPT = start;
        }
    }

    // RTP-Info URLs are made from the URL the client used, so they match its own.
    std::string base = request.url;
    // Trailing slashes are removed so that, for example, "…/name/" joined with "/track1" gives
    // "…/name/track1" and not a double slash.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    std::string rtpInfo;
    double npt = 0;
    bool first = true;
    // A null sub plays every stream; otherwise only the named track plays, and its RTP-Info URL is
    // the request URL itself.
    for (auto &s : fStreamStates) {
        if (sub && s.subsession != sub)
            continue;
        if (seek) {
            uint64_t numBytes = 0;
            // Each track gets its own copy of the start time, together with the subsession's
            // duration and a byte count that is not read afterwards.
            double t = seekNPT;
            s.subsession->seekStream(fOurSessionId, s.streamToken, t, s.subsession->duration(), numBytes);
        }
        unsigned short seq = 0;
        unsigned rtptime = 0;
        s.subsession->startStream(fOurSessionId, s.streamToken, noteClientLiveness, this, seq, rtptime);
        // The NPT in the Range header comes from the first track played only.
        if (first)
            npt = s.subsession->getCurrentNPT(s.streamToken);
        char entry[600];
        std::string url = sub ? base : base + "/" + s.subsession->trackId();
        snprintf(entry, sizeof entry, "%surl=%s;seq=%u;rtptime=%u", first ? "" : ",", url.c_str(), seq, rtptime);
        rtpInfo += entry;
        first = false;
    }
    char range[100];
    // fOurServerMediaSession is set whenever fStreamStates is not empty. A positive duration gives
    // a closed range such as npt=0.000-30.000; otherwise the range is left open.
    double d = fOurServerMediaSession->duration();
    if (d > 0)
        snprintf(range, sizeof range, "Range: npt=%.3f-%.3f\r\n", npt, d);
    else
        snprintf(range, sizeof range, "Range: npt=%.3f-\r\n", npt);
    c->setResponse("200 OK", std::string(range) + "Session: " + sessionIdText() + "\r\nRTP-Info: " + rtpInfo + "\r\n");
}

void RTSPServer::RTSPClientSession::handleCmd_PAUSE(RTSPClientConnection *c, ServerMediaSubsession *sub)
{
    for (auto &s : fStreamStates)
        if (!sub || s.subsession == sub)
            s.subsession->pauseStream(fOurSessionId, s.streamToken);
    c->setResponse("200 OK", "Session: " + sessionIdText() + "\r\n");
}

// The reply is set before any stream is deleted, because the session may delete itself below.
// Iterating from the back keeps the remaining indices valid while deleteStream erases entries.
bool RTSPServer::RTSPClientSession::handleCmd_TEARDOWN(RTSPClientConnection *c, ServerMediaSubsession *sub)
{
    c->setResponse("200 OK", "Session: " + sessionIdText() + "\r\n");
    for (size_t i = fStreamStates.size(); i-- > 0;)
        if (!sub || fStreamStates[i].subsession == sub)
            deleteStream(i);
    if (fStreamStates.empty()) {
        // No stream is left, so the session deletes itself; the caller must not use it after a
        // true return.
        delete this;
        return true;
    }
    return false;
}

} // namespace tkrtsp
