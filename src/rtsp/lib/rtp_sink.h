// RTP senders. One sink serves every client of a stream: RTPSink holds what an
// RTP stream has (payload type, clock rate, time stamps from presentation times,
// its RTPInterface, and each client's header state: SSRC, sequence numbers,
// time-stamp offset, counts for its sender reports); MultiFramedRTPSink packs the
// frames of its source once into packets of at most 1416 bytes, gathers the
// packets of a picture and hands the whole picture to every client at once (one
// send per client), paces pictures and carries the extra-channel text.
#pragma once

#include "framed_source.h"
#include "rtp_interface.h"
#include "rtp_packets.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tkrtsp {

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

    // A client of the stream, from its SETUP to its TEARDOWN: its own random SSRC,
    // first sequence number and time-stamp offset. addClient keeps an existing one.
    RtpClient *addClient(uint32_t clientId);
    RtpClient *client(uint32_t clientId);
    void removeClient(uint32_t clientId);
    unsigned numClients() const { return (unsigned)fClients.size(); }

    uint32_t convertToRTPTimestamp(struct timeval tv) const;
    // The stream's time stamp (before a client's offset) of this instant: the
    // last picture's, advanced by the library's clock since its presentation
    // time; from the clock before any has left. Not since it left: a picture
    // leaves after its presentation time (an audio packet once its last frame is
    // there, anything later on a loaded machine), and a client that lines the
    // streams up by this time would place each late by its own delay. RTP-Info
    // and the sender reports take it.
    uint32_t timestampNow() const;
    // Sender reports of this stream's RTCP instance (on by default).
    bool &enableRTCPReports() { return fEnableRTCPReports; }

protected:
    RTPSink(UsageEnvironment &env, Groupsock *rtpGS, unsigned char rtpPayloadType, unsigned rtpTimestampFrequency,
            const char *rtpPayloadFormatName, unsigned numChannels);
    virtual bool continuePlaying() = 0;
    // Schedules the after-playing function.
    void onSourceClosure();
    // Notes that a picture with this stream time stamp has just left; clock is
    // the time stamp of its presentation time alone (audio's follow the samples
    // carried and may differ).
    void noteSent(uint32_t timestamp, uint32_t clock);

    FramedSource *fSource = nullptr;
    RTPInterface fRTPInterface;

private:
    static void afterPlayingTask(void *clientData);

    unsigned char fRTPPayloadType;
    unsigned fTimestampFrequency;
    std::string fRTPPayloadFormatName;
    unsigned fNumChannels;
    uint32_t fTimestampBase;
    bool fHaveSent = false;
    uint32_t fLastSentTimestamp = 0;
    uint32_t fLastSentClock = 0;
    bool fEnableRTCPReports = true;
    std::map<uint32_t, RtpClient> fClients;
    afterPlayingFunc *fAfterFunc = nullptr;
    void *fAfterClientData = nullptr;
    TaskToken fAfterPlayingTask = nullptr;
};

class MultiFramedRTPSink : public RTPSink {
public:
    static const unsigned kPreferredPacketSize = 1000;
    static const unsigned kMaxPacketSize = 1416; // RTP header included

    typedef void onSendErrorFunc(void *clientData, uint32_t clientId);
    // Called for each client whose connection failed while a picture went to it
    // (a TCP client that is gone or stuck). It must not close the sink directly.
    void setOnSendErrorFunc(onSendErrorFunc *func, void *clientData)
    {
        fOnSendErrorFunc = func;
        fOnSendErrorData = clientData;
    }
    // Stores a text (at most 1023 bytes; longer ones are ignored) for the extra
    // channel; it leaves at the next pause after a picture. A newer text replaces
    // one that has not left yet.
    void setExtraData(const char *text, int length);
    int extraDataLength() const { return fExtraLength; }
    // The largest frame (NAL unit) the sink's creator expects.
    unsigned bufferSize() const { return fBufferSize; }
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
    // True when a picture ends with the packet that carries the marker bit (video);
    // otherwise every packet is sent on its own as it is made.
    virtual bool picturesEndWithMarker() const { return false; }
    // True when a client may not start with just any picture: it then waits for
    // one marked with markStartPicture().
    virtual bool picturesNeedStart() const { return false; }
    // Samples in a payload of that many bytes when time stamps follow the samples
    // carried (audio); 0 when they follow presentation times.
    virtual unsigned samplesIn(unsigned payloadBytes) const { return 0; }

