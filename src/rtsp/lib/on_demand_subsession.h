// A track whose source and RTP sink are made when a client sets it up: one of
// each per client, or (reuseFirstSource) one shared by all clients, each client
// then being one more destination of the shared sink, which packs each picture
// once for all of them. Every client has its own RTP header state in the sink
// (SSRC, sequence, time-stamp offset) from SETUP to TEARDOWN, and at each PLAY
// starts with a picture it can decode. Server ports come in even/odd pairs from
// the initial port up.
#pragma once

#include "server_media_session.h"

#include <map>
#include <string>

namespace tkrtsp {

class FramedSource;
class RTPSink;
class RTCPInstance;
class Groupsock;

class OnDemandServerMediaSubsession : public ServerMediaSubsession {
public:
    const char *sdpLines() override;
    void getStreamParameters(unsigned clientSessionId, const StreamDestination &destination,
                             uint16_t &serverRTPPort, uint16_t &serverRTCPPort, void *&streamToken) override;
    void startStream(unsigned clientSessionId, void *streamToken, TaskFunc *rtcpRRHandler,
                     void *rtcpRRHandlerClientData, unsigned short &rtpSeqNum, unsigned &rtpTimestamp) override;
    void pauseStream(unsigned clientSessionId, void *streamToken) override;
    void seekStream(unsigned clientSessionId, void *streamToken, double &seekNPT, double streamDuration,
                    uint64_t &numBytes) override;
    void deleteStream(unsigned clientSessionId, void *&streamToken) override;
    bool getStreamSSRC(unsigned clientSessionId, void *streamToken, uint32_t &ssrc) override;
    double getCurrentNPT(void *streamToken) override;

    // The sink that serves this client (null when it has none).
    RTPSink *rtpSinkOf(void *streamToken) const;

protected:
    OnDemandServerMediaSubsession(UsageEnvironment &env, bool reuseFirstSource, uint16_t initialPortNum = 6970,
                                  bool multiplexRTCPWithRTP = false);
    ~OnDemandServerMediaSubsession() override;

    virtual FramedSource *createNewStreamSource(unsigned clientSessionId, unsigned &estBitrate) = 0;
    virtual RTPSink *createNewRTPSink(Groupsock *rtpGroupsock, unsigned char rtpPayloadTypeIfDynamic,
                                      FramedSource *inputSource) = 0;
    virtual void closeStreamSource(FramedSource *inputSource);
    // The fmtp line for the SDP; default: the sink's own.
    virtual const char *getAuxSDPLine(RTPSink *rtpSink, FramedSource *inputSource);
    // Moves the source to seekNPT seconds; default: nothing (live sources).
    virtual void seekStreamSource(FramedSource *inputSource, double &seekNPT, double streamDuration,
                                  uint64_t &numBytes)
    {
        numBytes = 0;
    }

    bool fReuseFirstSource;

private:
    struct StreamState;
    void closeStreamState(StreamState *state);

    uint16_t fInitialPortNum;
    std::string fSDPLines;  // kept once complete
    std::string fLastLines; // the text last returned
    StreamState *fSharedState = nullptr;
};

} // namespace tkrtsp
