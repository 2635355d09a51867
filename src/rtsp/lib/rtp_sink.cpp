/*
 * Implements the stream-wide RTP sink and the packer that turns a source's frames into pictures
 * for every client. Control runs in a loop: continuePlaying starts buildAndSendPacket, beginPacket
 * opens a packet in the current chunk, packFrame asks the source for a frame, afterGettingFrame1
 * places it (splitting oversized frames through the overflow fields), and sendPacketIfNecessary
 * closes the packet. A closed packet joins fPicture through finishPacket, and sendPicture hands
 * the whole picture to the RTPInterface. Pacing comes from summed frame durations: the next build
 * either runs at once or is scheduled as sendNext. The RTP header is never stored; fPacketLength
 * counts its 12 bytes, and each client's send writes it.
 */
#include "rtp_sink.h"

#include "our_random.h"
#include "tk_live_clock.h"
#include "tk_live_log.h"

#include <algorithm>
#include <cstring>

namespace tkrtsp {

// Used in place of a buffer size of 0 given to the MultiFramedRTPSink constructor.
unsigned OutPacketBuffer::maxSize = 60000;

void tk_rtp_pts_extension(const struct timeval &presentationTime, unsigned char out[TK_RTP_PTS_EXTENSION_SIZE])
{
    // Milliseconds, with microseconds truncated: 2 s and 345678 us give 2345.
    int64_t ms = (int64_t)presentationTime.tv_sec * 1000 + presentationTime.tv_usec / 1000;
    uint64_t u = (uint64_t)ms;
    const unsigned char ext[TK_RTP_PTS_EXTENSION_SIZE] = {
        0xAB, 0xAC, 0x00, 0x03,
        (unsigned char)(u >> 56), (unsigned char)(u >> 48), (unsigned char)(u >> 40), (unsigned char)(u >> 32),
        (unsigned char)(u >> 24), (unsigned char)(u >> 16), (unsigned char)(u >> 8), (unsigned char)u,
        0x00, 0x0C, 0x00, 0x00};
    memcpy(out, ext, sizeof ext);
}

namespace {

// A chunk is left for a new one when less than this is free: room for the
// largest audio frame, and for a video fragment many times over.
const unsigned kMinFrameRoom = 12 * 1024;
// A picture larger than this many packets leaves in parts.
const size_t kMaxPacketsPerPicture = 4096;

} // namespace

RTPSink::RTPSink(UsageEnvironment &env, Groupsock *rtpGS, unsigned char rtpPayloadType,
                 unsigned rtpTimestampFrequency, const char *rtpPayloadFormatName, unsigned numChannels)
    : Medium(env), fRTPInterface(rtpGS), fRTPPayloadType(rtpPayloadType), fTimestampFrequency(rtpTimestampFrequency),
      fRTPPayloadFormatName(rtpPayloadFormatName ? rtpPayloadFormatName : ""), fNumChannels(numChannels),
      fTimestampBase(ourRandom32())
{
}

// std::map keeps element addresses valid while other clients are added or erased, so the returned
// pointer can be handed to the interface until this client is erased. A repeated SETUP keeps the
// existing SSRC, sequence number and offset.
RtpClient *RTPSink::addClient(uint32_t clientId)
{
    auto it = fClients.find(clientId);
    if (it != fClients.end())
        return &it->second;
    RtpClient &c = fClients[clientId];
    c.ssrc = ourRandom32();
    c.seq = (uint16_t)ourRandom32();
    c.timestampOffset = ourRandom32();
    return &c;
}

RtpClient *RTPSink::client(uint32_t clientId)
{
    auto it = fClients.find(clientId);
    return it == fClients.end() ? nullptr : &it->second;
}

// The interface's destination, which points at the RtpClient, goes first; the map entry is erased
// after it.
void RTPSink::removeClient(uint32_t clientId)
{
    fRTPInterface.removeClient(clientId);
    fClients.erase(clientId);
}

bool RTPSink::startPlaying(FramedSource &source, afterPlayingFunc *afterFunc, void *afterClientData)
{
    if (fSource) {
        tk_live_fprintf(stderr, "RTPSink[%p]::startPlaying(): already playing\n", (void *)this);
        return false;
    }
    fSource = &source;
    fAfterFunc = afterFunc;
    fAfterClientData = afterClientData;
    return continuePlaying();
}

// Unscheduling the pending after-playing task keeps afterFunc from running after an explicit stop.
void RTPSink::stopPlaying()
{
    envir().taskScheduler().unscheduleDelayedTask(fAfterPlayingTask);
    if (fSource)
        fSource->stopGettingFrames();
    fSource = nullptr;
}

void RTPSink::onSourceClosure()
{
    // From a task: the owner's function usually closes this sink.
    envir().taskScheduler().unscheduleDelayedTask(fAfterPlayingTask);
    // Any earlier pending task is dropped, so afterFunc runs once per closure.
    fAfterPlayingTask = envir().taskScheduler().scheduleDelayedTask(0, afterPlayingTask, this);
}

void RTPSink::afterPlayingTask(void *clientData)
{
    auto *self = static_cast<RTPSink *>(clientData);
    // Both fields are cleared before afterFunc runs, and self is not touched after the call,
    // because the function may destroy the sink.
    self->fAfterPlayingTask = nullptr;
    self->fSource = nullptr;
    if (self->fAfterFunc)
        self->fAfterFunc(self->fAfterClientData);
}

// The channel count is appended only for more than one channel, e.g. "a=rtpmap:96 NAME/90000\r\n"
// for one.
std::string RTPSink::rtpmapLine() const
{
    char line[200];
    if (fNumChannels > 1)
        snprintf(line, sizeof line, "a=rtpmap:%d %s/%u/%u\r\n", fRTPPayloadType, rtpPayloadFormatName(),
                 fTimestampFrequency, fNumChannels);
    else
        snprintf(line, sizeof line, "a=rtpmap:%d %s/%u\r\n", fRTPPayloadType, rtpPayloadFormatName(),
                 fTimestampFrequency);
    return line;
}

// Microseconds are rounded to the nearest tick: at 90000 Hz, 10 us gives (900000 + 500000) /
// 1000000 = 1 tick. The sum is truncated to 32 bits and added to the random base, wrapping modulo
// 2^32.
uint32_t RTPSink::convertToRTPTimestamp(struct timeval tv) const
{
    uint64_t ticks = (uint64_t)tv.tv_sec * fTimestampFrequency +
                     ((uint64_t)tv.tv_usec * fTimestampFrequency + 500000) / 1000000;
    return fTimestampBase + (uint32_t)ticks;
}

void RTPSink::noteSent(uint32_t timestamp, uint32_t clock)
{
    fHaveSent = true;
    fLastSentTimestamp = timestamp;
    fLastSentClock = clock;
}

// Example: last picture sent with time stamp 1000 and clock 900; if now converts to 1900, the
// result is 1000 + (1900 - 900) = 2000.
uint32_t RTPSink::timestampNow() const
{
    struct timeval now;
    tk_live_gettimeofday(&now);
    if (!fHaveSent)
        return convertToRTPTimestamp(now);
    // Modulo 2^32, as the time stamps themselves.
    return fLastSentTimestamp + (convertToRTPTimestamp(now) - fLastSentClock);
}

// Rounding example: 60000 is not a multiple of 1416, so it becomes 43 packets, 60888 bytes.
MultiFramedRTPSink::MultiFramedRTPSink(UsageEnvironment &env, Groupsock *rtpGS, unsigned char rtpPayloadType,
                                       unsigned rtpTimestampFrequency, const char *rtpPayloadFormatName,
                                       unsigned numChannels, unsigned bufferSize)
    : RTPSink(env, rtpGS, rtpPayloadType, rtpTimestampFrequency, rtpPayloadFormatName, numChannels)
{
    if (bufferSize == 0)
        bufferSize = OutPacketBuffer::maxSize;
    bufferSize = (bufferSize + kMaxPacketSize - 1) / kMaxPacketSize * kMaxPacketSize;
    if (bufferSize < kMaxPacketSize)
        bufferSize = kMaxPacketSize;
    // Only a size: the packets live in chunks made as they are needed.
    fBufferSize = bufferSize;
    memset(fExtraData, 0, sizeof fExtraData);
}

// Unschedules the pacing and after-playing tasks so neither fires into a destroyed sink.
MultiFramedRTPSink::~MultiFramedRTPSink()
{
    MultiFramedRTPSink::stopPlaying();
}

// Length must leave at least one zero byte in the 1024-byte buffer. Length 0 is accepted and
// clears a pending text, since only a positive length is sent.
void MultiFramedRTPSink::setExtraData(const char *text, int length)
{
    if (!text || length < 0 || length >= (int)sizeof fExtraData)
        return;
    memset(fExtraData, 0, sizeof fExtraData);
    memcpy(fExtraData, text, (size_t)length);
    fExtraLength = length;
}

// A partly gathered picture is dropped unsent. fChunk is kept; ensureRoom later decides whether it
// can be reused.
void MultiFramedRTPSink::stopPlaying()
{
    envir().taskScheduler().unscheduleDelayedTask(nextTask());
    RTPSink::stopPlaying();
    fOverflowSize = 0;
    fOverflowChunk.reset();
    fPicture.packets.clear();
    fPicture.chunks.clear();
    fPictureStarts = false;
    fHaveNextSampleTimestamp = false;
    fNoFramesLeft = false;
    fIsFirstPacket = true;
}

bool MultiFramedRTPSink::continuePlaying()
{
    buildAndSendPacket(true);
    return true;
}

// When a source delivers synchronously, getNextFrame leads back here through afterGettingFrame1
// and sendPacketIfNecessary. The nested call only sets fBuildAgain, and the outer loop builds the
// next packet. The loop ends when the source answers later from its own callback, or when fSource
// is cleared.
void MultiFramedRTPSink::buildAndSendPacket(bool isFirstPacket)
{
    // Packets that can go at once are built in this loop rather than by recursion
    // through the source's callbacks.
    fIsFirstPacket = fIsFirstPacket || isFirstPacket;
    if (fInBuildLoop) {
        fBuildAgain = true;
        return;
    }
    fInBuildLoop = true;
    fBuildAgain = true;
    while (fBuildAgain && fSource) {
        fBuildAgain = false;
        beginPacket();
        packFrame();
    }
    fInBuildLoop = false;
}

// The chunk is reused from its start only when fChunk is its sole owner: no unsent picture,
// connection queue or overflow references it.
void MultiFramedRTPSink::ensureRoom(unsigned need)
{
    if (fChunk && RtpChunk::kSize - fChunkUsed >= need)
        return;
    if (fChunk && fChunk.use_count() == 1 && fOverflowSize == 0) {
        // Nobody holds the chunk any more (no picture in it waits in a queue).
        fChunkUsed = 0;
        return;
    }
    // The old chunk lives on for as long as pictures, queues or fOverflowChunk still share it.
    fChunk.reset(new RtpChunk); // left uninitialised: every byte is written before use
    fChunkUsed = 0;
}

// Room is at least kMinFrameRoom, or enough for a pending overflow plus its special header, so the
// overflow fits in one chunk.
void MultiFramedRTPSink::beginPacket()
{
    unsigned special = specialHeaderSize();
    ensureRoom(std::max(kMinFrameRoom, fOverflowSize + special));
    fPacketStart = fChunkUsed;
    memset(&fChunk->bytes[fPacketStart], 0, special);
    // Example: with a 16-byte special header, a new packet starts with length 28, of which 16
    // bytes lie in the chunk.
    fPacketLength = 12 + special;
    fPacketTimestamp = 0;
    fPacketFlags = 0;
    fNumFramesUsedSoFar = 0;
}

void MultiFramedRTPSink::packFrame()
{
    if (fOverflowSize > 0) {
        // The rest of a frame that did not fit the previous packet comes first
        // (from the chunk it was read into, which may be the one before).
        unsigned size = fOverflowSize;
        // memmove because source and destination may be in the same chunk and overlap.
        memmove(packetEnd(), &fOverflowChunk->bytes[fOverflowOffset], size);
        fOverflowSize = 0;
        fOverflowChunk.reset();
        fCurFragmentationOffset = fOverflowFragmentationOffset;
        // The rest is packed as if it were a new frame, keeping its presentation time and
        // duration, with the fragmentation offset carried on.
        afterGettingFrame1(size, 0, fOverflowPresentationTime, fOverflowDuration);
        return;
    }
    if (fNoFramesLeft) {
        sendPacketIfNecessary();
        return;
    }
    fCurFragmentationOffset = 0;
    // Bytes of the chunk in use up to the current packet end.
    unsigned used = fPacketStart + fPacketLength - 12;
    unsigned room = RtpChunk::kSize - used;
    // A frame larger than a packet goes on in further packets of this chunk,
    // each with its own special header: leave room for them.
    unsigned special = specialHeaderSize();
    // Example: special header 2 and packet limit 1416 give 1402 payload bytes per packet. A room
    // of 50000 needs 50000 / 1402 + 1 = 36 special headers, so 72 bytes are reserved.
    room -= special * (room / (fMaxPacketSize - 12 - special) + 1);
    fSource->getNextFrame(packetEnd(), room, afterGettingFrame, this, ourHandleClosure, this);
}

void MultiFramedRTPSink::afterGettingFrame(void *clientData, unsigned frameSize, unsigned numTruncatedBytes,
                                           struct timeval presentationTime, unsigned durationInMicroseconds)
{
    static_cast<MultiFramedRTPSink *>(clientData)
        ->afterGettingFrame1(frameSize, numTruncatedBytes, presentationTime, durationInMicroseconds);
}

void MultiFramedRTPSink::saveOverflow(unsigned offset, unsigned size, struct timeval presentationTime,
                                      unsigned duration)
{
    fOverflowChunk = fChunk;
    fOverflowOffset = offset;
    fOverflowSize = size;
    fOverflowPresentationTime = presentationTime;
    fOverflowDuration = duration;
}

void MultiFramedRTPSink::afterGettingFrame1(unsigned frameSize, unsigned numTruncatedBytes,
                                            struct timeval presentationTime, unsigned durationInMicroseconds)
{
    // A frame may arrive after stopPlaying; it is then dropped.
    if (!fSource)
        return;
    // The pacing baseline restarts at the first packet after a start.
    if (fIsFirstPacket)
        fNextSendTimeUs = tk_live_now_us();
    if (numTruncatedBytes > 0)
        tk_live_fprintf(stderr,
                        "MultiFramedRTPSink::afterGettingFrame1(): the input frame was too large for our buffer "
                        "size (%u); %u bytes of trailing data were dropped\n",
                        frameSize + numTruncatedBytes, numTruncatedBytes);

