// One client's RTSP session: the tracks it has set up and their transports, and
// the requests made within it (PLAY with Range and RTP-Info, PAUSE, TEARDOWN of
// all or one track, GET_PARAMETER and SET_PARAMETER as keep-alives). URL names
// pass through the stream aliases before they are compared with the session's.
#pragma once

#include "rtsp_request.h"
#include "rtsp_server.h"

#include <string>
#include <vector>

namespace tkrtsp {

class ServerMediaSubsession;
class TcpStreamSocket;

class RTSPServer::RTSPClientSession : public GenericMediaServer::ClientSession {
public:
    RTSPClientSession(RTSPServer &ourServer, uint32_t sessionId);
    ~RTSPClientSession() override;

    void handleCmd_SETUP(RTSPClientConnection *ourClientConnection, const std::string &urlPreSuffix,
                         const std::string &urlSuffix, const RTSPRequest &request);
    // May delete this session (TEARDOWN).
    void handleCmd_withinSession(RTSPClientConnection *ourClientConnection, const std::string &method,
                                 const std::string &urlPreSuffix, const std::string &urlSuffix,
                                 const RTSPRequest &request);
    unsigned numStreams() const { return (unsigned)fStreamStates.size(); }
    // True when a track of this session streams over that connection.
    bool usesSocket(const TcpStreamSocket *socket) const { return fTCPSocket == socket && socket; }

private:
    struct StreamState {
        ServerMediaSubsession *subsession;
        void *streamToken;
    };
    // The track named by the URL (null for the whole session); false when the URL
    // names neither this session nor one of its tracks.
    bool resolveTrack(const std::string &urlPreSuffix, const std::string &urlSuffix, ServerMediaSubsession *&sub);
    void handleCmd_PLAY(RTSPClientConnection *c, ServerMediaSubsession *sub, const RTSPRequest &request);
    void handleCmd_PAUSE(RTSPClientConnection *c, ServerMediaSubsession *sub);
    // Returns true when the whole session went.
    bool handleCmd_TEARDOWN(RTSPClientConnection *c, ServerMediaSubsession *sub);
    void deleteStream(size_t index);

    RTSPServer &fOurRTSPServer;
    std::vector<StreamState> fStreamStates;
    TcpStreamSocket *fTCPSocket = nullptr;
};

} // namespace tkrtsp
