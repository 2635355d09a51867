// RTP senders. RTPSink holds what every RTP stream has (payload type, clock rate,
// SSRC, sequence numbers, time stamps from presentation times, its RTPInterface);
// MultiFramedRTPSink packs the frames of its source into packets of at most 1416
// bytes, paces them and carries the extra-channel text.
#pragma once

#include "framed_source.h"
#include "rtp_interface.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tkrtsp {

// The presentation-time header extension placed right after the 12-byte RTP
// header (X bit set): 0xABAC, length 3 words, presentation time in ms as two
// big-endian 32-bit halves, then 00 0C 00 00.
enum { TK_RTP_PTS_EXTENSION_PROFILE = 0xABAC, TK_RTP_PTS_EXTENSION_SIZE = 16 };
void tk_rtp_pts_extension(const struct timeval &presentationTime, unsigned char out[TK_RTP_PTS_EXTENSION_SIZE]);

class OutPacketBuffer {
public:
    // Default packet-buffer size of sinks created with buffer size 0.
    static unsigned maxSize;
};

class RTPSink : public Medium {
public:
    typedef void afterPlayingFunc(void *clientData);

    // Starts reading source and sending; afterFunc runs (from a task) when the
    // source has no frames left.
    bool startPlaying(FramedSource &source, afterPlayingFunc *afterFunc, void *afterClientData);
    virtual void stopPlaying();
    bool isPlaying() const { return fSource != nullptr; }

    RTPInterface &rtpInterface() { return fRTPInterface; }
    unsigned char rtpPayloadType() const { return fRTPPayloadType; }
    unsigned rtpTimestampFrequency() const { return fTimestampFrequency; }
    const char *rtpPayloadFormatName() const { return fRTPPayloadFormatName.c_str(); }
    unsigned numChannels() const { return fNumChannels; }
    virtual const char *sdpMediaType() const { return "video"; }
    // "a=rtpmap:..." line (with CRLF).
    std::string rtpmapLine() const;
    // The fmtp line of the format (with CRLF), or null when it has none.
    virtual const char *auxSDPLine() { return nullptr; }

    uint32_t SSRC() const { return fSSRC; }
    uint16_t currentSeqNo() const { return fSeqNo; }
    uint32_t convertToRTPTimestamp(struct timeval tv) const;
    // The time stamp that the next packet will carry when the sink starts now
    // (for RTP-Info); a sink already playing just reports "now" on its clock.
    uint32_t presetNextTimestamp();
    // Sender reports of this stream's RTCP instance (on by default).
    bool &enableRTCPReports() { return fEnableRTCPReports; }
    unsigned packetCount() const { return fPacketCount; }
    unsigned octetCount() const { return fOctetCount; }

protected:
    RTPSink(UsageEnvironment &env, Groupsock *rtpGS, unsigned char rtpPayloadType, unsigned rtpTimestampFrequency,
            const char *rtpPayloadFormatName, unsigned numChannels);
    virtual bool continuePlaying() = 0;
    // Schedules the after-playing function.
    void onSourceClosure();
    // Time stamp for a frame's presentation time, honouring a preset.
    uint32_t timestampFor(struct timeval presentationTime);

    FramedSource *fSource = nullptr;
    RTPInterface fRTPInterface;
    uint16_t fSeqNo;
    uint32_t fSSRC;
    unsigned fPacketCount = 0, fOctetCount = 0, fTotalOctetCount = 0;

private:
    static void afterPlayingTask(void *clientData);

    unsigned char fRTPPayloadType;
    unsigned fTimestampFrequency;
    std::string fRTPPayloadFormatName;
    unsigned fNumChannels;
    uint32_t fTimestampBase;
    bool fNextTimestampHasBeenPreset = false;
    uint32_t fPresetTimestamp = 0;
    bool fEnableRTCPReports = true;
    afterPlayingFunc *fAfterFunc = nullptr;
    void *fAfterClientData = nullptr;
    TaskToken fAfterPlayingTask = nullptr;
};

