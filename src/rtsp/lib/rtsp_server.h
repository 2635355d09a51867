// The RTSP 1.0 server (RFC 2326): listens on the RTSP port and, when asked, on an
// HTTP tunnelling port (both ports accept both kinds of client); serves OPTIONS,
// DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN, GET_PARAMETER and SET_PARAMETER, and the
// method "CMD" on "*", whose body goes to the registered handler.
#pragma once

#include "media_server.h"

#include <map>
#include <string>

// Handler of "CMD": fills reply (a zeroed buffer of *replyLength bytes) and sets
// *replyLength to the length of its reply text.
typedef int (*tk_rtsp_cmd_handler)(const char *body, int bodyLength, char *reply, int *replyLength);

namespace tkrtsp {

class RTSPServer : public GenericMediaServer {
public:
    // ourPort 0 picks a free port (see port()). authDatabase must be null: the
    // server has no authentication. The socket binds to ReceivingInterfaceAddr.
    static RTSPServer *createNew(UsageEnvironment &env, uint16_t ourPort = 554, void *authDatabase = nullptr,
                                 unsigned reclamationSeconds = 65);
    // Also accepts clients (RTSP or tunnelled) on httpPort (0 picks a free port).
    bool setUpTunnelingOverHTTP(uint16_t httpPort);
    uint16_t httpServerPortNum() const { return fHTTPServerPort; }
    uint16_t port() const { return fServerPort; }
    // "rtsp://<address>:<port>/<name>" for the session.
    std::string rtspURL(const ServerMediaSession *serverMediaSession) const;
    // Connections copy the handler when they are created.
    void setCmdHandler(tk_rtsp_cmd_handler handler) { fCmdHandler = handler; }

    class RTSPClientConnection;
    class RTSPClientSession;

protected:
    RTSPServer(UsageEnvironment &env, int ourSocket, uint16_t ourPort, unsigned reclamationSeconds);
    ~RTSPServer() override;
    ClientConnection *createNewClientConnection(int clientSocket, const struct sockaddr_in &clientAddr) override;
    ClientSession *createNewClientSession(uint32_t sessionId) override;

private:
    friend class RTSPClientConnection;
    friend class RTSPClientSession;

    int fHTTPServerSocket = -1;
    uint16_t fHTTPServerPort = 0;
    tk_rtsp_cmd_handler fCmdHandler = nullptr;
    // Tunnels waiting for or using their POST half, by x-sessioncookie.
    std::map<std::string, RTSPClientConnection *> fTunnelsByCookie;
};

} // namespace tkrtsp
