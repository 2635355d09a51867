// The camera's stream sources. Encoded frames arrive as FFmpeg packets on any
// thread (injection), wait in a PacketQueue, and are handed to the RTSP library on
// its event-loop thread (delivery): video as single NAL units without start codes,
// audio converted from 16 kHz to 8 kHz G.711. Delivery polls the queue with short
// delays rather than waking on injection.
#pragma once

#include "framed_source.h"
#include "tk_api_media_rtsp_server.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class PacketQueue;

// The format of an audio stream as the source reads and sends it.
struct rtsp_audio_format {
    int streamid;
    int payload_type; // 0 PCMU, 8 PCMA
    int sample_rate;
    int channels;
    int bitrate;      // bit/s
    int bits_per_sample;
};

// What both sources share: the queue, the packet being delivered and the timing.
class PacketStreamSource : public tkrtsp::FramedSource {
public:
    int streamId() const { return fStreamId; }
    // Ids above 3 are recorded streams: presentation times come from the packets.
    bool isPlayback() const { return fStreamId > 3; }
    int queuedPackets() const;
    int queuedBytes() const;

protected:
    PacketStreamSource(tkrtsp::UsageEnvironment &env, int streamId, int queueMode, int64_t defaultDurationUs);
    ~PacketStreamSource() override;

    // A new reference to pkt whose duration is the dts step from the packet
    // before (0..1999999 us), else the default; null without memory.
    AVPacket *newReference(const AVPacket *pkt);
    // Moves ref into the queue: the queue's result; failText is logged on failure.
    int enqueue(AVPacket *ref, const char *failText);
    // Makes the next queued packet the current one; false when there is none (the
    // flush marker counts as none). adjustRate: set the send-rate factor from the
    // packets left.
    bool takePacket(bool adjustRate);
    void releasePacket();
    // Releases the current packet and every queued one.
    void flushQueue();
    // Completes the request with fFrameSize bytes; durationUs is the packet's
    // duration for its first unit, 0 for later ones.
    void completeDelivery(int64_t durationUs);
    // Nothing to deliver: asks again when the frame's time is up, else after idleMs.
    void retryLater(int64_t idleMs);
    // Presentation time and last delivery restart from now.
    void restartClock();

    void doStopGettingFrames() override;

    AVPacket *fPacket = nullptr; // the packet being delivered (own reference)
    int64_t fOffset = -1;        // next unit in it; -1 none
    int64_t fPacketDurationUs = 0;

private:
    static void incomingDataHandler(void *clientData);

    int fStreamId;
    int64_t fDefaultDurationUs;
    PacketQueue *fQueue;
    std::atomic<int64_t> fLastDts{-1};
    int64_t fLastDeliveryMs = 0;
    int64_t fFrameDurationMs = 40;
    struct timeval fNextPresentation = {0, 0};
};

class VideoStreamSource : public PacketStreamSource {
public:
    static const int kParameterSetMax = 128;
    static const int kHeaderBytesMax = 10;

    // info.codec is 264 or 265.
    VideoStreamSource(tkrtsp::UsageEnvironment &env, const rtsp_video_info &info);
    const rtsp_video_info &info() const { return fInfo; }
    int codecNum() const { return fInfo.codec; }
    void setCallbacks(const rtsp_video_callbacks &callbacks) { fCallbacks = callbacks; }

    // Any thread: 0 queued, -1 dropped while waiting for a key frame, else the
    // queue's failure result.
    int injectVideoEs(const AVPacket *pkt);
    // Copies of the parameter sets seen (empty when not seen).
    void parameterSets(std::string &vps, std::string &sps, std::string &pps) const;

    // Event-loop thread: a client starts, stops, pauses, seeks, or cannot be sent to.
    // The first client of the stream starts it afresh (queue flushed, wait for a
    // key frame); a later one joins it as it runs, so the others lose nothing.
    void onStart(unsigned clientId);
    void onStop(unsigned clientId);
    void onPause(unsigned clientId);
    void onSeek(unsigned clientId, int64_t positionMs);
    void onSendError(unsigned clientId);

private:
    void doGetNextFrame() override;
    void saveParameterSets(const uint8_t *data, int64_t size);
    // Whether a unit with this header byte was delivered from the current packet
    // before; records it otherwise.
    bool headerDelivered(uint8_t header);
    void dropRestOfPacket();
    // Where the packet's last coded slice starts (0 when it has none).
    int64_t lastSliceStart(const uint8_t *data, int64_t size) const;

    rtsp_video_info fInfo;
    rtsp_video_callbacks fCallbacks = {};
    // Between an injecting thread and a client's start: the wait for a key frame
    // and the queue's content change together.
    std::mutex fInjectMutex;
    bool fWaitKeyFrame = false;
    mutable std::mutex fSetsMutex;
    uint8_t fSets[3][kParameterSetMax];
    int fSetLength[3] = {0, 0, 0};
    uint8_t fHeaders[kHeaderBytesMax];
    int fHeaderCount = 0;
    int64_t fLastSliceStart = 0;
    std::vector<unsigned> fClients; // event-loop thread only
    std::atomic<int> fClientCount{0};
};

class AudioStreamSource : public PacketStreamSource {
public:
    AudioStreamSource(tkrtsp::UsageEnvironment &env, const rtsp_audio_format &in, const rtsp_audio_format &out);
    const rtsp_audio_format &inputFormat() const { return fIn; }
    const rtsp_audio_format &outputFormat() const { return fOut; }

    // Any thread: 0 queued, else the queue's failure result.
    int injectAudioEs(const AVPacket *pkt);
    // Event-loop thread: a client starts.
    void onStart();

private:
    void doGetNextFrame() override;

    rtsp_audio_format fIn, fOut;
    std::vector<uint8_t> fScratch; // input turned into A-law
};