class MultiFramedRTPSink : public RTPSink {
public:
    static const unsigned kPreferredPacketSize = 1000;
    static const unsigned kMaxPacketSize = 1416; // RTP header included

    typedef void onSendErrorFunc(void *clientData);
    // Called after a packet could not be sent (a TCP client that is gone or stuck).
    // It must not close the sink directly.
    void setOnSendErrorFunc(onSendErrorFunc *func, void *clientData)
    {
        fOnSendErrorFunc = func;
        fOnSendErrorData = clientData;
    }
    // Stores a text (at most 1023 bytes; longer ones are ignored) for the extra
    // channel; it leaves at the next pause after a frame. A newer text replaces one
    // that has not left yet.
    void setExtraData(const char *text, int length);
    int extraDataLength() const { return fExtraLength; }
    unsigned bufferSize() const { return (unsigned)fBuffer.size(); }
    void stopPlaying() override;

protected:
    // bufferSize 0: OutPacketBuffer::maxSize; rounded up to whole 1416-byte packets.
    MultiFramedRTPSink(UsageEnvironment &env, Groupsock *rtpGS, unsigned char rtpPayloadType,
                       unsigned rtpTimestampFrequency, const char *rtpPayloadFormatName, unsigned numChannels,
                       unsigned bufferSize);
    ~MultiFramedRTPSink() override;

    bool continuePlaying() override;
    // Per frame (or piece of a frame) put into the packet: marker bit, time stamp,
    // special header. Default: time stamp of the packet's first frame.
    virtual void doSpecialFrameHandling(unsigned fragmentationOffset, unsigned char *frameStart,
                                        unsigned numBytesInFrame, struct timeval framePresentationTime,
                                        unsigned numRemainingBytes);
    virtual bool allowMultipleFramesPerPacket() const { return false; }
    // Bytes reserved right after the RTP header in every packet.
    virtual unsigned specialHeaderSize() const { return 0; }

    bool isFirstPacket() const { return fIsFirstPacket; }
    bool isFirstFrameInPacket() const { return fNumFramesUsedSoFar == 0; }
    void setMarkerBit();
    void setTimestamp(struct timeval presentationTime);
    // Writes the presentation-time extension into the special header, sets X.
    void setPtsExtension(struct timeval presentationTime);
    unsigned ourMaxPacketSize() const { return fMaxPacketSize; }

private:
    void buildAndSendPacket(bool isFirstPacket);
    void beginPacket();
    void packFrame();
    static void afterGettingFrame(void *clientData, unsigned frameSize, unsigned numTruncatedBytes,
                                  struct timeval presentationTime, unsigned durationInMicroseconds);
    void afterGettingFrame1(unsigned frameSize, unsigned numTruncatedBytes, struct timeval presentationTime,
                            unsigned durationInMicroseconds);
    void saveOverflow(unsigned offset, unsigned size, struct timeval presentationTime, unsigned duration);
    static void ourHandleClosure(void *clientData);
    void sendPacketIfNecessary();
    static void sendNext(void *clientData);

    std::vector<unsigned char> fBuffer;
    unsigned fPreferredPacketSize = kPreferredPacketSize;
    unsigned fMaxPacketSize = kMaxPacketSize;
    unsigned fPacketLength = 0;
    unsigned fNumFramesUsedSoFar = 0;
    unsigned fCurFragmentationOffset = 0;
    bool fIsFirstPacket = true;
    bool fCurPacketMarker = false;
    bool fNoFramesLeft = false;
    bool fInBuildLoop = false;
    bool fBuildAgain = false;
    // Part of a frame that did not fit the packet just sent.
    unsigned fOverflowOffset = 0, fOverflowSize = 0, fOverflowFragmentationOffset = 0, fOverflowDuration = 0;
    struct timeval fOverflowPresentationTime = {0, 0};
    int64_t fNextSendTimeUs = 0;
    char fExtraData[1024];
    int fExtraLength = 0;
    onSendErrorFunc *fOnSendErrorFunc = nullptr;
    void *fOnSendErrorData = nullptr;
};

} // namespace tkrtsp
