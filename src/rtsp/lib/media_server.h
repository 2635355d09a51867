// What an RTSP server keeps apart from the protocol: the published sessions
// (looked up through the stream-name aliases), the client connections and the
// client sessions with their liveness time-out and forced end.
#pragma once

#include "medium.h"

#include <cstdint>
#include <map>
#include <netinet/in.h>
#include <set>
#include <string>

namespace tkrtsp {

class ServerMediaSession;

// "stream1" -> "md0_0", "stream2" -> "md0_1"; any other name unchanged.
const char *tk_rtsp_stream_alias(const char *name);

class GenericMediaServer : public Medium {
public:
    void addServerMediaSession(ServerMediaSession *serverMediaSession);
    // Looks the name up after passing it through tk_rtsp_stream_alias.
    virtual ServerMediaSession *lookupServerMediaSession(const char *streamName, bool isFirstLookupInSession = true);
    void removeServerMediaSession(ServerMediaSession *serverMediaSession);
    void closeAllClientSessionsForServerMediaSession(ServerMediaSession *serverMediaSession);
    void deleteServerMediaSession(ServerMediaSession *serverMediaSession);
    unsigned numClientSessions() const { return (unsigned)fClientSessions.size(); }
    unsigned numClientConnections() const { return (unsigned)fClientConnections.size(); }
    unsigned reclamationSeconds() const { return fReclamationSeconds; }
    // Ends the client session with this id at once (from a task); unknown ids do nothing.
    void forceQuitClientSession(uint32_t clientSessionId);

    class ClientConnection {
    public:
        virtual ~ClientConnection();

    protected:
        ClientConnection(GenericMediaServer &ourServer, int clientSocket, const struct sockaddr_in &clientAddr);
        GenericMediaServer &fOurServer;
        int fOurSocket;
        struct sockaddr_in fClientAddr;
    };

    class ClientSession {
    public:
        virtual ~ClientSession();
        uint32_t sessionId() const { return fOurSessionId; }
        // "%08X" of the id, as the Session header carries it.
        std::string sessionIdText() const;
        // Restarts the liveness time-out (reclamation seconds + 10 s), unless the
        // session was force-quit.
        void noteLiveness();
        static void noteClientLiveness(void *clientSession);
        void forceQuit();
        bool isForceQuit() const { return fForceQuit; }
        ServerMediaSession *serverMediaSession() const { return fOurServerMediaSession; }

    protected:
        ClientSession(GenericMediaServer &ourServer, uint32_t sessionId);
        UsageEnvironment &envir() { return fOurServer.envir(); }
        static void livenessTimeoutTask(void *clientSession);

        GenericMediaServer &fOurServer;
        uint32_t fOurSessionId;
        ServerMediaSession *fOurServerMediaSession = nullptr;
        TaskToken fLivenessCheckTask = nullptr;
        bool fForceQuit = false;
    };

    ClientSession *lookupClientSession(uint32_t sessionId) const;
    ClientSession *lookupClientSession(const std::string &sessionIdText) const;

protected:
    GenericMediaServer(UsageEnvironment &env, int ourSocket, uint16_t ourPort, unsigned reclamationSeconds);
    ~GenericMediaServer() override;

    virtual ClientConnection *createNewClientConnection(int clientSocket, const struct sockaddr_in &clientAddr) = 0;
    virtual ClientSession *createNewClientSession(uint32_t sessionId) = 0;
    ClientSession *createNewClientSessionWithId();
    static void incomingConnectionHandler(void *clientData, int mask);
    void acceptConnection(int listenSocket);
    void cleanup();

    int fServerSocket;
    uint16_t fServerPort;
    unsigned fReclamationSeconds;
    std::map<std::string, ServerMediaSession *> fServerMediaSessions;
    std::map<uint32_t, ClientSession *> fClientSessions;
    std::set<ClientConnection *> fClientConnections;
};

} // namespace tkrtsp
