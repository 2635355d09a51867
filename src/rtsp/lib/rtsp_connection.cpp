/*
 * Runs one client TCP connection. readHandler drains the socket, and handleRequestBytes feeds the
 * parser. parseRequests passes each complete message to the HTTP tunnel code, to
 * interleaved-channel delivery, or to handleRTSPRequest. handleRTSPRequest checks CSeq, version
 * and Require, then dispatches by method and URL. Handlers only fill fResponseBuffer through
 * setResponse, and a single sendResponse writes it out. A request timer, re-armed after each
 * input, closes connections that stall mid-message or rest too long without a streaming session.
 * Closing is deferred through closeSoon to a zero-delay task. The destructor cancels both timers
 * and deletes the sessions streaming over this socket.
 */
#include "rtsp_connection.h"

#include "net_socket.h"
#include "rtsp_client_session.h"
#include "server_media_session.h"
#include "tk_live_clock.h"
#include "tk_live_log.h"
#include "tk_wallclock.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/socket.h>
#include <unistd.h>

namespace tkrtsp {

namespace {

// Used for the OPTIONS Public header and the Allow header of 400 and 405 replies.
const char kPublicMethods[] = "OPTIONS, DESCRIBE, SETUP, TEARDOWN, PLAY, PAUSE, GET_PARAMETER, SET_PARAMETER";
// Capacity handed to the command handler for its reply, and the upper limit on the reply length it
// reports.
const int kCmdReplyBufferSize = 2048;
// Limit on a whole CMD response, head and body together.
const size_t kResponseBufferSize = 20000;

} // namespace

// The local address and port of the accepted socket are kept for DESCRIBE. The timer is armed at
// once, so the first request is timed from acceptance.
RTSPServer::RTSPClientConnection::RTSPClientConnection(RTSPServer &ourServer, int clientSocket,
                                                       const struct sockaddr_in &clientAddr)
    : ClientConnection(ourServer, clientSocket, clientAddr), fOurRTSPServer(ourServer),
      fSocket(new TcpStreamSocket(ourServer.envir(), clientSocket)), fCmdHandler(ourServer.fCmdHandler),
      fServerAddress(localAddressText(clientSocket)), fServerPort(getSocketPort(clientSocket))
{
    tk_live_fprintf(stdout, "start RTSPClientConnection clientSocket=%d %p\n", clientSocket, (void *)this);
    fSocket->setReadHandler(readHandler, this);
    fSocket->setFailureHandler(socketFailed, this);
    armRequestTimer();
}

// Both tasks are cancelled before the object goes, so neither fires with a dangling pointer.
// Sessions using fSocket are deleted before the socket itself.
RTSPServer::RTSPClientConnection::~RTSPClientConnection()
{
    tk_live_fprintf(stdout, "stop ~RTSPClientConnection %p\n", (void *)this);
    fOurRTSPServer.envir().taskScheduler().unscheduleDelayedTask(fCloseTask);
    fOurRTSPServer.envir().taskScheduler().unscheduleDelayedTask(fRequestTimer);
    forgetTunnelCookie();
    deleteSessionsUsingSocket();
    delete fSocket;
}

// The next time by which the client must have completed a message: a request
// that has begun must end within the request time-out, and so must the first
// request. After that a connection may rest as long as a session may (the
// reclamation time + 10 s), and for good while a session streams over it.
void RTSPServer::RTSPClientConnection::armRequestTimer()
{
    // Example: with 60 s reclamation and a last complete message at time T, an idle connection
    // that has served a request must speak again by T+70 s. An overdue deadline gives a zero
    // delay, so the timer fires at once. Rescheduling replaces any earlier timer.
    int64_t requestUs = (int64_t)kRequestTimeoutSeconds * 1000000;
    int64_t deadline = fPendingSinceUs ? fPendingSinceUs + requestUs
                       : fCompletedRequest
                           ? fLastMessageUs + (int64_t)fOurRTSPServer.reclamationSeconds() * 1000000 + 10000000
                           : fAcceptedUs + requestUs;
    int64_t delay = deadline - tk_live_now_us();
    fOurRTSPServer.envir().taskScheduler().rescheduleDelayedTask(fRequestTimer, delay > 0 ? delay : 0,
                                                                 requestTimeout, this);
}

// After input: a complete message renews the connection; bytes of a message not
// complete yet start the request time-out, once.
void RTSPServer::RTSPClientConnection::noteInput(bool completedMessage, bool bytesPending)
{
    // Partial bytes set fPendingSinceUs only when it is 0, so a slow trickle cannot push the
    // request deadline back. A completed message that leaves more bytes buffered restarts the
    // clock at now.
    int64_t now = tk_live_now_us();
    if (completedMessage)
        fLastMessageUs = now;
    if (!bytesPending)
        fPendingSinceUs = 0;
    else if (completedMessage || !fPendingSinceUs)
        fPendingSinceUs = now;
    armRequestTimer();
}

// A tunnel's POST half counts as serving sessions while its cookie is registered. Any other
// connection counts while some RTSP session has bound this socket for interleaved streams.
bool RTSPServer::RTSPClientConnection::servesSessions() const
{
    if (fRole == ROLE_TUNNEL_POST)
        return fOurRTSPServer.fTunnelsByCookie.count(fTunnelCookie) != 0; // as long as its GET half
    for (auto &entry : fOurRTSPServer.fClientSessions) {
        auto *s = dynamic_cast<RTSPClientSession *>(entry.second);
        if (s && s->usesSocket(fSocket))
            return true;
    }
    return false;
}

// The task has fired, so its token is cleared; the destructor then does not unschedule it.
void RTSPServer::RTSPClientConnection::requestTimeout(void *clientData)
{
    auto *self = static_cast<RTSPClientConnection *>(clientData);
    self->fRequestTimer = nullptr;
    if (self->fClosing)
        return;
    // An idle connection that has completed a request and carries a streaming session is renewed,
    // not closed. Its rest is counted again from now.
    if (!self->fPendingSinceUs && self->fCompletedRequest && self->servesSessions()) {
        self->fLastMessageUs = tk_live_now_us();
        self->armRequestTimer();
        return;
    }
    // What clients do to their own connections is an ordinary note: they may
    // repeat it at will, and failures reach the persistent log.
    tk_live_fprintf(stdout, "RTSPClientConnection[%p]: no complete request in time; closing\n", (void *)self);
    self->closeSoon();
}

// Sessions are gathered first and deleted after the loop, so none is deleted while fClientSessions
// is being walked.
void RTSPServer::RTSPClientConnection::deleteSessionsUsingSocket()
{
    std::vector<RTSPClientSession *> gone;
    for (auto &entry : fOurRTSPServer.fClientSessions) {
        auto *s = dynamic_cast<RTSPClientSession *>(entry.second);
        if (s && s->usesSocket(fSocket))
            gone.push_back(s);
    }
    for (auto *s : gone)
        delete s;
}

// Repeated calls do nothing. Reading stops at once, and the delete runs in a zero-delay task, so
// the handler now on the stack finishes before the object goes.
void RTSPServer::RTSPClientConnection::closeSoon()
{
    if (fClosing)
        return;
    fClosing = true;
    fSocket->setReadHandler(nullptr, nullptr);
    fCloseTask = fOurRTSPServer.envir().taskScheduler().scheduleDelayedTask(0, closeTask, this);
}

// Clears the token before the delete, so the destructor does not unschedule a task that has
// already run.
void RTSPServer::RTSPClientConnection::closeTask(void *clientData)
{
    auto *self = static_cast<RTSPClientConnection *>(clientData);
    self->fCloseTask = nullptr;
    delete self;
}

void RTSPServer::RTSPClientConnection::socketFailed(void *clientData)
{
    static_cast<RTSPClientConnection *>(clientData)->closeSoon();
}

// At most eight reads of 16 KiB per call, so one busy client cannot hold the event loop for long.
// Bytes beyond that are left for a later call.
void RTSPServer::RTSPClientConnection::readHandler(void *clientData)
{
    auto *self = static_cast<RTSPClientConnection *>(clientData);
    char buf[16384];
    for (int i = 0; i < 8 && !self->fClosing; i++) {
        ssize_t n = recv(self->fOurSocket, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            // Each chunk on the POST half renews the connection and clears any pending-request
            // clock, because the timing of its requests is done on the GET half.
            if (self->fRole == ROLE_TUNNEL_POST) {
                // Its requests are parsed (and timed) on the GET half.
                self->handleTunnelBytes(buf, (size_t)n);
                if (!self->fClosing)
                    self->noteInput(true, false);
            } else {
                self->handleRequestBytes(buf, (size_t)n);
            }
            continue;
        }
        // No more data for now is not an error. A return of 0 (the peer closed) or any other
        // failure closes the connection.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        // Closed by the client, or broken.
        tk_live_fprintf(stdout, "RTSPClientConnection[%p]: socket %d %s; closing\n", (void *)self, self->fOurSocket,
                        n == 0 ? "closed by the client" : strerror(errno));
        self->closeSoon();
        return;
    }
}

// Whether a message was completed, and whether the parser still holds bytes, decide how noteInput
// re-arms the timer. A closing connection is not re-armed.
void RTSPServer::RTSPClientConnection::handleRequestBytes(const char *data, size_t size, bool fromTunnel)
{
    fParser.feed(data, size);
    bool completed = parseRequests(fromTunnel);
    if (!fClosing)
        noteInput(completed, fParser.buffered() > 0);
}

// Loops until the parser needs more bytes or the connection starts closing. Interleaved data
// counts as a completed message for the timer, but only a request sets fCompletedRequest.
bool RTSPServer::RTSPClientConnection::parseRequests(bool fromTunnel)
{
    bool completed = false;
    while (!fClosing) {
        RTSPRequest request;
        unsigned char channel = 0;
        std::string payload;
        RTSPRequestParser::Result result = fParser.next(request, channel, payload);
        if (result == RTSPRequestParser::REQUEST || result == RTSPRequestParser::INTERLEAVED)
            completed = true;
        if (result == RTSPRequestParser::REQUEST)
            fCompletedRequest = true;
        switch (result) {
        case RTSPRequestParser::NEED_MORE:
            return completed;
        case RTSPRequestParser::INTERLEAVED:
            fSocket->deliverChannelData(channel, (const unsigned char *)payload.data(), (unsigned)payload.size());
            break;
        // The CSeq is cleared so that no stale value from an earlier request is echoed. The 400
        // reply is sent, then the connection closes.
        case RTSPRequestParser::BAD_REQUEST:
            fCurrentCSeq.clear();
            handleCmd_bad();
            sendResponse();
            closeSoon();
            return completed;
        case RTSPRequestParser::TOO_LARGE:
            fCurrentCSeq.clear();
            setResponse("413 Request Entity Too Large");
            sendResponse();
            closeSoon();
            return completed;
        case RTSPRequestParser::REQUEST:
            // An HTTP request is accepted only on a plain RTSP connection that is not already a
            // tunnel; otherwise the answer is 400 and the connection closes.
            if (request.isHTTP()) {
                if (fromTunnel || fRole != ROLE_RTSP) {
                    // No tunnel inside a tunnel.
                    fCurrentCSeq.clear();
                    handleCmd_bad();
                    sendResponse();
                    closeSoon();
                    return completed;
                }
                handleHTTPRequest(request);
                // Once this connection has become a tunnel's POST half, the bytes left in the
                // parser go to the tunnel code, and RTSP parsing here stops.
                if (fRole == ROLE_TUNNEL_POST) {
                    std::string rest = fParser.takeRemaining();
                    handleTunnelBytes(rest.data(), rest.size());
                    return completed;
                }
            } else {
                handleRTSPRequest(request);
            }
            break;
        }
    }
    return completed;
}

// Builds a complete "Date:" header line, with its CRLF, from the wall clock in GMT.
std::string RTSPServer::RTSPClientConnection::dateHeader()
{
    struct timeval tv;
    tk_wallclock_now(&tv);
    time_t t = tv.tv_sec;
    struct tm tm;
    gmtime_r(&t, &tm);
    char text[100];
    strftime(text, sizeof text, "Date: %a, %d %b %Y %H:%M:%S GMT\r\n", &tm);
    return text;
}

// Overwrites any earlier response, so only the last one set before sendResponse is sent. CSeq is
// left out when empty, and Content-Length appears only with a non-empty body.
void RTSPServer::RTSPClientConnection::setResponse(const char *status, const std::string &headers,
                                                   const std::string &body)
{
    fResponseBuffer = "RTSP/1.0 " + std::string(status) + "\r\n";
    if (!fCurrentCSeq.empty())
        fResponseBuffer += "CSeq: " + fCurrentCSeq + "\r\n";
    fResponseBuffer += dateHeader();
    fResponseBuffer += headers;
    if (!body.empty())
        fResponseBuffer += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    fResponseBuffer += "\r\n";
    fResponseBuffer += body;
}

// An empty buffer sends nothing. Clearing the buffer after sending means a second call also sends
// nothing.
void RTSPServer::RTSPClientConnection::sendResponse()
{
    if (fResponseBuffer.empty())
        return;
    fSocket->sendData(fResponseBuffer.data(), fResponseBuffer.size());
    fResponseBuffer.clear();
}

// Checks run in a fixed order: a CSeq that is missing or broken gives 400, then a wrong version
// gives 505, then Require options give 551. Only then is the request dispatched, and its single
// response is sent at the end.
void RTSPServer::RTSPClientConnection::handleRTSPRequest(const RTSPRequest &request)
{
    tk_live_fprintf(stdout, "RTSPClientConnection[%p]::handleRequestBytes() parsed request:\n%s\n", (void *)this,
                    request.headerText.c_str());
    const std::string *cseq = request.header("CSeq");
    fCurrentCSeq = cseq ? *cseq : "";
    // A CSeq that would break our reply's header lines counts as none.
    if (fCurrentCSeq.find_first_of("\r\n") != std::string::npos)
        fCurrentCSeq.clear();
    if (fCurrentCSeq.empty()) {
        handleCmd_bad();
        sendResponse();
        return;
    }
    if (request.protocol != "RTSP/1.0") {
        setResponse("505 RTSP Version not supported");
        sendResponse();
        return;
    }
    // The server implements no option a client may require.
    std::vector<std::string> required = request.requiredOptions();
    if (!required.empty()) {
        handleCmd_unsupportedOptions(required);
        sendResponse();
        return;
    }

    std::string urlPreSuffix, urlSuffix;
    parseRTSPRequestURL(request.url, urlPreSuffix, urlSuffix);
    const std::string &method = request.method;
    // The URL "*" allows only OPTIONS, GET_PARAMETER, SET_PARAMETER and CMD. CMD is allowed only
    // on "*".
    bool onStar = urlPreSuffix.empty() && urlSuffix == "*";
    // Every request that names a live session keeps it alive, whatever its method.
    if (const std::string *h = request.header("Session"))
        if (auto *s = fOurRTSPServer.lookupClientSession(h->substr(0, h->find(';'))))
            s->noteLiveness();

    if (method == "OPTIONS") {
        handleCmd_OPTIONS();
    } else if (onStar && method == "GET_PARAMETER") {
        handleCmd_GET_PARAMETER(request);
    } else if (onStar && method == "SET_PARAMETER") {
        handleCmd_SET_PARAMETER(request);
    } else if (onStar && method == "CMD") {
        handleCmd_CMD(request.body.c_str(), (int)request.body.size());
    } else if (onStar || method == "CMD") {
        tk_live_fprintf(stdout, "handle notSupported\n");
        handleCmd_notSupported();
    } else if (method == "DESCRIBE") {
        handleCmd_DESCRIBE(urlPreSuffix, urlSuffix);
    } else if (method == "SETUP" || method == "PLAY" || method == "PAUSE" || method == "TEARDOWN" ||
               method == "GET_PARAMETER" || method == "SET_PARAMETER") {
        handleSessionRequest(request, urlPreSuffix, urlSuffix);
    } else {
        handleCmd_notSupported();
    }
    sendResponse();
}

// A Session header naming an unknown id gets 454, even for SETUP. With no header, SETUP creates a
// session.
void RTSPServer::RTSPClientConnection::handleSessionRequest(const RTSPRequest &request,
                                                            const std::string &urlPreSuffix,
                                                            const std::string &urlSuffix)
{
    std::string sessionId;
    if (const std::string *h = request.header("Session"))
        sessionId = h->substr(0, h->find(';'));
    RTSPClientSession *session = nullptr;
    if (!sessionId.empty()) {
        session = dynamic_cast<RTSPClientSession *>(fOurRTSPServer.lookupClientSession(sessionId));
        if (!session) {
            handleCmd_sessionNotFound();
            return;
        }
    }

    if (request.method == "SETUP") {
        bool created = session == nullptr;
        if (created)
            session = dynamic_cast<RTSPClientSession *>(fOurRTSPServer.createNewClientSessionWithId());
        if (!session) {
            // Failing to create a session is answered with 453.
            setResponse("453 Not Enough Bandwidth");
            return;
        }
        session->handleCmd_SETUP(this, urlPreSuffix, urlSuffix, request);
        // A session created for this SETUP that ended up with no stream is deleted, so a failed
        // SETUP leaves no empty session behind.
        if (created && session->numStreams() == 0)
            delete session;
        return;
    }
    if (!session) {
        // Keep-alives without a session are fine; the rest need one.
        if (request.method == "GET_PARAMETER" || request.method == "SET_PARAMETER")
            setResponse("200 OK");
        else
            handleCmd_sessionNotFound();
        return;
    }
    session->handleCmd_withinSession(this, request.method, urlPreSuffix, urlSuffix, request);
}

void RTSPServer::RTSPClientConnection::handleCmd_OPTIONS()
{
    setResponse("200 OK", std::string("Public: ") + kPublicMethods + "\r\n");
}

void RTSPServer::RTSPClientConnection::handleCmd_GET_PARAMETER(const RTSPRequest &)
{
    // A keep-alive: the named session was renewed with the request.
    setResponse("200 OK");
}

void RTSPServer::RTSPClientConnection::handleCmd_SET_PARAMETER(const RTSPRequest &request)
{
    handleCmd_GET_PARAMETER(request);
}

void RTSPServer::RTSPClientConnection::handleCmd_DESCRIBE(const std::string &urlPreSuffix,
                                                          const std::string &urlSuffix)
{
    // The stream name is the URL path joined back together. Content-Base is the address and port
    // the client reached, then that name and a trailing slash.
    std::string name = urlPreSuffix.empty() ? urlSuffix : urlPreSuffix + "/" + urlSuffix;
    ServerMediaSession *session = fOurRTSPServer.lookupServerMediaSession(name.c_str());
    if (!session) {
        handleCmd_notFound();
        return;
    }
    std::string sdp = session->generateSDPDescription(fServerAddress);
    std::string base = "rtsp://" + fServerAddress + ":" + std::to_string(fServerPort) + "/" + name + "/";
    setResponse("200 OK", "Content-Base: " + base + "\r\nContent-Type: application/sdp\r\n", sdp);
}

void RTSPServer::RTSPClientConnection::handleCmd_bad()
{
    setResponse("400 Bad Request", std::string("Allow: ") + kPublicMethods + "\r\n");
}

// replyLength goes in as the buffer capacity, and the handler sets the length it used. The length
// is clamped to 0..2048, then to the room left in 20000 bytes after the head and 16 bytes for the
// length digits and blank line. That second clamp only matters for a very long CSeq. The response
// is built here directly, not with setResponse, and the CSeq is non-empty because
// handleRTSPRequest checked it.
void RTSPServer::RTSPClientConnection::handleCmd_CMD(const char *body, int bodyLength)
{
    char reply[kCmdReplyBufferSize];
    memset(reply, 0, sizeof reply);
    int replyLength = kCmdReplyBufferSize;
    if (fCmdHandler)
        fCmdHandler(body, bodyLength, reply, &replyLength);
    else
        replyLength = 0;
    // A handler without a reply still gets a complete, empty answer, so the
    // client never waits for a body that does not come.
    if (replyLength < 1)
        replyLength = 0;
    if (replyLength > kCmdReplyBufferSize)
        replyLength = kCmdReplyBufferSize;
    std::string date = dateHeader();
    std::string head = "RTSP/1.0 200 OK\r\nCSeq: " + fCurrentCSeq + "\r\n" + date + "Content-Length: ";
    // Whatever does not fit is cut from the body, and the length says what is sent.
    size_t room = kResponseBufferSize > head.size() + 16 ? kResponseBufferSize - head.size() - 16 : 0;
    if ((size_t)replyLength > room)
        replyLength = (int)room;
    fResponseBuffer = head + std::to_string(replyLength) + "\r\n\r\n";
    fResponseBuffer.append(reply, (size_t)replyLength);
    tk_live_fprintf(stdout, "send %d fCurrentCSeq=%s dateHeader=%s fResponseBuffer=%s\n", replyLength,
                    fCurrentCSeq.c_str(), date.c_str(), fResponseBuffer.c_str());
}

void RTSPServer::RTSPClientConnection::handleCmd_notSupported()
{
    setResponse("405 Method Not Allowed", std::string("Allow: ") + kPublicMethods + "\r\n");
}

// Lists the required options back to the client, comma-separated, for example "Unsupported: a, b".
void RTSPServer::RTSPClientConnection::handleCmd_unsupportedOptions(const std::vector<std::string> &options)
{
    std::string list;
    for (const std::string &o : options)
        list += (list.empty() ? "" : ", ") + o;
    setResponse("551 Option not supported", "Unsupported: " + list + "\r\n");
}

void RTSPServer::RTSPClientConnection::handleCmd_notFound()
{
    setResponse("404 Stream Not Found");
}

void RTSPServer::RTSPClientConnection::handleCmd_sessionNotFound()
{
    setResponse("454 Session Not Found");
}

} // namespace tkrtsp
