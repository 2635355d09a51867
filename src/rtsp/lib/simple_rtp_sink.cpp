/*
 * Packs frames into RTP packets on top of MultiFramedRTPSink. It adds the SDP media type, a
 * marker-bit rule for non-audio frames, a sample count for PCMA and PCMU, and an optional header
 * extension carrying each packet's presentation time. doSpecialFrameHandling runs per frame while
 * a packet is built.
 */
#include "simple_rtp_sink.h"

#include "tk_live_log.h"

#include <cstring>

namespace tkrtsp {

SimpleRTPSink *SimpleRTPSink::createNew(UsageEnvironment &env, Groupsock *rtpGS, unsigned char rtpPayloadFormat,
                                        unsigned rtpTimestampFrequency, const char *sdpMediaTypeString,
                                        const char *rtpPayloadFormatName, unsigned numChannels,
                                        bool allowMultipleFramesPerPacket, bool doNormalMBitRule,
                                        unsigned bufferSize, bool extend_header)
{
    tk_live_fprintf(stdout, "allowMultipleFramesPerPacket=%d doNormalMBitRule=%d extend_header=%d\n",
                    allowMultipleFramesPerPacket, doNormalMBitRule, extend_header);
    return new SimpleRTPSink(env, rtpGS, rtpPayloadFormat, rtpTimestampFrequency, sdpMediaTypeString,
                             rtpPayloadFormatName, numChannels, allowMultipleFramesPerPacket, doNormalMBitRule,
                             bufferSize, extend_header);
}

// A null media type becomes "video", and the marker rule is off for audio even when
// doNormalMBitRule is set. fSetMBitOnLastFrames reads fSDPMediaTypeString, so that member must be
// initialised first.
SimpleRTPSink::SimpleRTPSink(UsageEnvironment &env, Groupsock *rtpGS, unsigned char rtpPayloadFormat,
                             unsigned rtpTimestampFrequency, const char *sdpMediaTypeString,
                             const char *rtpPayloadFormatName, unsigned numChannels,
                             bool allowMultipleFramesPerPacket, bool doNormalMBitRule, unsigned bufferSize,
                             bool extendHeader)
    : MultiFramedRTPSink(env, rtpGS, rtpPayloadFormat, rtpTimestampFrequency, rtpPayloadFormatName, numChannels,
                         bufferSize),
      fSDPMediaTypeString(sdpMediaTypeString ? sdpMediaTypeString : "video"),
      fAllowMultipleFramesPerPacket(allowMultipleFramesPerPacket),
      fSetMBitOnLastFrames(doNormalMBitRule && fSDPMediaTypeString != "audio"), fExtendHeader(extendHeader)
{
    std::string format = RTPSink::rtpPayloadFormatName();
    // Only PCMA and PCMU, with one byte per sample per channel, count samples; other formats
    // report 0.
    fCountsSamples = (format == "PCMA" || format == "PCMU") && numChannels > 0;
}

unsigned SimpleRTPSink::samplesIn(unsigned payloadBytes) const
{
    // For example, 320 payload bytes of 2-channel PCMU give 160 samples.
    return fCountsSamples ? payloadBytes / numChannels() : 0;
}

void SimpleRTPSink::doSpecialFrameHandling(unsigned fragmentationOffset, unsigned char *frameStart,
                                           unsigned numBytesInFrame, struct timeval framePresentationTime,
                                           unsigned numRemainingBytes)
{
    // The marker is set when no bytes of the frame remain, so a frame split over several packets
    // is marked only in its last one.
    if (numRemainingBytes == 0 && fSetMBitOnLastFrames)
        setMarkerBit();
    // Only the first frame in a packet sets the time stamp, so a packet holding several frames
    // carries the first frame's time.
    if (isFirstFrameInPacket()) {
        // The extension carries the time the packet's time stamp is made from.
        setTimestamp(framePresentationTime);
        if (fExtendHeader)
            setPtsExtension(framePresentationTime);
    }
}

} // namespace tkrtsp
