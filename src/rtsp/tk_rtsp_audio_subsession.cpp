// The audio track of a session: every client shares the first source and sink.
#include "tk_rtsp_subsession.h"

#include "rtp_sink.h"
#include "simple_rtp_sink.h"
#include "tk_log.h"

using namespace tkrtsp;

// The true and 6970 arguments go to the library base class unchanged. The replicator is not owned
// here, because the server closes it.
AudioMediaSubsession::AudioMediaSubsession(UsageEnvironment &env, StreamReplicator *replicator)
    : OnDemandServerMediaSubsession(env, true, 6970), fReplicator(replicator)
{
}

AudioMediaSubsession::~AudioMediaSubsession() = default;

AudioStreamSource *AudioMediaSubsession::source() const
{
    // The replicator's input is the source that addAudioStream created, so this cast is valid only
    // for replicators built by that method.
    return static_cast<AudioStreamSource *>(fReplicator->inputSource());
}

void AudioMediaSubsession::startStream(unsigned clientSessionId, void *streamToken, TaskFunc *rtcpRRHandler,
                                       void *rtcpRRHandlerClientData, unsigned short &rtpSeqNum,
                                       unsigned &rtpTimestamp)
{
    // The first client starts the shared stream afresh; a later one joins it
    // without disturbing the clients already listening.
    RTPSink *sink = rtpSinkOf(streamToken);
    // The source restarts only when this client has no sink or its sink is not yet playing. A sink
    // that is already playing means other listeners are attached.
    if (!sink || !sink->isPlaying())
        source()->onStart();
    OnDemandServerMediaSubsession::startStream(clientSessionId, streamToken, rtcpRRHandler, rtcpRRHandlerClientData,
                                               rtpSeqNum, rtpTimestamp);
    tk_log_info("startStream audiosource=%p clientSessionId=%u", (void *)source(), clientSessionId);
}

FramedSource *AudioMediaSubsession::createNewStreamSource(unsigned clientSessionId, unsigned &estBitrate)
{
    // A fixed estimate of 64, whatever the configured bitrate.
    estBitrate = 64;
    // Each call returns a new replica of the one shared source, so every client reads the same
    // packets.
    FramedSource *replica = fReplicator->createStreamReplica();
    tk_log_info("createNewStreamSource:source=%p", (void *)replica);
    return replica;
}

RTPSink *AudioMediaSubsession::createNewRTPSink(Groupsock *rtpGroupsock, unsigned char rtpPayloadTypeIfDynamic,
                                                FramedSource *inputSource)
{
    const rtsp_audio_format &in = source()->inputFormat();
    const rtsp_audio_format &out = source()->outputFormat();
    // Stream ids above 4 get the extension flag. For example, 3 (live audio) does not, while 11
    // (playback audio) does.
    bool extension = source()->streamId() > 4;
    // Payload type 8 is announced as PCMA and 0 as PCMU. The clock rate is the input rate, which
    // the C API always sets to 8000.
    SimpleRTPSink *sink = SimpleRTPSink::createNew(envir(), rtpGroupsock, (unsigned char)out.payload_type,
                                                   (unsigned)in.sample_rate, "audio",
                                                   out.payload_type != 0 ? "PCMA" : "PCMU", (unsigned)out.channels,
                                                   true, true, 10000, extension);
    sink->enableRTCPReports() = false; // as on the video track
    tk_log_info("createNewRTPSink:audiosource=%p newSink=%p getStreamid=%d extendflag=%d StreamOutCodeid()=%d "
                "fBitsPerSample=%d,fSamplingFrequency=%d,fNumChannels=%d",
                (void *)source(), (void *)sink, source()->streamId(), extension ? 1 : 0, out.payload_type,
                out.bits_per_sample, in.sample_rate, out.channels);
    return sink;
}
