/*
 * Creates the RTSP server on a listening socket and, on request, a second listening socket for
 * HTTP tunnelling. GenericMediaServer calls the factory overrides so that each accepted client
 * becomes an RTSPClientConnection and each new session an RTSPClientSession.
 */
#include "rtsp_server.h"

#include "net_socket.h"
#include "rtsp_client_session.h"
#include "rtsp_connection.h"
#include "server_media_session.h"
#include "tk_live_log.h"

#include <arpa/inet.h>
#include <cerrno>
#include <unistd.h>

namespace tkrtsp {

RTSPServer *RTSPServer::createNew(UsageEnvironment &env, uint16_t ourPort, void *authDatabase,
                                  unsigned reclamationSeconds)
{
    // Any non-null database is refused, so a server exists only without authentication.
    if (authDatabase) {
        env.setResultMsg("authentication is not supported");
        return nullptr;
    }
    int fd = setupStreamSocket(ourPort);
    if (fd < 0) {
        env.setResultErrMsg("cannot listen on the RTSP port");
        return nullptr;
    }
    // The port is read back from the socket, so asking for port 0 records the port actually bound.
    return new RTSPServer(env, fd, getSocketPort(fd), reclamationSeconds);
}

RTSPServer::RTSPServer(UsageEnvironment &env, int ourSocket, uint16_t ourPort, unsigned reclamationSeconds)
    : GenericMediaServer(env, ourSocket, ourPort, reclamationSeconds)
{
}

RTSPServer::~RTSPServer()
{
    cleanup();
}

bool RTSPServer::setUpTunnelingOverHTTP(uint16_t httpPort)
{
    // A second call keeps the first tunnelling socket and port and still reports success.
    if (fHTTPServerSocket >= 0)
        return true;
    int fd = setupStreamSocket(httpPort);
    if (fd < 0) {
        envir().setResultErrMsg("cannot listen on the HTTP tunnelling port");
        return false;
    }
    fHTTPServerSocket = fd;
    fHTTPServerPort = getSocketPort(fd);
    // Joining the base server's listeners makes clients on this port accepted like those on the
    // RTSP port.
    addListenSocket(fd);
    return true;
}

std::string RTSPServer::rtspURL(const ServerMediaSession *serverMediaSession) const
{
    struct in_addr a;
    a.s_addr = ReceivingInterfaceAddr;
    // With no fixed interface, the URL uses the loopback address, which only local clients can
    // reach.
    std::string host = ReceivingInterfaceAddr == INADDR_ANY ? "127.0.0.1" : inet_ntoa(a);
    return "rtsp://" + host + ":" + std::to_string(fServerPort) + "/" + serverMediaSession->streamName();
}

GenericMediaServer::ClientConnection *RTSPServer::createNewClientConnection(int clientSocket,
                                                                           const struct sockaddr_in &clientAddr)
{
    return new RTSPClientConnection(*this, clientSocket, clientAddr);
}

GenericMediaServer::ClientSession *RTSPServer::createNewClientSession(uint32_t sessionId)
{
    return new RTSPClientSession(*this, sessionId);
}

} // namespace tkrtsp
