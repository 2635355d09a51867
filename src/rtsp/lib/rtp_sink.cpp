#include "rtp_sink.h"

#include "our_random.h"
#include "tk_live_clock.h"
#include "tk_live_log.h"

#include <cstring>

namespace tkrtsp {

unsigned OutPacketBuffer::maxSize = 60000;

void tk_rtp_pts_extension(const struct timeval &presentationTime, unsigned char out[TK_RTP_PTS_EXTENSION_SIZE])
{
    int64_t ms = (int64_t)presentationTime.tv_sec * 1000 + presentationTime.tv_usec / 1000;
    uint64_t u = (uint64_t)ms;
    const unsigned char ext[TK_RTP_PTS_EXTENSION_SIZE] = {
        0xAB, 0xAC, 0x00, 0x03,
        (unsigned char)(u >> 56), (unsigned char)(u >> 48), (unsigned char)(u >> 40), (unsigned char)(u >> 32),
        (unsigned char)(u >> 24), (unsigned char)(u >> 16), (unsigned char)(u >> 8), (unsigned char)u,
        0x00, 0x0C, 0x00, 0x00};
    memcpy(out, ext, sizeof ext);
}

RTPSink::RTPSink(UsageEnvironment &env, Groupsock *rtpGS, unsigned char rtpPayloadType,
                 unsigned rtpTimestampFrequency, const char *rtpPayloadFormatName, unsigned numChannels)
    : Medium(env), fRTPInterface(rtpGS), fSeqNo((uint16_t)ourRandom32()), fSSRC(ourRandom32()),
      fRTPPayloadType(rtpPayloadType), fTimestampFrequency(rtpTimestampFrequency),
      fRTPPayloadFormatName(rtpPayloadFormatName ? rtpPayloadFormatName : ""), fNumChannels(numChannels),
      fTimestampBase(ourRandom32())
{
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
    fAfterPlayingTask = envir().taskScheduler().scheduleDelayedTask(0, afterPlayingTask, this);
}

void RTPSink::afterPlayingTask(void *clientData)
{
    auto *self = static_cast<RTPSink *>(clientData);
    self->fAfterPlayingTask = nullptr;
    self->fSource = nullptr;
    if (self->fAfterFunc)
        self->fAfterFunc(self->fAfterClientData);
}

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

uint32_t RTPSink::convertToRTPTimestamp(struct timeval tv) const
{
    uint64_t ticks = (uint64_t)tv.tv_sec * fTimestampFrequency +
                     ((uint64_t)tv.tv_usec * fTimestampFrequency + 500000) / 1000000;
    return fTimestampBase + (uint32_t)ticks;
}

uint32_t RTPSink::presetNextTimestamp()
{
    struct timeval now;
    tk_live_gettimeofday(&now);
    uint32_t tsNow = convertToRTPTimestamp(now);
    if (!isPlaying()) {
        fNextTimestampHasBeenPreset = true;
        fPresetTimestamp = tsNow;
    }
    return tsNow;
}

uint32_t RTPSink::timestampFor(struct timeval presentationTime)
{
    uint32_t ts = convertToRTPTimestamp(presentationTime);
    if (fNextTimestampHasBeenPreset) {
        // Shift the base so that this first packet carries the announced stamp.
        fTimestampBase += fPresetTimestamp - ts;
        fNextTimestampHasBeenPreset = false;
        ts = fPresetTimestamp;
    }
    return ts;
}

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
    fBuffer.resize(bufferSize);
    memset(fExtraData, 0, sizeof fExtraData);
}

MultiFramedRTPSink::~MultiFramedRTPSink()
{
    MultiFramedRTPSink::stopPlaying();
}

void MultiFramedRTPSink::setExtraData(const char *text, int length)
{
    if (!text || length < 0 || length >= (int)sizeof fExtraData)
        return;
    memset(fExtraData, 0, sizeof fExtraData);
    memcpy(fExtraData, text, (size_t)length);
    fExtraLength = length;
}

void MultiFramedRTPSink::stopPlaying()
{
    envir().taskScheduler().unscheduleDelayedTask(nextTask());
    RTPSink::stopPlaying();
    fOverflowSize = 0;
    fNoFramesLeft = false;
    fIsFirstPacket = true;
}

bool MultiFramedRTPSink::continuePlaying()
{
    buildAndSendPacket(true);
    return true;
}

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

void MultiFramedRTPSink::beginPacket()
{
    unsigned char *p = fBuffer.data();
    p[0] = 0x80; // version 2
    p[1] = rtpPayloadType() & 0x7F;
    p[2] = (unsigned char)(fSeqNo >> 8);
    p[3] = (unsigned char)fSeqNo;
    memset(p + 4, 0, 4); // time stamp, set with the first frame
    p[8] = (unsigned char)(fSSRC >> 24);
    p[9] = (unsigned char)(fSSRC >> 16);
    p[10] = (unsigned char)(fSSRC >> 8);
    p[11] = (unsigned char)fSSRC;
    memset(p + 12, 0, specialHeaderSize());
    fPacketLength = 12 + specialHeaderSize();
    fNumFramesUsedSoFar = 0;
    fCurPacketMarker = false;
}

