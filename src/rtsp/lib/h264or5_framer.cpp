/*
 * Passes the input's NAL units through one at a time into the reader's buffer, removing a leading
 * 3- or 4-byte start code and, when asked, writing a 4-byte one in front instead. It keeps copies
 * of the latest VPS, SPS and PPS units in fVPS, fSPS and fPPS. It also records whether each unit
 * is a VCL unit that ends its picture. The H.264 and H.265 discrete framers differ only in the
 * hNumber they pass.
 */
#include "h264or5_framer.h"

#include "h264or5_nal.h"
#include "tk_live_log.h"

#include <cstring>

namespace tkrtsp {

H264or5VideoStreamFramer::H264or5VideoStreamFramer(int hNumber, UsageEnvironment &env, FramedSource *inputSource,
                                                   bool includeStartCodeInOutput)
    : FramedFilter(env, inputSource), fHNumber(hNumber), fIncludeStartCodeInOutput(includeStartCodeInOutput)
{
}

H264VideoStreamDiscreteFramer *H264VideoStreamDiscreteFramer::createNew(UsageEnvironment &env,
                                                                        FramedSource *inputSource,
                                                                        bool includeStartCodeInOutput)
{
    return new H264VideoStreamDiscreteFramer(264, env, inputSource, includeStartCodeInOutput);
}

H265VideoStreamDiscreteFramer *H265VideoStreamDiscreteFramer::createNew(UsageEnvironment &env,
                                                                        FramedSource *inputSource,
                                                                        bool includeStartCodeInOutput)
{
    return new H265VideoStreamDiscreteFramer(265, env, inputSource, includeStartCodeInOutput);
}

void H264or5VideoStreamFramer::doGetNextFrame()
{
    // Room for a start code that we may have to put in front.
    unsigned reserve = fIncludeStartCodeInOutput ? 4 : 0;
    // A buffer no larger than the reserve (0 or 4 bytes) gets an empty frame at once, without
    // reading the input.
    if (fMaxSize <= reserve) {
        fFrameSize = 0;
        fNumTruncatedBytes = 0;
        FramedSource::afterGetting(this);
        return;
    }
    // The input writes past the reserved bytes, so the start code can go in front later without
    // moving the unit.
    fInputSource->getNextFrame(fTo + reserve, fMaxSize - reserve, afterGettingFrame, this,
                               FramedSource::handleClosure, this);
}

void H264or5VideoStreamFramer::afterGettingFrame(void *clientData, unsigned frameSize, unsigned numTruncatedBytes,
                                                 struct timeval presentationTime, unsigned durationInMicroseconds)
{
    static_cast<H264or5VideoStreamFramer *>(clientData)
        ->afterGettingFrame1(frameSize, numTruncatedBytes, presentationTime, durationInMicroseconds);
}

void H264or5VideoStreamFramer::afterGettingFrame1(unsigned frameSize, unsigned numTruncatedBytes,
                                                  struct timeval presentationTime, unsigned durationInMicroseconds)
{
    unsigned reserve = fIncludeStartCodeInOutput ? 4 : 0;
    unsigned char *nal = fTo + reserve;
    // Units that still carry a start code lose it.
    unsigned skip = 0;
    if (frameSize >= 4 && nal[0] == 0 && nal[1] == 0 && nal[2] == 0 && nal[3] == 1)
        skip = 4;
    else if (frameSize >= 3 && nal[0] == 0 && nal[1] == 0 && nal[2] == 1)
        skip = 3;
    if (skip) {
        frameSize -= skip;
        // For example, a 1004-byte unit starting with 00 00 00 01 shrinks to 1000 bytes. With
        // start-code output on, it grows back to 1004.
        memmove(nal, nal + skip, frameSize);
    }

    fPictureEndMarker = false;
    if (frameSize >= nalHeaderSize(fHNumber)) {
        unsigned type = nalUnitType(fHNumber, nal);
        switch (parameterSetKind(fHNumber, type)) {
        case PS_VPS: fVPS.assign((const char *)nal, frameSize); break;
        case PS_SPS: fSPS.assign((const char *)nal, frameSize); break;
        case PS_PPS: fPPS.assign((const char *)nal, frameSize); break;
        case PS_NONE: break;
        }
        // Parameter sets and other non-VCL units never end a picture.
        fPictureEndMarker = isVCL(fHNumber, type) && fInputSource->endsPicture();
    }
    // The input's picture flag is passed on unchanged, even for units too short to have a header.
    fEndsPicture = fInputSource->endsPicture();

    if (fIncludeStartCodeInOutput) {
        static const unsigned char startCode[4] = {0, 0, 0, 1};
        memcpy(fTo, startCode, 4);
        frameSize += 4;
    }
    fFrameSize = frameSize;
    fNumTruncatedBytes = numTruncatedBytes;
    fPresentationTime = presentationTime;
    fDurationInMicroseconds = durationInMicroseconds;
    FramedSource::afterGetting(this);
}

} // namespace tkrtsp
