// The pull model that moves media through the library: a consumer asks a source
// for its next frame into a buffer of its own; the source fills it (now or later)
// and calls afterGetting(). Filters are sources that read another source.
#pragma once

#include "medium.h"

#include <sys/time.h>

namespace tkrtsp {

class FramedSource : public Medium {
public:
    typedef void afterGettingFunc(void *clientData, unsigned frameSize, unsigned numTruncatedBytes,
                                  struct timeval presentationTime, unsigned durationInMicroseconds);
    typedef void onCloseFunc(void *clientData);

    // Asks for the next frame into to (at most maxSize bytes). Exactly one of the
    // two functions is called later (possibly before this returns).
    void getNextFrame(unsigned char *to, unsigned maxSize, afterGettingFunc *afterGettingFunc,
                      void *afterGettingClientData, onCloseFunc *onCloseFunc, void *onCloseClientData);
    // Cancels an outstanding request.
    void stopGettingFrames();
    bool isCurrentlyAwaitingData() const { return fIsCurrentlyAwaitingData; }
    // Whether the frame just delivered is the last one of its picture. A source
    // that hands a picture over in pieces (the NAL units of a coded picture) says
    // so on each piece; one that does not know leaves it true, every frame then
    // counting as a whole picture.
    bool endsPicture() const { return fEndsPicture; }

    // Completes the outstanding request with fFrameSize, fPresentationTime, ...
    static void afterGetting(FramedSource *source);
    // Tells the reader that no more frames will come.
    static void handleClosure(void *clientData);
    void handleClosure();

protected:
    explicit FramedSource(UsageEnvironment &env) : Medium(env) {}
    virtual void doGetNextFrame() = 0;
    // Default: cancels the pending delivery task (nextTask()).
    virtual void doStopGettingFrames();

    // Fields of the request being served.
    unsigned char *fTo = nullptr;
    unsigned fMaxSize = 0;
    unsigned fFrameSize = 0;
    unsigned fNumTruncatedBytes = 0;
    struct timeval fPresentationTime = {0, 0};
    unsigned fDurationInMicroseconds = 0;
    bool fEndsPicture = true;

private:
    afterGettingFunc *fAfterGettingFunc = nullptr;
    void *fAfterGettingClientData = nullptr;
    onCloseFunc *fOnCloseFunc = nullptr;
    void *fOnCloseClientData = nullptr;
    bool fIsCurrentlyAwaitingData = false;
};

// A source that reads another one; closing the filter closes its input.
class FramedFilter : public FramedSource {
public:
    FramedSource *inputSource() const { return fInputSource; }
    // Forgets the input without closing it.
    void detachInputSource() { fInputSource = nullptr; }

protected:
    FramedFilter(UsageEnvironment &env, FramedSource *inputSource) : FramedSource(env), fInputSource(inputSource) {}
    ~FramedFilter() override;
    void doStopGettingFrames() override;

    FramedSource *fInputSource;
};

} // namespace tkrtsp
