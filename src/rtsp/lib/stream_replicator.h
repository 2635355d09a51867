// Fans one source out to any number of replicas, one per client. Every active
// replica receives every frame from the one it started at; the next frame is read
// from the input only when all active replicas have taken the current one.
#pragma once

#include "framed_source.h"

#include <cstdint>
#include <vector>

namespace tkrtsp {

class StreamReplica;

class StreamReplicator : public Medium {
public:
    // deleteWhenLastReplicaDies false: the replicator (and its input) outlive their
    // clients and are closed by their owner.
    static StreamReplicator *createNew(UsageEnvironment &env, FramedSource *inputSource,
                                       bool deleteWhenLastReplicaDies = true);
    FramedSource *createStreamReplica();
    FramedSource *inputSource() const { return fInputSource; }
    unsigned numReplicas() const { return (unsigned)fReplicas.size(); }

protected:
    ~StreamReplicator() override;

private:
    friend class StreamReplica;
    StreamReplicator(UsageEnvironment &env, FramedSource *inputSource, bool deleteWhenLastReplicaDies);
    void requestFrame(StreamReplica *replica);
    void replicaStopped(StreamReplica *replica);
    void removeReplica(StreamReplica *replica);
    void deliverTo(StreamReplica *replica);
    bool allActiveHaveCurrent() const;
    void maybeFetch();
    static void afterGettingFrame(void *clientData, unsigned frameSize, unsigned numTruncatedBytes,
                                  struct timeval presentationTime, unsigned durationInMicroseconds);
    static void onSourceClosure(void *clientData);

    FramedSource *fInputSource;
    bool fDeleteWhenLastReplicaDies;
    std::vector<StreamReplica *> fReplicas;
    std::vector<unsigned char> fBuffer;
    unsigned fFrameSize = 0;
    unsigned fNumTruncatedBytes = 0;
    struct timeval fPresentationTime = {0, 0};
    unsigned fDurationInMicroseconds = 0;
    bool fEndsPicture = true;
    uint64_t fFrameSeq = 0; // number of frames read so far
    bool fFetching = false;
    bool fInFetchLoop = false;
    bool fFetchAgain = false;
    bool fDelivering = false;
};

} // namespace tkrtsp