    bool isFirstPacket() const { return fIsFirstPacket; }
    bool isFirstFrameInPacket() const { return fNumFramesUsedSoFar == 0; }
    void setMarkerBit();
    void setTimestamp(struct timeval presentationTime);
    // Writes the presentation-time extension into the special header, sets X.
    void setPtsExtension(struct timeval presentationTime);
    // The picture being gathered is one a client can start with.
    void markStartPicture() { fPictureStarts = true; }
    unsigned ourMaxPacketSize() const { return fMaxPacketSize; }

private:
    void buildAndSendPacket(bool isFirstPacket);
    void beginPacket();
    // A chunk with room for need more bytes after the packets already in it.
    void ensureRoom(unsigned need);
    unsigned char *packetEnd() { return &fChunk->bytes[fPacketStart + fPacketLength - 12]; }
    void packFrame();
    static void afterGettingFrame(void *clientData, unsigned frameSize, unsigned numTruncatedBytes,
                                  struct timeval presentationTime, unsigned durationInMicroseconds);
    void afterGettingFrame1(unsigned frameSize, unsigned numTruncatedBytes, struct timeval presentationTime,
                            unsigned durationInMicroseconds);
    void saveOverflow(unsigned offset, unsigned size, struct timeval presentationTime, unsigned duration);
    static void ourHandleClosure(void *clientData);
    // Adds the packet just made to the picture; true when it ends the picture.
    bool finishPacket();
    void sendPicture();
    void sendPacketIfNecessary();
    static void sendNext(void *clientData);

    unsigned fBufferSize;
    unsigned fPreferredPacketSize = kPreferredPacketSize;
    unsigned fMaxPacketSize = kMaxPacketSize;
    // Where packets are made: the current chunk, filled from its start.
    RtpChunkRef fChunk;
    unsigned fChunkUsed = 0;
    // The packet being made: its start in the chunk and its length counting the
    // 12-byte RTP header that each client's send adds.
    unsigned fPacketStart = 0;
    unsigned fPacketLength = 0;
    uint32_t fPacketTimestamp = 0;
    uint32_t fPacketClock = 0;  // the time stamp of its presentation time alone
    uint32_t fPictureClock = 0; // that of the picture's last packet
    unsigned char fPacketFlags = 0;
    unsigned fNumFramesUsedSoFar = 0;
    unsigned fCurFragmentationOffset = 0;
    RtpPicture fPicture; // packets made and not yet sent
    bool fPictureStarts = false;
    std::vector<uint32_t> fFailedClients;
    bool fHaveNextSampleTimestamp = false;
    uint32_t fNextSampleTimestamp = 0;
    bool fIsFirstPacket = true;
    bool fNoFramesLeft = false;
    bool fInBuildLoop = false;
    bool fBuildAgain = false;
    // Part of a frame that did not fit the packet just made.
    RtpChunkRef fOverflowChunk;
    unsigned fOverflowOffset = 0, fOverflowSize = 0, fOverflowFragmentationOffset = 0, fOverflowDuration = 0;
    struct timeval fOverflowPresentationTime = {0, 0};
    int64_t fNextSendTimeUs = 0;
    char fExtraData[1024];
    int fExtraLength = 0;
    onSendErrorFunc *fOnSendErrorFunc = nullptr;
    void *fOnSendErrorData = nullptr;
};

} // namespace tkrtsp
