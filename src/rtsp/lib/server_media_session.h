// A published stream: a named ServerMediaSession with its tracks
// (ServerMediaSubsession), the SDP description (RFC 4566) that DESCRIBE returns,
// and the per-client stream operations that SETUP, PLAY, PAUSE and TEARDOWN use.
#pragma once

#include "medium.h"

#include <cstdint>
#include <netinet/in.h>
#include <string>
#include <vector>

namespace tkrtsp {

class ServerMediaSession;
class TcpStreamSocket;

// Where a client wants a stream delivered.
struct StreamDestination {
    bool tcp = false;
    struct sockaddr_in clientAddr = {}; // the client's address (port unused)
    uint16_t clientRTPPort = 0;         // UDP
    uint16_t clientRTCPPort = 0;
    TcpStreamSocket *tcpSocket = nullptr; // TCP (interleaved)
    unsigned char rtpChannelId = 0;
    unsigned char rtcpChannelId = 1;
};

class ServerMediaSubsession : public Medium {
public:
    unsigned trackNumber() const { return fTrackNumber; }
    // "track<n>", the name of the track in URLs and a=control.
    const char *trackId() const { return fTrackId.c_str(); }
    ServerMediaSession *parentSession() const { return fParentSession; }

    // The media lines of this track (m=, c=, b=, a=rtpmap, a=fmtp, a=control).
    virtual const char *sdpLines() = 0;
    virtual void getStreamParameters(unsigned clientSessionId, const StreamDestination &destination,
                                     uint16_t &serverRTPPort, uint16_t &serverRTCPPort, void *&streamToken) = 0;
    // rtcpRRHandler(rtcpRRHandlerClientData) runs for every report of this client.
    virtual void startStream(unsigned clientSessionId, void *streamToken, TaskFunc *rtcpRRHandler,
                             void *rtcpRRHandlerClientData, unsigned short &rtpSeqNum, unsigned &rtpTimestamp) = 0;
    virtual void pauseStream(unsigned clientSessionId, void *streamToken) {}
    virtual void seekStream(unsigned clientSessionId, void *streamToken, double &seekNPT, double streamDuration,
                            uint64_t &numBytes)
    {
        numBytes = 0;
    }
    virtual void deleteStream(unsigned clientSessionId, void *&streamToken) { streamToken = nullptr; }
    // The SSRC this client's packets carry, for the SETUP reply; false when unknown.
    virtual bool getStreamSSRC(unsigned clientSessionId, void *streamToken, uint32_t &ssrc) { return false; }
    // Position of the stream in seconds; 0 for a live stream that does not know.
    virtual double getCurrentNPT(void *streamToken) { return 0.0; }
    // Length in seconds; 0 means a live stream.
    virtual double duration() const { return 0.0; }

protected:
    explicit ServerMediaSubsession(UsageEnvironment &env) : Medium(env) {}

private:
    friend class ServerMediaSession;
    ServerMediaSession *fParentSession = nullptr;
    unsigned fTrackNumber = 0;
    std::string fTrackId;
};

class ServerMediaSession : public Medium {
public:
    static ServerMediaSession *createNew(UsageEnvironment &env, const char *streamName = nullptr,
                                         const char *info = nullptr, const char *description = nullptr,
                                         bool isSSM = false, const char *miscSDPLines = nullptr);
    const char *streamName() const { return fStreamName.c_str(); }
    // Takes ownership; tracks are numbered from 1 in the order added.
    bool addSubsession(ServerMediaSubsession *subsession);
    unsigned numSubsessions() const { return (unsigned)fSubsessions.size(); }
    ServerMediaSubsession *subsession(unsigned index) const { return fSubsessions[index]; }
    ServerMediaSubsession *lookupSubsessionByTrackId(const std::string &trackId) const;
    double duration() const;
    // The whole SDP; serverAddress is the address the client reached us at.
    std::string generateSDPDescription(const std::string &serverAddress);

    // Client sessions that stream from this session keep it alive.
    void incrementReferenceCount() { fReferenceCount++; }
    void decrementReferenceCount() { fReferenceCount--; }
    unsigned referenceCount() const { return fReferenceCount; }
    bool &deleteWhenUnreferenced() { return fDeleteWhenUnreferenced; }

protected:
    ~ServerMediaSession() override;

private:
    ServerMediaSession(UsageEnvironment &env, const char *streamName, const char *info, const char *description,
                       const char *miscSDPLines);

    std::string fStreamName, fInfo, fDescription, fMiscSDPLines;
    std::vector<ServerMediaSubsession *> fSubsessions;
    struct timeval fCreationTime;
    unsigned fReferenceCount = 0;
    bool fDeleteWhenUnreferenced = false;
};

} // namespace tkrtsp
