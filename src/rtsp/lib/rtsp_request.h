// Incremental parser of what a client sends on an RTSP connection (RFC 2326
// sections 6 and 10.12): requests with headers and a Content-Length body,
// interleaved '$' frames, and the GET/POST requests that open an HTTP tunnel.
// Bytes may arrive in any pieces; several requests may come in one piece.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace tkrtsp {

struct RTSPRequest {
    std::string method;
    std::string url;
    std::string protocol; // "RTSP/<major>.<minor>", "HTTP/1.0", "HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string headerText; // request line and headers as received

    // Value of the first header with this name (case-insensitive), or null.
    const std::string *header(const char *name) const;
    bool isHTTP() const { return protocol.compare(0, 5, "HTTP/") == 0; }
    // The options of every Require header (RFC 2326 12.32), in order.
    std::vector<std::string> requiredOptions() const;
};

class RTSPRequestParser {
public:
    // A request line and headers may take at most this many bytes, and a body too.
    static const size_t kMaxHeaderBytes = 20000;
    static const size_t kMaxBodyBytes = 20000;

    enum Result {
        NEED_MORE,     // wait for more bytes
        REQUEST,       // a request is complete
        INTERLEAVED,   // a '$' frame is complete (channel, data)
        BAD_REQUEST,   // malformed: answer 400 and close
        TOO_LARGE,     // headers or body over the limits: answer and close
    };

    void feed(const char *data, size_t size) { fBuffer.append(data, size); }
    // Takes the next complete message out of the buffered bytes. HTTP requests end
    // with their headers: what follows belongs to the tunnel (see takeRemaining).
    Result next(RTSPRequest &request, unsigned char &channel, std::string &data);
    // The bytes not parsed yet (removed from the parser).
    std::string takeRemaining();
    size_t buffered() const { return fBuffer.size(); }

private:
    Result parseRequest(size_t headerEnd, size_t bodyStart, RTSPRequest &request);

    std::string fBuffer;
    size_t fSearchFrom = 0; // where the search for the blank line resumes
};

// The parts of a request URL: "rtsp://host:port/a/b/c" gives "a/b" and "c";
// "*" gives "" and "*".
void parseRTSPRequestURL(const std::string &url, std::string &urlPreSuffix, std::string &urlSuffix);

} // namespace tkrtsp