    unsigned room = fMaxPacketSize - fPacketLength;
    unsigned use = frameSize;
    unsigned rest = 0;
    // A frame that does not fit is split only when it is alone in the packet. Otherwise it is kept
    // whole for the next packet. Example: length 14 leaves room 1402, so a 3000-byte frame sends
    // 1402 bytes now and 1598 later at fragmentation offset 1402.
    if (frameSize > room) {
        if (fNumFramesUsedSoFar > 0) {
            // Keep the whole frame for the next packet.
            fOverflowFragmentationOffset = fCurFragmentationOffset;
            saveOverflow(fPacketStart + fPacketLength - 12, frameSize, presentationTime, durationInMicroseconds);
            sendPacketIfNecessary();
            return;
        }
        use = room;
        rest = frameSize - room;
    }
    unsigned char *frameStart = packetEnd();
    doSpecialFrameHandling(fCurFragmentationOffset, frameStart, use, presentationTime, rest);
    fPacketLength += use;
    fNumFramesUsedSoFar++;
    if (rest > 0) {
        fOverflowFragmentationOffset = fCurFragmentationOffset + use;
        saveOverflow(fPacketStart + fPacketLength - 12, rest, presentationTime, durationInMicroseconds);
    } else {
        // The duration is added only when a frame's last piece is placed, so a fragmented frame
        // advances pacing once.
        fNextSendTimeUs += durationInMicroseconds;
    }

