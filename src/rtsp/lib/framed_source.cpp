/*
 * Runs a frame source's request cycle: getNextFrame stores the reader's buffer and callbacks,
 * marks a request outstanding and calls the subclass's doGetNextFrame. That subclass fills the
 * protected fields, then afterGetting or handleClosure clears the mark and calls back.
 * stopGettingFrames clears it too, and a filter passes the stop on to its input.
 */
#include "framed_source.h"

#include "tk_live_log.h"

namespace tkrtsp {

void FramedSource::getNextFrame(unsigned char *to, unsigned maxSize, afterGettingFunc *afterGettingFunc,
                                void *afterGettingClientData, onCloseFunc *onCloseFunc, void *onCloseClientData)
{
    // A second request while one is outstanding is dropped with a log line, and the first
    // request's callbacks stay in place.
    if (fIsCurrentlyAwaitingData) {
        tk_live_fprintf(stderr, "FramedSource[%p]::getNextFrame(): attempting to read more than once at the same time!\n",
                        (void *)this);
        return;
    }
    fTo = to;
    fMaxSize = maxSize;
    // Results are reset so a subclass that sets only the size and time reports no truncation, no
    // duration and a whole picture.
    fNumTruncatedBytes = 0;
    fDurationInMicroseconds = 0;
    fEndsPicture = true;
    fAfterGettingFunc = afterGettingFunc;
    fAfterGettingClientData = afterGettingClientData;
    fOnCloseFunc = onCloseFunc;
    fOnCloseClientData = onCloseClientData;
    fIsCurrentlyAwaitingData = true;
    doGetNextFrame();
}

void FramedSource::afterGetting(FramedSource *source)
{
    // Cleared first: the reader usually asks for the next frame from its callback.
    source->fIsCurrentlyAwaitingData = false;
    if (source->fAfterGettingFunc)
        source->fAfterGettingFunc(source->fAfterGettingClientData, source->fFrameSize, source->fNumTruncatedBytes,
                                  source->fPresentationTime, source->fDurationInMicroseconds);
}

void FramedSource::handleClosure(void *clientData)
{
    static_cast<FramedSource *>(clientData)->handleClosure();
}

void FramedSource::handleClosure()
{
    fIsCurrentlyAwaitingData = false;
    if (fOnCloseFunc)
        fOnCloseFunc(fOnCloseClientData);
}

void FramedSource::stopGettingFrames()
{
    fIsCurrentlyAwaitingData = false;
    doStopGettingFrames();
}

void FramedSource::doStopGettingFrames()
{
    envir().taskScheduler().unscheduleDelayedTask(nextTask());
}

// The input is closed with the filter unless detachInputSource cleared it.
FramedFilter::~FramedFilter()
{
    Medium::close(fInputSource);
}

void FramedFilter::doStopGettingFrames()
{
    FramedSource::doStopGettingFrames();
    if (fInputSource)
        fInputSource->stopGettingFrames();
}

} // namespace tkrtsp
