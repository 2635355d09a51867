// What an RTSP server keeps apart from the protocol: the published sessions
// (looked up through the stream-name aliases), the client connections and the
// client sessions with their liveness time-out and forced end.
#pragma once

#include "medium.h"

#include <cstdint>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <set>
#include <string>
#include <vector>

namespace tkrtsp {

class ServerMediaSession;

// "stream1" -> "md0_0", "stream2" -> "md0_1"; any other name unchanged.
const char *tk_rtsp_stream_alias(const char *name);

class GenericMediaServer : public Medium {
public:
    // What clients may hold at once, sized for 256 viewers of one stream (a
    // viewer holds a connection, and a session whose video has a UDP port pair
    // even when it streams over TCP; the audio's pair is shared): at most
    // 288 + 2 x 264 descriptors, well under a board's limit of 1024. A connection
    // beyond the cap pushes out the oldest connection that has not completed a
    // request yet, or is closed; a SETUP beyond the cap gets 453.
    static constexpr unsigned kMaxClientConnections = 288;
    static constexpr unsigned kMaxClientSessions = 264;
    // A connection that has not completed a request within this time of its
    // accept, or of the first byte of a request, is closed.
    static constexpr unsigned kRequestTimeoutSeconds = 10;
    // A connection has this long to complete its first request before a newcomer
    // may push it out (its request may be waiting to be read).
    static constexpr int64_t kPushOutAfterUs = 1000000;
    // While accept fails for want of descriptors the listening sockets rest this long.
    static constexpr int64_t kAcceptPauseUs = 200000;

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
        int64_t fAcceptedUs;             // monotonic
        bool fCompletedRequest = false; // a connection without one may be pushed out

    private:
        friend class GenericMediaServer;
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
    // Null when kMaxClientSessions are in use.
    ClientSession *createNewClientSessionWithId();
    // Accepts clients on a further listening socket (closed with the server).
    void addListenSocket(int listenSocket);
    void cleanup();

    int fServerSocket;
    uint16_t fServerPort;
    unsigned fReclamationSeconds;
    std::map<std::string, ServerMediaSession *> fServerMediaSessions;
    std::map<uint32_t, ClientSession *> fClientSessions;
    std::set<ClientConnection *> fClientConnections;

private:
    struct Listener {
        GenericMediaServer *server;
        int socket;
        TaskToken resumeTask = nullptr;
    };
    static void incomingConnectionHandler(void *clientData, int mask);
    static void resumeAccepting(void *clientData);
    void acceptConnections(Listener &listener);
    bool pushOutUnprovenConnection();

    std::vector<std::unique_ptr<Listener>> fListeners;
};

} // namespace tkrtsp
