/*
 * Keeps the server's published sessions, client connections and client sessions in three
 * containers, which the objects' destructors keep current by erasing their own entries. Each
 * listening socket, through the scheduler, drives acceptConnections. It caps connections and, when
 * at the cap or out of descriptors, pushes out the oldest connection that has not completed a
 * request. Client sessions get random nonzero ids and a liveness task that deletes them on
 * time-out or forced quit. Deleting a session releases its reference on the published session,
 * which removeServerMediaSession closes at once or marks to close once it is unreferenced.
 */
#include "media_server.h"

#include "our_random.h"
#include "server_media_session.h"
#include "tk_live_clock.h"
#include "tk_live_log.h"

#include <cerrno>

#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace tkrtsp {

// Each call logs the mapping. The result is either a static literal or the caller's own pointer,
// so it lives at least as long as name does.
const char *tk_rtsp_stream_alias(const char *name)
{
    static const struct {
        const char *name;
        const char *alias;
    } aliases[] = {{"stream1", "md0_0"}, {"stream2", "md0_1"}};
    const char *result = name;
    for (const auto &a : aliases)
        if (strcmp(name, a.name) == 0)
            result = a.alias;
    tk_live_fprintf(stdout, "streamName=%s,aliasName=%s\n", name, result);
    return result;
}

// The main socket becomes the first listener, so the destructor closes it too.
GenericMediaServer::GenericMediaServer(UsageEnvironment &env, int ourSocket, uint16_t ourPort,
                                       unsigned reclamationSeconds)
    : Medium(env), fServerSocket(ourSocket), fServerPort(ourPort), fReclamationSeconds(reclamationSeconds)
{
    addListenSocket(fServerSocket);
}

GenericMediaServer::~GenericMediaServer()
{
    // A pending resume task holds a pointer to its listener, so it is cancelled before the
    // listeners are destroyed with the vector.
    for (auto &l : fListeners) {
        envir().taskScheduler().unscheduleDelayedTask(l->resumeTask);
        envir().taskScheduler().disableBackgroundHandling(l->socket);
        ::close(l->socket);
    }
}

void GenericMediaServer::addListenSocket(int listenSocket)
{
    // Listeners are held by pointer so the address handed to the scheduler stays fixed as the
    // vector grows.
    fListeners.emplace_back(new Listener{this, listenSocket});
    envir().taskScheduler().turnOnBackgroundReadHandling(listenSocket, incomingConnectionHandler,
                                                         fListeners.back().get());
}

// Each loop takes the first entry until none is left, because the deleted object's destructor, or
// removeServerMediaSession, erases that entry from its container; a plain iterator loop would be
// left dangling.
void GenericMediaServer::cleanup()
{
    // Sessions first: their streams may use the connections' sockets.
    while (!fClientSessions.empty())
        delete fClientSessions.begin()->second;
    while (!fClientConnections.empty())
        delete *fClientConnections.begin();
    while (!fServerMediaSessions.empty())
        removeServerMediaSession(fServerMediaSessions.begin()->second);
}

void GenericMediaServer::addServerMediaSession(ServerMediaSession *serverMediaSession)
{
    if (!serverMediaSession)
        return;
    std::string name = serverMediaSession->streamName();
    // Adding the same session again changes nothing. A different session under the same name
    // replaces the old one, which is closed or marked to close.
    auto it = fServerMediaSessions.find(name);
    if (it != fServerMediaSessions.end() && it->second != serverMediaSession)
        removeServerMediaSession(it->second);
    fServerMediaSessions[name] = serverMediaSession;
}

ServerMediaSession *GenericMediaServer::lookupServerMediaSession(const char *streamName, bool)
{
    // The second argument is unused. Example: "stream1" finds the session published as "md0_0".
    auto it = fServerMediaSessions.find(tk_rtsp_stream_alias(streamName));
    return it == fServerMediaSessions.end() ? nullptr : it->second;
}

void GenericMediaServer::removeServerMediaSession(ServerMediaSession *serverMediaSession)
{
    if (!serverMediaSession)
        return;
    // The entry is erased only if it maps to this very object, so removing a session that was
    // replaced leaves its successor published.
    auto it = fServerMediaSessions.find(serverMediaSession->streamName());
    if (it != fServerMediaSessions.end() && it->second == serverMediaSession)
        fServerMediaSessions.erase(it);
    // A session that client sessions still hold is closed later by the last ~ClientSession
    // instead.
    if (serverMediaSession->referenceCount() == 0)
        Medium::close(serverMediaSession);
    else
        serverMediaSession->deleteWhenUnreferenced() = true;
}

