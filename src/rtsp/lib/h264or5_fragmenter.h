// Cuts the NAL units of a framer into RTP payloads: a unit that fits is passed
// whole, a larger one becomes fragmentation units (H.264 FU-A, H.265 FU).
#pragma once

#include "framed_source.h"

#include <vector>

namespace tkrtsp {

class H264or5Fragmenter : public FramedFilter {
public:
    // inputBufferMax: largest NAL unit accepted; maxOutputPacketSize: largest payload.
    H264or5Fragmenter(int hNumber, UsageEnvironment &env, FramedSource *inputSource, unsigned inputBufferMax,
                      unsigned maxOutputPacketSize);
    // The payload just delivered ends its NAL unit.
    bool lastFragmentCompletedNALUnit() const { return fLastFragmentCompletedNALUnit; }
    // ... and that unit ends a picture (as the framer says; true without a framer).
    bool pictureEndMarker() const;

private:
    void doGetNextFrame() override;
    static void afterGettingFrame(void *clientData, unsigned frameSize, unsigned numTruncatedBytes,
                                  struct timeval presentationTime, unsigned durationInMicroseconds);
    void deliverPiece();

    int fHNumber;
    unsigned fMaxOutputPacketSize;
    std::vector<unsigned char> fInputBuffer;
    unsigned fNALSize = 0;   // bytes of the current unit (0: none)
    unsigned fNALOffset = 0; // next byte to send (0: unit not started)
    bool fLastFragmentCompletedNALUnit = true;
    struct timeval fNALPresentationTime = {0, 0};
    unsigned fNALDuration = 0;
};

} // namespace tkrtsp
