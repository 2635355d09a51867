/*
 * Each replica's frame request runs through requestFrame, which either copies the frame already
 * held in the shared buffer or asks maybeFetch to read one more from the input. The replicator
 * keeps a running frame number, and a replica's fLastSeq records the last frame it received, so
 * fLastSeq < fFrameSeq means the held frame is still new to it. afterGettingFrame stores the
 * frame's size and timing, bumps the number, copies the frame into every replica waiting for it,
 * then tries the next read. Inactive replicas are skipped and do not hold the input back; removing
 * the last replica stops the input.
 */
#include "stream_replicator.h"

#include <algorithm>
#include <cstring>

namespace tkrtsp {

class StreamReplica : public FramedSource {
public:
    StreamReplica(StreamReplicator &replicator) : FramedSource(replicator.envir()), fReplicator(replicator) {}
    // Unregistering here can stop the input or delete the replicator; see removeReplica.
    ~StreamReplica() override { fReplicator.removeReplica(this); }

private:
    friend class StreamReplicator;
    void doGetNextFrame() override { fReplicator.requestFrame(this); }
    void doStopGettingFrames() override { fReplicator.replicaStopped(this); }

    StreamReplicator &fReplicator;
    bool fActive = false;
    uint64_t fLastSeq = 0;
};

StreamReplicator *StreamReplicator::createNew(UsageEnvironment &env, FramedSource *inputSource,
                                              bool deleteWhenLastReplicaDies)
{
    return new StreamReplicator(env, inputSource, deleteWhenLastReplicaDies);
}

StreamReplicator::StreamReplicator(UsageEnvironment &env, FramedSource *inputSource, bool deleteWhenLastReplicaDies)
    : Medium(env), fInputSource(inputSource), fDeleteWhenLastReplicaDies(deleteWhenLastReplicaDies)
{
}

StreamReplicator::~StreamReplicator()
{
    // Replicas still open lose their replicator; they are closed by their owners,
    // which must happen first.
    Medium::close(fInputSource);
}

FramedSource *StreamReplicator::createStreamReplica()
{
    auto *replica = new StreamReplica(*this);
    fReplicas.push_back(replica);
    return replica;
}

void StreamReplicator::requestFrame(StreamReplica *replica)
{
    if (!replica->fActive) {
        // A replica starts with the frame after the current one.
        replica->fActive = true;
        replica->fLastSeq = fFrameSeq;
    }
    // The held frame is handed over at once only when it is new to this replica and no read is
    // pending; otherwise the replica waits and maybeFetch decides whether to read.
    if (replica->fLastSeq < fFrameSeq && !fFetching)
        deliverTo(replica);
    else
        maybeFetch();
}

void StreamReplicator::replicaStopped(StreamReplica *replica)
{
    // A stopped replica no longer counts in allActiveHaveCurrent, so a read it was holding back
    // can start now.
    replica->fActive = false;
    maybeFetch();
}

void StreamReplicator::removeReplica(StreamReplica *replica)
{
    fReplicas.erase(std::remove(fReplicas.begin(), fReplicas.end(), replica), fReplicas.end());
    if (fReplicas.empty()) {
        if (fInputSource)
            fInputSource->stopGettingFrames();
        // Cleared so that maybeFetch can issue a read again once a later replica asks.
        fFetching = false;
        if (fDeleteWhenLastReplicaDies)
            delete this;
        return;
    }
    maybeFetch();
}

void StreamReplicator::deliverTo(StreamReplica *replica)
{
    // A replica with a smaller buffer gets the frame cut: for a 5000-byte frame and fMaxSize 4000
    // it gets 4000 bytes and reports the input's truncation plus 1000.
    unsigned size = std::min(fFrameSize, replica->fMaxSize);
    memcpy(replica->fTo, fBuffer.data(), size);
    replica->fFrameSize = size;
    replica->fNumTruncatedBytes = fNumTruncatedBytes + (fFrameSize - size);
    replica->fPresentationTime = fPresentationTime;
    replica->fDurationInMicroseconds = fDurationInMicroseconds;
    replica->fEndsPicture = fEndsPicture;
    // Marks the frame taken, which is what allActiveHaveCurrent checks before the next read.
    replica->fLastSeq = fFrameSeq;
    FramedSource::afterGetting(replica);
}

bool StreamReplicator::allActiveHaveCurrent() const
{
    for (auto *r : fReplicas)
        if (r->fActive && r->fLastSeq < fFrameSeq)
            return false;
    return true;
}

void StreamReplicator::maybeFetch()
{
    // Frames that arrive at once are read in this loop, not by recursion, so a
    // backlog in the input cannot deepen the stack.
    if (fInFetchLoop || fDelivering) {
        fFetchAgain = true;
        return;
    }
    fInFetchLoop = true;
    do {
        fFetchAgain = false;
        // No read while one is pending, with no input, or while any active replica still lacks the
        // current frame.
        if (fFetching || !fInputSource || !allActiveHaveCurrent())
            break;
        unsigned wanted = 0;
        bool anyAwaiting = false;
        for (auto *r : fReplicas)
            if (r->fActive && r->isCurrentlyAwaitingData()) {
                anyAwaiting = true;
                // The shared buffer is sized to the largest request among waiting replicas and
                // only grows; smaller requests are cut in deliverTo.
                wanted = std::max(wanted, r->fMaxSize);
            }
        if (!anyAwaiting)
            break;
        if (fBuffer.size() < wanted)
            fBuffer.resize(wanted);
        fFetching = true;
        // If the input completes at once, afterGettingFrame runs inside this call; its maybeFetch
        // finds fInFetchLoop set and only sets fFetchAgain, so this loop repeats instead.
        fInputSource->getNextFrame(fBuffer.data(), (unsigned)fBuffer.size(), afterGettingFrame, this, onSourceClosure,
                                   this);
    } while (fFetchAgain);
    fInFetchLoop = false;
}

void StreamReplicator::afterGettingFrame(void *clientData, unsigned frameSize, unsigned numTruncatedBytes,
                                         struct timeval presentationTime, unsigned durationInMicroseconds)
{
    auto *self = static_cast<StreamReplicator *>(clientData);
    self->fFetching = false;
    self->fFrameSize = frameSize;
    self->fNumTruncatedBytes = numTruncatedBytes;
    self->fPresentationTime = presentationTime;
    self->fDurationInMicroseconds = durationInMicroseconds;
    self->fEndsPicture = self->fInputSource->endsPicture();
    self->fFrameSeq++;

    // While delivering, requests that replicas make from their after-getting callbacks only set
    // fFetchAgain; the single maybeFetch at the end acts on them.
    self->fDelivering = true;
    // Iterates a copy because a callback may remove replicas; each one is checked against the live
    // list before it is touched.
    std::vector<StreamReplica *> snapshot = self->fReplicas;
    for (auto *r : snapshot) {
        bool stillThere = std::find(self->fReplicas.begin(), self->fReplicas.end(), r) != self->fReplicas.end();
        if (stillThere && r->fActive && r->isCurrentlyAwaitingData() && r->fLastSeq < self->fFrameSeq)
            self->deliverTo(r);
    }
    self->fDelivering = false;
    self->maybeFetch();
}

void StreamReplicator::onSourceClosure(void *clientData)
{
    auto *self = static_cast<StreamReplicator *>(clientData);
    self->fFetching = false;
    // A copy again, since handleClosure may lead a replica to be removed while the list is walked.
    std::vector<StreamReplica *> snapshot = self->fReplicas;
    for (auto *r : snapshot)
        if (std::find(self->fReplicas.begin(), self->fReplicas.end(), r) != self->fReplicas.end())
            r->handleClosure();
}

} // namespace tkrtsp