void GenericMediaServer::closeAllClientSessionsForServerMediaSession(ServerMediaSession *serverMediaSession)
{
    // The iterator moves on before the delete, because ~ClientSession erases its own entry from
    // fClientSessions.
    for (auto it = fClientSessions.begin(); it != fClientSessions.end();) {
        ClientSession *s = it->second;
        ++it;
        if (s->serverMediaSession() == serverMediaSession)
            delete s;
    }
}

void GenericMediaServer::deleteServerMediaSession(ServerMediaSession *serverMediaSession)
{
    closeAllClientSessionsForServerMediaSession(serverMediaSession);
    removeServerMediaSession(serverMediaSession);
}

void GenericMediaServer::forceQuitClientSession(uint32_t clientSessionId)
{
    ClientSession *s = lookupClientSession(clientSessionId);
    if (s)
        s->forceQuit();
}

GenericMediaServer::ClientSession *GenericMediaServer::lookupClientSession(uint32_t sessionId) const
{
    auto it = fClientSessions.find(sessionId);
    return it == fClientSessions.end() ? nullptr : it->second;
}

GenericMediaServer::ClientSession *GenericMediaServer::lookupClientSession(const std::string &sessionIdText) const
{
    // At most eight hex digits always fit in 32 bits, so stoul cannot throw here. Case is ignored:
    // "0000002a" and "0000002A" both find id 42.
    if (sessionIdText.empty() || sessionIdText.size() > 8 ||
        sessionIdText.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return nullptr;
    return lookupClientSession((uint32_t)std::stoul(sessionIdText, nullptr, 16));
}

GenericMediaServer::ClientSession *GenericMediaServer::createNewClientSessionWithId()
{
    if (fClientSessions.size() >= kMaxClientSessions) {
        tk_live_fprintf(stdout, "client sessions at their limit (%u): SETUP refused\n", kMaxClientSessions);
        return nullptr;
    }
    uint32_t id;
    // Ids are random, never zero and never one already in use; the loop retries until both hold.
    do
        id = ourRandom32();
    while (id == 0 || fClientSessions.count(id));
    ClientSession *s = createNewClientSession(id);
    // Only a created session is registered; a null from the subclass leaves the map unchanged.
    if (s)
        fClientSessions[id] = s;
    return s;
}

void GenericMediaServer::incomingConnectionHandler(void *clientData, int)
{
    auto *listener = static_cast<Listener *>(clientData);
    listener->server->acceptConnections(*listener);
}

void GenericMediaServer::resumeAccepting(void *clientData)
{
    // The task has run, so its token is cleared before listening resumes; a later pause schedules
    // a fresh one.
    auto *listener = static_cast<Listener *>(clientData);
    listener->resumeTask = nullptr;
    listener->server->envir().taskScheduler().turnOnBackgroundReadHandling(listener->socket, incomingConnectionHandler,
                                                                          listener);
}

// Closes the connection that has waited longest without completing a request;
// false when there is none that has had its time.
bool GenericMediaServer::pushOutUnprovenConnection()
{
    // Example: at 5,000,000 us the cut-off is 4,000,000, so a connection accepted at 4,200,000 is
    // not yet eligible.
    int64_t acceptedBefore = tk_live_now_us() - kPushOutAfterUs;
    ClientConnection *oldest = nullptr;
    for (ClientConnection *c : fClientConnections)
        if (!c->fCompletedRequest && c->fAcceptedUs <= acceptedBefore &&
            (!oldest || c->fAcceptedUs < oldest->fAcceptedUs))
            oldest = c;
    if (!oldest)
        return false;
    // Its destructor removes it from fClientConnections, which frees a slot under the cap.
    delete oldest;
    return true;
}

void GenericMediaServer::acceptConnections(Listener &listener)
{
    // At most 16 accepts happen per readable event, so a flood of connections cannot hold the
    // event loop.
    for (int i = 0; i < 16; i++) {
        struct sockaddr_in addr = {};
        socklen_t len = sizeof addr;
        int fd = accept4(listener.socket, (struct sockaddr *)&addr, &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        // Out of descriptors: one unproven connection is pushed out and the accept is tried once
        // more.
        if (fd < 0 && (errno == EMFILE || errno == ENFILE) && pushOutUnprovenConnection())
            fd = accept4(listener.socket, (struct sockaddr *)&addr, &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        // Any other failure, such as no connection waiting on the nonblocking socket, simply ends
        // this round.
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // The waiting client stays queued and the socket stays readable:
                // rest instead of trying again at once.
                tk_live_fprintf(stderr, "accept failed (errno %d): not accepting for %d ms\n", errno,
                                (int)(kAcceptPauseUs / 1000));
                envir().taskScheduler().disableBackgroundHandling(listener.socket);
                envir().taskScheduler().rescheduleDelayedTask(listener.resumeTask, kAcceptPauseUs, resumeAccepting,
                                                              &listener);
            }
            return;
        }
        // At the cap, a newcomer takes the slot of an unproven connection that has had its time.
        // If there is none, the newcomer is accepted and closed at once, and the loop goes on.
        if (fClientConnections.size() >= kMaxClientConnections && !pushOutUnprovenConnection()) {
            ::close(fd); // every connection is in use
            continue;
        }
        // A null from the subclass means the descriptor is closed here and never tracked.
        ClientConnection *c = createNewClientConnection(fd, addr);
        if (c)
            fClientConnections.insert(c);
        else
            ::close(fd);
    }
}

// fAcceptedUs is the monotonic time that pushOutUnprovenConnection compares against.
GenericMediaServer::ClientConnection::ClientConnection(GenericMediaServer &ourServer, int clientSocket,
                                                       const struct sockaddr_in &clientAddr)
    : fOurServer(ourServer), fOurSocket(clientSocket), fClientAddr(clientAddr), fAcceptedUs(tk_live_now_us())
{
}

GenericMediaServer::ClientConnection::~ClientConnection()
{
    fOurServer.fClientConnections.erase(this);
}

GenericMediaServer::ClientSession::ClientSession(GenericMediaServer &ourServer, uint32_t sessionId)
    : fOurServer(ourServer), fOurSessionId(sessionId)
{
    // The time-out starts at creation, so a session that never hears from its client is still
    // reclaimed.
    noteLiveness();
}

GenericMediaServer::ClientSession::~ClientSession()
{
    // Cancelling the pending time-out keeps it from deleting this object a second time.
    envir().taskScheduler().unscheduleDelayedTask(fLivenessCheckTask);
    fOurServer.fClientSessions.erase(fOurSessionId);
    if (fOurServerMediaSession) {
        fOurServerMediaSession->decrementReferenceCount();
        // Closes the published session when this was its last reference and
        // removeServerMediaSession has already marked it.
        if (fOurServerMediaSession->referenceCount() == 0 && fOurServerMediaSession->deleteWhenUnreferenced())
            Medium::close(fOurServerMediaSession);
    }
}

std::string GenericMediaServer::ClientSession::sessionIdText() const
{
    char text[16];
    // Example: id 42 gives "0000002A".
    snprintf(text, sizeof text, "%08X", fOurSessionId);
    return text;
}

void GenericMediaServer::ClientSession::noteLiveness()
{
    tk_live_fprintf(stdout, "this=%p fReclamationSeconds=%d fForeQuit=%d\n", (void *)this,
                    (int)fOurServer.fReclamationSeconds, fForceQuit);
    // Example: 65 reclamation seconds give a delay of 75,000,000 us, and the int64 cast keeps the
    // product from wrapping. With zero seconds a session never times out. Once a session is
    // force-quit, liveness no longer pushes back its pending end.
    if (fOurServer.fReclamationSeconds > 0 && !fForceQuit)
        envir().taskScheduler().rescheduleDelayedTask(
            fLivenessCheckTask, (int64_t)fOurServer.fReclamationSeconds * 1000000 + 10000000, livenessTimeoutTask,
            this);
}

void GenericMediaServer::ClientSession::noteClientLiveness(void *clientSession)
{
    static_cast<ClientSession *>(clientSession)->noteLiveness();
}

void GenericMediaServer::ClientSession::forceQuit()
{
    fForceQuit = true;
    tk_live_fprintf(stderr, "this=%p fForeQuit\n", (void *)this);
    // A zero delay ends the session from the scheduler rather than inside the caller, and it
    // replaces any pending time-out.
    envir().taskScheduler().rescheduleDelayedTask(fLivenessCheckTask, 0, livenessTimeoutTask, this);
}

void GenericMediaServer::ClientSession::livenessTimeoutTask(void *clientSession)
{
    auto *self = static_cast<ClientSession *>(clientSession);
    // The token is cleared because the task has run, so the destructor has nothing to cancel.
    self->fLivenessCheckTask = nullptr;
    tk_live_fprintf(stderr, "Client session (id %u, stream name \"%s\") has timed out clientSession=%p\n",
                    self->fOurSessionId,
                    self->fOurServerMediaSession ? self->fOurServerMediaSession->streamName() : "???", (void *)self);
    delete self;
}

} // namespace tkrtsp
