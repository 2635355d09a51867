// H.264 (RFC 6184) and H.265 (RFC 7798) RTP senders: one NAL unit per packet, or
// fragmentation units (FU-A, type 28 / FU, type 49) for units larger than a
// packet; the marker bit on the last packet of a picture only (a picture of
// several slices has one), where the picture is handed to the clients; a client
// starts with a picture that holds an IDR/IRAP slice; optional presentation-time
// extension; the fmtp line from the parameter sets.
#pragma once

#include "rtp_sink.h"

#include <string>

namespace tkrtsp {

class H264or5Fragmenter;

class VideoRTPSink : public MultiFramedRTPSink {
public:
    const char *sdpMediaType() const override { return "video"; }

protected:
    VideoRTPSink(UsageEnvironment &env, Groupsock *rtpGS, unsigned char rtpPayloadType,
                 unsigned rtpTimestampFrequency, const char *rtpPayloadFormatName, unsigned bufferSize)
        : MultiFramedRTPSink(env, rtpGS, rtpPayloadType, rtpTimestampFrequency, rtpPayloadFormatName, 1, bufferSize)
    {
    }
};

class H264or5VideoRTPSink : public VideoRTPSink {
public:
    int hNumber() const { return fHNumber; }
    bool extensionFlag() const { return fExtensionFlag; }
    void stopPlaying() override;
    const char *auxSDPLine() override;
    // Parameter sets the sink announces (binary NAL units, empty when unknown).
    void setParameterSets(const std::string &vps, const std::string &sps, const std::string &pps);

protected:
    H264or5VideoRTPSink(int hNumber, UsageEnvironment &env, Groupsock *rtpGS, unsigned char rtpPayloadType,
                        unsigned bufferSize, bool extensionFlag);
    ~H264or5VideoRTPSink() override;

private:
    bool continuePlaying() override;
    void doSpecialFrameHandling(unsigned fragmentationOffset, unsigned char *frameStart, unsigned numBytesInFrame,
                                struct timeval framePresentationTime, unsigned numRemainingBytes) override;
    // Type of the unit a payload carries (whole, or the first piece of an FU).
    unsigned payloadNALType(const unsigned char *payload) const;
    unsigned specialHeaderSize() const override { return fExtensionFlag ? TK_RTP_PTS_EXTENSION_SIZE : 0; }
    bool picturesEndWithMarker() const override { return true; }
    bool picturesNeedStart() const override { return true; }

    int fHNumber;
    bool fExtensionFlag;
    unsigned fSinkBufferSize;
    H264or5Fragmenter *fOurFragmenter = nullptr;
    std::string fVPS, fSPS, fPPS;
    std::string fFmtpSDPLine;
};

class H264VideoRTPSink : public H264or5VideoRTPSink {
public:
    static H264VideoRTPSink *createNew(UsageEnvironment &env, Groupsock *rtpGS, unsigned char rtpPayloadFormat,
                                       unsigned bufferSize, bool extensionFlag, const unsigned char *sps = nullptr,
                                       unsigned spsSize = 0, const unsigned char *pps = nullptr,
                                       unsigned ppsSize = 0);
    // sPropParameterSetsStr: "<base64 SPS>,<base64 PPS>" as in the SDP.
    static H264VideoRTPSink *createNew(UsageEnvironment &env, Groupsock *rtpGS, unsigned char rtpPayloadFormat,
                                       unsigned bufferSize, bool extensionFlag, const char *sPropParameterSetsStr);

private:
    using H264or5VideoRTPSink::H264or5VideoRTPSink;
};

class H265VideoRTPSink : public H264or5VideoRTPSink {
public:
    static H265VideoRTPSink *createNew(UsageEnvironment &env, Groupsock *rtpGS, unsigned char rtpPayloadFormat,
                                       unsigned bufferSize, bool extensionFlag, const unsigned char *vps = nullptr,
                                       unsigned vpsSize = 0, const unsigned char *sps = nullptr,
                                       unsigned spsSize = 0, const unsigned char *pps = nullptr,
                                       unsigned ppsSize = 0);
    static H265VideoRTPSink *createNew(UsageEnvironment &env, Groupsock *rtpGS, unsigned char rtpPayloadFormat,
                                       unsigned bufferSize, bool extensionFlag, const char *sPropVPSStr,
                                       const char *sPropSPSStr, const char *sPropPPSStr);

private:
    using H264or5VideoRTPSink::H264or5VideoRTPSink;
};

} // namespace tkrtsp
