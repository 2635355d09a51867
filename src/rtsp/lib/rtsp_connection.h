// One TCP connection of a client: parses what arrives, answers each request on
// the same connection (or, for a tunnel, on its GET half) and owns the socket
// that interleaved streams of its sessions use. When the connection goes, the
// client sessions streaming over it go too.
#pragma once

#include "base64.h"
#include "rtsp_request.h"
#include "rtsp_server.h"
#include "tcp_stream_socket.h"

#include <string>
#include <vector>

namespace tkrtsp {

class RTSPServer::RTSPClientConnection : public GenericMediaServer::ClientConnection {
public:
    RTSPClientConnection(RTSPServer &ourServer, int clientSocket, const struct sockaddr_in &clientAddr);
    ~RTSPClientConnection() override;

    TcpStreamSocket &streamSocket() { return *fSocket; }
    const struct sockaddr_in &clientAddr() const { return fClientAddr; }
    // Where the client reached us ("a.b.c.d" and port), for URLs and SDP.
    const std::string &serverAddress() const { return fServerAddress; }
    uint16_t serverPort() const { return fServerPort; }
    // Parses and answers requests; bytes from a tunnel's POST half come in here.
    void handleRequestBytes(const char *data, size_t size, bool fromTunnel = false);

    // Builds the reply in the response buffer: status line, CSeq, Date, the extra
    // header lines, then the body with its Content-Length when there is one.
    void setResponse(const char *status, const std::string &headers = "", const std::string &body = "");
    static std::string dateHeader();

protected:
    virtual void handleCmd_OPTIONS();
    virtual void handleCmd_GET_PARAMETER(const RTSPRequest &request);
    virtual void handleCmd_SET_PARAMETER(const RTSPRequest &request);
    virtual void handleCmd_DESCRIBE(const std::string &urlPreSuffix, const std::string &urlSuffix);
    virtual void handleCmd_bad();
    virtual void handleCmd_CMD(const char *body, int bodyLength);
    virtual void handleCmd_notSupported();
    virtual void handleCmd_unsupportedOptions(const std::vector<std::string> &options);
    virtual void handleCmd_notFound();
    virtual void handleCmd_sessionNotFound();

private:
    enum Role { ROLE_RTSP, ROLE_TUNNEL_GET, ROLE_TUNNEL_POST };

    bool parseRequests(bool fromTunnel); // true when a message was completed
    void noteInput(bool completedMessage, bool bytesPending);
    void armRequestTimer();
    static void requestTimeout(void *clientData);
    bool servesSessions() const;
    void handleRTSPRequest(const RTSPRequest &request);
    void handleSessionRequest(const RTSPRequest &request, const std::string &urlPreSuffix,
                              const std::string &urlSuffix);
    void sendResponse();
    void closeSoon();
    static void readHandler(void *clientData);
    static void closeTask(void *clientData);
    static void socketFailed(void *clientData);
    void deleteSessionsUsingSocket();

    // Tunnel (rtsp_tunnel.cpp).
    void handleHTTPRequest(const RTSPRequest &request);
    void handleTunnelBytes(const char *data, size_t size);
    void forgetTunnelCookie();

    RTSPServer &fOurRTSPServer;
    TcpStreamSocket *fSocket;
    RTSPRequestParser fParser;
    tk_rtsp_cmd_handler fCmdHandler;
    std::string fServerAddress;
    uint16_t fServerPort;
    std::string fCurrentCSeq;
    std::string fResponseBuffer;
    bool fClosing = false;
    TaskToken fCloseTask = nullptr;
    TaskToken fRequestTimer = nullptr;
    int64_t fLastMessageUs = 0;  // when the last message was completed
    int64_t fPendingSinceUs = 0; // when the unfinished message began (0: none)
    Role fRole = ROLE_RTSP;
    std::string fTunnelCookie;
    Base64StreamDecoder fBase64;
};

} // namespace tkrtsp
