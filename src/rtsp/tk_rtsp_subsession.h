// The camera's sub-sessions: how the RTSP library makes the source and the RTP
// sink that all clients of a stream share (each picture is packed once and sent
// to every client with that client's own headers), the SDP lines of the video,
// the table of the stream's clients, and the hand-over of each client's play,
// pause, seek, teardown and send failure to the stream's source.
#pragma once

#include "on_demand_subsession.h"
#include "stream_replicator.h"
#include "tk_rtsp_stream_source.h"

#include <map>
#include <string>

class VideoMediaSubsession : public tkrtsp::OnDemandServerMediaSubsession {
public:
    // replicator: the stream's, its input a VideoStreamSource.
    VideoMediaSubsession(tkrtsp::UsageEnvironment &env, tkrtsp::StreamReplicator *replicator);
    ~VideoMediaSubsession() override;

    // Stores the text in the sink of every client for the extra channel (texts of
    // 1024 bytes or more are ignored).
    void sendExtraData(const char *text, int length);
    unsigned numClients() const { return (unsigned)fClients.size(); }

    const char *sdpLines() override;
    void startStream(unsigned clientSessionId, void *streamToken, tkrtsp::TaskFunc *rtcpRRHandler,
                     void *rtcpRRHandlerClientData, unsigned short &rtpSeqNum, unsigned &rtpTimestamp) override;
    void pauseStream(unsigned clientSessionId, void *streamToken) override;
    void seekStream(unsigned clientSessionId, void *streamToken, double &seekNPT, double streamDuration,
                    uint64_t &numBytes) override;
    double getCurrentNPT(void *streamToken) override;
    void deleteStream(unsigned clientSessionId, void *&streamToken) override;
    double duration() const override;

protected:
    tkrtsp::FramedSource *createNewStreamSource(unsigned clientSessionId, unsigned &estBitrate) override;
    tkrtsp::RTPSink *createNewRTPSink(tkrtsp::Groupsock *rtpGroupsock, unsigned char rtpPayloadTypeIfDynamic,
                                      tkrtsp::FramedSource *inputSource) override;

private:
    // A client of the shared sink could not be sent to.
    static void onSendError(void *clientData, uint32_t clientId);
    VideoStreamSource *source() const;

    tkrtsp::StreamReplicator *fReplicator;
    bool fIsLive;
    // "%08X" of the client session id -> the sink that serves it.
    std::map<std::string, tkrtsp::RTPSink *> fClients;
    std::string fSDPLines;
};

class AudioMediaSubsession : public tkrtsp::OnDemandServerMediaSubsession {
public:
    // replicator: the stream's, its input an AudioStreamSource. All clients share
    // one source and one sink; each has its own SSRC, sequence and time stamps.
    AudioMediaSubsession(tkrtsp::UsageEnvironment &env, tkrtsp::StreamReplicator *replicator);
    ~AudioMediaSubsession() override;

    void startStream(unsigned clientSessionId, void *streamToken, tkrtsp::TaskFunc *rtcpRRHandler,
                     void *rtcpRRHandlerClientData, unsigned short &rtpSeqNum, unsigned &rtpTimestamp) override;

protected:
    tkrtsp::FramedSource *createNewStreamSource(unsigned clientSessionId, unsigned &estBitrate) override;
    tkrtsp::RTPSink *createNewRTPSink(tkrtsp::Groupsock *rtpGroupsock, unsigned char rtpPayloadTypeIfDynamic,
                                      tkrtsp::FramedSource *inputSource) override;

private:
    AudioStreamSource *source() const;

    tkrtsp::StreamReplicator *fReplicator;
};

// The video's SDP lines with the fmtp line made from the stream's own parameter
// sets: the lines before the library's "a=fmtp:" line, the new line, and
// "a=control:<trackId>". The library's lines unchanged when the sets are not
// known (or too short to describe the stream) or when they hold no fmtp line.
// codec: 264 or 265.
std::string tk_rtsp_video_sdp_lines(const std::string &libraryLines, int codec, const std::string &vps,
                                    const std::string &sps, const std::string &pps, const char *trackId);
