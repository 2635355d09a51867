// RTSP over HTTP tunnelling: the client opens a GET connection that carries all
// replies and interleaved data back, and a POST connection (with the same
// x-sessioncookie) whose body is its RTSP requests in Base64. The POST half may be
// closed and opened again; the GET half is the connection that streams use.
#include "rtsp_connection.h"

#include "tk_live_log.h"

namespace tkrtsp {

namespace {

std::string httpReply(const char *status, const std::string &headers = "")
{
    return "HTTP/1.0 " + std::string(status) + "\r\n" + RTSPServer::RTSPClientConnection::dateHeader() + headers +
           "\r\n";
}

} // namespace

void RTSPServer::RTSPClientConnection::handleHTTPRequest(const RTSPRequest &request)
{
    const std::string *cookie = request.header("x-sessioncookie");
    auto &tunnels = fOurRTSPServer.fTunnelsByCookie;
    std::string reply;
    if (cookie && !cookie->empty() && request.method == "GET") {
        if (tunnels.count(*cookie) == 0) {
            fRole = ROLE_TUNNEL_GET;
            fTunnelCookie = *cookie;
            tunnels[fTunnelCookie] = this;
            reply = httpReply("200 OK", "Cache-Control: no-cache\r\nPragma: no-cache\r\n"
                                        "Content-Type: application/x-rtsp-tunnelled\r\n");
            fSocket->sendData(reply.data(), reply.size());
            return;
        }
        reply = httpReply("400 Bad Request"); // that cookie is taken
    } else if (cookie && !cookie->empty() && request.method == "POST") {
        if (tunnels.count(*cookie)) {
            // No reply: from now on the body is the client's requests.
            fRole = ROLE_TUNNEL_POST;
            fTunnelCookie = *cookie;
            return;
        }
        reply = httpReply("404 Not Found");
    } else if (request.method == "GET" || request.method == "POST") {
        reply = httpReply("404 Not Found");
    } else {
        reply = httpReply("405 Method Not Allowed");
    }
    tk_live_fprintf(stdout, "RTSPClientConnection[%p]: HTTP %s %s refused\n", (void *)this, request.method.c_str(),
                    request.url.c_str());
    fSocket->sendData(reply.data(), reply.size());
    closeSoon();
}

void RTSPServer::RTSPClientConnection::handleTunnelBytes(const char *data, size_t size)
{
    std::string decoded;
    if (!fBase64.feed(data, size, decoded)) {
        tk_live_fprintf(stdout, "RTSPClientConnection[%p]: tunnel data is not Base64; closing\n", (void *)this);
        closeSoon();
        return;
    }
    auto &tunnels = fOurRTSPServer.fTunnelsByCookie;
    auto it = tunnels.find(fTunnelCookie);
    if (it == tunnels.end()) {
        // The GET half is gone: nowhere to answer.
        closeSoon();
        return;
    }
    if (!decoded.empty())
        it->second->handleRequestBytes(decoded.data(), decoded.size(), true);
}

void RTSPServer::RTSPClientConnection::forgetTunnelCookie()
{
    if (fRole != ROLE_TUNNEL_GET)
        return;
    auto &tunnels = fOurRTSPServer.fTunnelsByCookie;
    auto it = tunnels.find(fTunnelCookie);
    if (it != tunnels.end() && it->second == this)
        tunnels.erase(it);
}

} // namespace tkrtsp
