/*
 * Turns the input's NAL units into RTP payloads, one per request. When no unit is held, it reads
 * the next one into its own buffer. deliverPiece then sends the whole unit or its next fragment,
 * and fNALSize and fNALOffset carry the position across requests. After each delivery,
 * lastFragmentCompletedNALUnit and pictureEndMarker describe the payload just sent.
 */
#include "h264or5_fragmenter.h"

#include "h264or5_framer.h"
#include "h264or5_nal.h"
#include "tk_live_log.h"

#include <algorithm>
#include <cstring>

namespace tkrtsp {

H264or5Fragmenter::H264or5Fragmenter(int hNumber, UsageEnvironment &env, FramedSource *inputSource,
                                     unsigned inputBufferMax, unsigned maxOutputPacketSize)
    : FramedFilter(env, inputSource), fHNumber(hNumber), fMaxOutputPacketSize(maxOutputPacketSize),
      fInputBuffer(inputBufferMax)
{
}

bool H264or5Fragmenter::pictureEndMarker() const
{
    // Only a framer tracks picture ends; any other input counts every unit as ending one.
    auto *framer = dynamic_cast<H264or5VideoStreamFramer *>(fInputSource);
    return framer ? framer->pictureEndMarker() : true;
}

void H264or5Fragmenter::doGetNextFrame()
{
    // A held unit goes out piece by piece without reading again.
    if (fNALSize == 0) {
        fInputSource->getNextFrame(fInputBuffer.data(), (unsigned)fInputBuffer.size(), afterGettingFrame, this,
                                   FramedSource::handleClosure, this);
        return;
    }
    deliverPiece();
}

void H264or5Fragmenter::afterGettingFrame(void *clientData, unsigned frameSize, unsigned numTruncatedBytes,
                                          struct timeval presentationTime, unsigned durationInMicroseconds)
{
    auto *self = static_cast<H264or5Fragmenter *>(clientData);
    if (numTruncatedBytes > 0)
        tk_live_fprintf(stderr,
                        "H264or5Fragmenter: a NAL unit of %u bytes exceeds the buffer (%u bytes) and was cut\n",
                        frameSize + numTruncatedBytes, (unsigned)self->fInputBuffer.size());
    // A unit too short for its header is dropped, and the same request stays outstanding while the
    // next unit is read.
    if (frameSize < nalHeaderSize(self->fHNumber)) {
        // Nothing to send: ask for the next unit.
        self->doGetNextFrame();
        return;
    }
    self->fNALSize = frameSize;
    self->fNALOffset = 0;
    self->fNALPresentationTime = presentationTime;
    self->fNALDuration = durationInMicroseconds;
    self->deliverPiece();
}

void H264or5Fragmenter::deliverPiece()
{
    const unsigned char *nal = fInputBuffer.data();
    unsigned maxOut = std::min(fMaxOutputPacketSize, fMaxSize);
    unsigned hdr = nalHeaderSize(fHNumber);
    if (fNALOffset == 0 && fNALSize <= maxOut) {
        // Single NAL unit packet.
        memcpy(fTo, nal, fNALSize);
        fFrameSize = fNALSize;
        fLastFragmentCompletedNALUnit = true;
    } else {
        // Fragmentation unit: payload header, FU header, a piece of the unit body.
        unsigned fuHeaderSize = hdr + 1;
        bool start = fNALOffset == 0;
        if (start)
            fNALOffset = hdr; // the unit's own header is carried in the FU headers
        // The header is 1 byte for H.264, so fuHeaderSize is 2. For a 3000-byte unit with maxOut
        // 1400, the pieces are 1398 bytes (offset 1 to 1399), 1398 bytes (to 2797) and 203 bytes.
        // That gives payloads of 1400, 1400 and 205 bytes.
        unsigned remaining = fNALSize - fNALOffset;
        unsigned piece = std::min(remaining, maxOut - fuHeaderSize);
        bool end = piece == remaining;
        unsigned type = nalUnitType(fHNumber, nal);
        unsigned char flags = (unsigned char)((start ? 0x80 : 0) | (end ? 0x40 : 0));
        if (fHNumber == 264) {
            // The FU indicator keeps the unit's F and NRI bits with type 28. The FU header carries
            // the start and end flags and the unit's own type.
            fTo[0] = (unsigned char)((nal[0] & 0xE0) | 28);
            fTo[1] = (unsigned char)(flags | type);
        } else {
            // The payload header keeps the F bit and the low layer-id bit, sets type 49 and copies
            // the second header byte.
            fTo[0] = (unsigned char)((nal[0] & 0x81) | (49 << 1));
            fTo[1] = nal[1];
            fTo[2] = (unsigned char)(flags | type);
        }
        memcpy(fTo + fuHeaderSize, nal + fNALOffset, piece);
        fNALOffset += piece;
        fFrameSize = fuHeaderSize + piece;
        fLastFragmentCompletedNALUnit = end;
    }
    fNumTruncatedBytes = 0;
    fPresentationTime = fNALPresentationTime;
    // The unit's duration goes with its last piece, so pacing follows whole units.
    fDurationInMicroseconds = fLastFragmentCompletedNALUnit ? fNALDuration : 0;
    if (fLastFragmentCompletedNALUnit) {
        // Clearing these makes the next request read a new unit.
        fNALSize = 0;
        fNALOffset = 0;
    }
    FramedSource::afterGetting(this);
}

} // namespace tkrtsp