    // More frames join the packet only when the format allows it, the packet is below the
    // preferred size, and no piece is pending.
    if (rest == 0 && allowMultipleFramesPerPacket() && fPacketLength < fPreferredPacketSize && !fNoFramesLeft)
        packFrame();
    else
        sendPacketIfNecessary();
}

void MultiFramedRTPSink::ourHandleClosure(void *clientData)
{
    auto *self = static_cast<MultiFramedRTPSink *>(clientData);
    self->fNoFramesLeft = true;
    self->sendPacketIfNecessary();
}

// Packets refer to chunks by index, so a chunk is appended only when it differs from the last one.
// fChunkUsed moves past the packet.
bool MultiFramedRTPSink::finishPacket()
{
    unsigned size = fPacketLength - 12;
    if (fPicture.chunks.empty() || fPicture.chunks.back() != fChunk)
        fPicture.chunks.push_back(fChunk);
    fPicture.packets.push_back(RtpPacketRef{&fChunk->bytes[fPacketStart], (uint16_t)size,
                                            (uint16_t)(fPicture.chunks.size() - 1), fPacketTimestamp, fPacketFlags});
    fChunkUsed = fPacketStart + size;
    if (unsigned samples = samplesIn(size - specialHeaderSize())) {
        // For audio, the next packet's time stamp continues from the samples carried; setTimestamp
        // uses it unless presentation times jump.
        fNextSampleTimestamp = fPacketTimestamp + samples;
        fHaveNextSampleTimestamp = true;
    }
    fPictureClock = fPacketClock;
    fNumFramesUsedSoFar = 0;
    fIsFirstPacket = false;
    // The 4096-packet cap makes a very large picture leave in parts.
    return (fPacketFlags & RtpPacketRef::MARKER) || !picturesEndWithMarker() ||
           fPicture.packets.size() >= kMaxPacketsPerPicture;
}

void MultiFramedRTPSink::sendPicture()
{
    if (fPicture.packets.empty())
        return;
    fPicture.startsStream = !picturesNeedStart() || fPictureStarts;
    fRTPInterface.sendPicture(fPicture, rtpPayloadType(), fFailedClients);
    noteSent(fPicture.packets.back().timestamp, fPictureClock);
    fPicture.packets.clear();
    fPicture.chunks.clear();
    fPictureStarts = false;
    // Callbacks run over a local list so anything they do to fFailedClients does not disturb the
    // loop.
    std::vector<uint32_t> failed;
    failed.swap(fFailedClients);
    for (uint32_t id : failed)
        if (fOnSendErrorFunc)
            fOnSendErrorFunc(fOnSendErrorData, id);
    failed.clear();
    fFailedClients.swap(failed); // keeps its capacity for the next picture
}

void MultiFramedRTPSink::sendPacketIfNecessary()
{
    bool marker = false;
    if (fNumFramesUsedSoFar > 0) {
        // The marker of the packet just closed; only such a packet may be followed by a pause or
        // the extra text.
        marker = fPacketFlags & RtpPacketRef::MARKER;
        if (finishPacket())
            sendPicture();
    }
    // sendPicture's error callbacks may have stopped the sink.
    if (!fSource)
        return;
    // With the source closed and no overflow left, the last gathered packets leave before the
    // after-playing task. A pending overflow still gets built first.
    if (fNoFramesLeft && fOverflowSize == 0) {
        sendPicture();
        onSourceClosure();
        return;
    }
    // Pause only after the packet that ends a picture, so a picture's packets
    // leave together.
    int64_t delay = 0;
    if (marker) {
        // Example: baseline T and three frames of 33333 us put the next send at T + 99999; at T +
        // 40000 the delay is 59999.
        delay = fNextSendTimeUs - tk_live_now_us();
        if (delay < 0)
            delay = 0;
    }
    // A pending text leaves between pictures. Not only at a pause: a sink that
    // runs behind its frames' durations (frames arriving slower than their
    // nominal rate) never pauses again, and its texts would never leave.
    if (marker && fExtraLength > 0) {
        fRTPInterface.sendExtraOverTCP(fExtraData, fExtraLength);
        fExtraLength = 0;
    }
    if (delay == 0) {
        buildAndSendPacket(false);
        return;
    }
    nextTask() = envir().taskScheduler().scheduleDelayedTask(delay, sendNext, this);
}

void MultiFramedRTPSink::sendNext(void *clientData)
{
    auto *self = static_cast<MultiFramedRTPSink *>(clientData);
    // The token is cleared first so stopPlaying does not unschedule a task that has already run.
    self->nextTask() = nullptr;
    self->buildAndSendPacket(false);
}

void MultiFramedRTPSink::doSpecialFrameHandling(unsigned fragmentationOffset, unsigned char *frameStart,
                                                unsigned numBytesInFrame, struct timeval framePresentationTime,
                                                unsigned numRemainingBytes)
{
    if (isFirstFrameInPacket())
        setTimestamp(framePresentationTime);
}

void MultiFramedRTPSink::setMarkerBit()
{
    fPacketFlags |= RtpPacketRef::MARKER;
}

void MultiFramedRTPSink::setTimestamp(struct timeval presentationTime)
{
    uint32_t ts = convertToRTPTimestamp(presentationTime);
    fPacketClock = ts;
    // Only samplesIn sets fHaveNextSampleTimestamp, so sinks following presentation times always
    // use ts.
    if (fHaveNextSampleTimestamp) {
        // Time stamps follow the samples sent; only a gap (or a jump) of more than
        // a quarter of a second in the presentation times starts them afresh.
        int32_t drift = (int32_t)(ts - fNextSampleTimestamp);
        int32_t limit = (int32_t)(rtpTimestampFrequency() / 4);
        // Example at 48000 Hz: limit 12000 ticks. Expected 100000 and computed 100500 give 100000;
        // computed 120000 (drift 20000) is kept.
        if (drift > -limit && drift < limit)
            ts = fNextSampleTimestamp;
    }
    fPacketTimestamp = ts;
}

void MultiFramedRTPSink::setPtsExtension(struct timeval presentationTime)
{
    // Written at the packet's start, which is right after where each client's RTP header is
    // placed, and only when the special header is at least 16 bytes.
    if (specialHeaderSize() < TK_RTP_PTS_EXTENSION_SIZE)
        return;
    tk_rtp_pts_extension(presentationTime, &fChunk->bytes[fPacketStart]);
    fPacketFlags |= RtpPacketRef::EXTENSION;
}

} // namespace tkrtsp
