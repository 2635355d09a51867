// A sink for payload formats that need no payload header (G.711 PCMA/PCMU):
// several frames per packet when allowed, frames larger than a packet split over
// several; with the normal marker rule, non-audio media get the marker on a
// frame's last packet (audio never does). G.711 time stamps count the samples
// carried (one byte a sample and channel), whatever the frames' presentation
// times say.
#pragma once

#include "rtp_sink.h"

#include <string>

namespace tkrtsp {

class SimpleRTPSink : public MultiFramedRTPSink {
public:
    static SimpleRTPSink *createNew(UsageEnvironment &env, Groupsock *rtpGS, unsigned char rtpPayloadFormat,
                                    unsigned rtpTimestampFrequency, const char *sdpMediaTypeString,
                                    const char *rtpPayloadFormatName, unsigned numChannels = 1,
                                    bool allowMultipleFramesPerPacket = true, bool doNormalMBitRule = true,
                                    unsigned bufferSize = 0, bool extend_header = false);
    const char *sdpMediaType() const override { return fSDPMediaTypeString.c_str(); }

private:
    SimpleRTPSink(UsageEnvironment &env, Groupsock *rtpGS, unsigned char rtpPayloadFormat,
                  unsigned rtpTimestampFrequency, const char *sdpMediaTypeString, const char *rtpPayloadFormatName,
                  unsigned numChannels, bool allowMultipleFramesPerPacket, bool doNormalMBitRule,
                  unsigned bufferSize, bool extendHeader);
    void doSpecialFrameHandling(unsigned fragmentationOffset, unsigned char *frameStart, unsigned numBytesInFrame,
                                struct timeval framePresentationTime, unsigned numRemainingBytes) override;
    bool allowMultipleFramesPerPacket() const override { return fAllowMultipleFramesPerPacket; }
    unsigned specialHeaderSize() const override { return fExtendHeader ? TK_RTP_PTS_EXTENSION_SIZE : 0; }
    bool picturesEndWithMarker() const override { return fSetMBitOnLastFrames; }
    unsigned samplesIn(unsigned payloadBytes) const override;

    std::string fSDPMediaTypeString;
    bool fAllowMultipleFramesPerPacket;
    bool fSetMBitOnLastFrames;
    bool fExtendHeader;
    bool fCountsSamples;
};

} // namespace tkrtsp
