// Discrete H.264/H.265 framers: the input delivers one NAL unit per frame (with or
// without a start code); the framer passes each unit on without start code, keeps
// the parameter sets it sees and tells the sink where an access unit ends.
#pragma once

#include "framed_source.h"

#include <string>

namespace tkrtsp {

class H264or5VideoStreamFramer : public FramedFilter {
public:
    int hNumber() const { return fHNumber; }
    // True when the unit just delivered is the last coded slice of a picture: a
    // slice that its input says ends the picture (an input that cannot tell makes
    // every slice a picture end).
    bool pictureEndMarker() const { return fPictureEndMarker; }
    // Parameter sets seen so far (empty until seen; the VPS only for H.265).
    const std::string &lastSeenVPS() const { return fVPS; }
    const std::string &lastSeenSPS() const { return fSPS; }
    const std::string &lastSeenPPS() const { return fPPS; }

protected:
    H264or5VideoStreamFramer(int hNumber, UsageEnvironment &env, FramedSource *inputSource,
                             bool includeStartCodeInOutput);

private:
    void doGetNextFrame() override;
    static void afterGettingFrame(void *clientData, unsigned frameSize, unsigned numTruncatedBytes,
                                  struct timeval presentationTime, unsigned durationInMicroseconds);
    void afterGettingFrame1(unsigned frameSize, unsigned numTruncatedBytes, struct timeval presentationTime,
                            unsigned durationInMicroseconds);

    int fHNumber;
    bool fIncludeStartCodeInOutput;
    bool fPictureEndMarker = false;
    std::string fVPS, fSPS, fPPS;
};

class H264VideoStreamDiscreteFramer : public H264or5VideoStreamFramer {
public:
    static H264VideoStreamDiscreteFramer *createNew(UsageEnvironment &env, FramedSource *inputSource,
                                                    bool includeStartCodeInOutput = false);

private:
    using H264or5VideoStreamFramer::H264or5VideoStreamFramer;
};

class H265VideoStreamDiscreteFramer : public H264or5VideoStreamFramer {
public:
    static H265VideoStreamDiscreteFramer *createNew(UsageEnvironment &env, FramedSource *inputSource,
                                                    bool includeStartCodeInOutput = false);

private:
    using H264or5VideoStreamFramer::H264or5VideoStreamFramer;
};

} // namespace tkrtsp