void MultiFramedRTPSink::packFrame()
{
    if (fOverflowSize > 0) {
        // The rest of a frame that did not fit the previous packet comes first.
        unsigned size = fOverflowSize;
        memmove(&fBuffer[fPacketLength], &fBuffer[fOverflowOffset], size);
        fOverflowSize = 0;
        fCurFragmentationOffset = fOverflowFragmentationOffset;
        afterGettingFrame1(size, 0, fOverflowPresentationTime, fOverflowDuration);
        return;
    }
    if (fNoFramesLeft) {
        sendPacketIfNecessary();
        return;
    }
    fCurFragmentationOffset = 0;
    fSource->getNextFrame(&fBuffer[fPacketLength], (unsigned)fBuffer.size() - fPacketLength, afterGettingFrame, this,
                          ourHandleClosure, this);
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
    fOverflowOffset = offset;
    fOverflowSize = size;
    fOverflowPresentationTime = presentationTime;
    fOverflowDuration = duration;
}

void MultiFramedRTPSink::afterGettingFrame1(unsigned frameSize, unsigned numTruncatedBytes,
                                            struct timeval presentationTime, unsigned durationInMicroseconds)
{
    if (!fSource)
        return;
    if (fIsFirstPacket)
        fNextSendTimeUs = tk_live_now_us();
    if (numTruncatedBytes > 0)
        tk_live_fprintf(stderr,
                        "MultiFramedRTPSink::afterGettingFrame1(): the input frame was too large for our buffer "
                        "size (%u); %u bytes of trailing data were dropped\n",
                        (unsigned)fBuffer.size(), numTruncatedBytes);

    unsigned room = fMaxPacketSize - fPacketLength;
    unsigned use = frameSize;
    unsigned rest = 0;
    if (frameSize > room) {
        if (fNumFramesUsedSoFar > 0) {
            // Keep the whole frame for the next packet.
            fOverflowFragmentationOffset = fCurFragmentationOffset;
            saveOverflow(fPacketLength, frameSize, presentationTime, durationInMicroseconds);
            sendPacketIfNecessary();
            return;
        }
        use = room;
        rest = frameSize - room;
    }
    unsigned char *frameStart = &fBuffer[fPacketLength];
    doSpecialFrameHandling(fCurFragmentationOffset, frameStart, use, presentationTime, rest);
    fPacketLength += use;
    fNumFramesUsedSoFar++;
    if (rest > 0) {
        fOverflowFragmentationOffset = fCurFragmentationOffset + use;
        saveOverflow(fPacketLength, rest, presentationTime, durationInMicroseconds);
    } else {
        fNextSendTimeUs += durationInMicroseconds;
    }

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

void MultiFramedRTPSink::sendPacketIfNecessary()
{
    if (fNumFramesUsedSoFar > 0) {
        if (!fRTPInterface.sendPacket(fBuffer.data(), fPacketLength) && fOnSendErrorFunc)
            fOnSendErrorFunc(fOnSendErrorData);
        ++fPacketCount;
        fTotalOctetCount += fPacketLength;
        fOctetCount += fPacketLength - 12 - specialHeaderSize();
        ++fSeqNo;
        fNumFramesUsedSoFar = 0;
        fIsFirstPacket = false;
    }
    if (!fSource)
        return;
    if (fNoFramesLeft && fOverflowSize == 0) {
        onSourceClosure();
        return;
    }
    // Pause only after the packet that ends a frame, so a frame's packets leave
    // back to back.
    int64_t delay = 0;
    if (fCurPacketMarker) {
        delay = fNextSendTimeUs - tk_live_now_us();
        if (delay < 0)
            delay = 0;
    }
    if (delay == 0) {
        buildAndSendPacket(false);
        return;
    }
    if (fExtraLength > 0) {
        fRTPInterface.sendExtraOverTCP(fExtraData, fExtraLength);
        fExtraLength = 0;
    }
    nextTask() = envir().taskScheduler().scheduleDelayedTask(delay, sendNext, this);
}

void MultiFramedRTPSink::sendNext(void *clientData)
{
    auto *self = static_cast<MultiFramedRTPSink *>(clientData);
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
    fBuffer[1] |= 0x80;
    fCurPacketMarker = true;
}

void MultiFramedRTPSink::setTimestamp(struct timeval presentationTime)
{
    uint32_t ts = timestampFor(presentationTime);
    fBuffer[4] = (unsigned char)(ts >> 24);
    fBuffer[5] = (unsigned char)(ts >> 16);
    fBuffer[6] = (unsigned char)(ts >> 8);
    fBuffer[7] = (unsigned char)ts;
}

void MultiFramedRTPSink::setPtsExtension(struct timeval presentationTime)
{
    if (specialHeaderSize() < TK_RTP_PTS_EXTENSION_SIZE)
        return;
    tk_rtp_pts_extension(presentationTime, &fBuffer[12]);
    fBuffer[0] |= 0x10;
}

} // namespace tkrtsp
