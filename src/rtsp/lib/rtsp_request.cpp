/*
 * Turns the raw bytes of an RTSP connection into messages. feed appends to one buffer, and next
 * drops leading blank lines, then either cuts out a whole '$' frame or looks for the blank line
 * that ends a header block and passes it to parseRequest. parseRequest splits the request line and
 * headers into an RTSPRequest and, for RTSP, waits until the whole Content-Length body is
 * buffered. Each complete message is erased from the front of the buffer and fSearchFrom goes back
 * to 0; on NEED_MORE nothing but leading blank lines is removed, so the call can be repeated after
 * more bytes are fed. parseRTSPRequestURL splits a request URL into its last path segment and the
 * path before it.
 */
#include "rtsp_request.h"

#include <cctype>
#include <cstring>
#include <strings.h>

namespace tkrtsp {

// A linear scan in arrival order, so with duplicate names the first one wins; the returned pointer
// points into headers.
const std::string *RTSPRequest::header(const char *name) const
{
    for (const auto &h : headers)
        if (strcasecmp(h.first.c_str(), name) == 0)
            return &h.second;
    return nullptr;
}

namespace {

// Strips spaces and tabs from the front, and spaces, tabs and carriage returns from the back, so "
// a \r" gives "a".
std::string trim(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        b++;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r'))
        e--;
    return s.substr(b, e - b);
}

// A token is non-empty and has no control byte, space, DEL, non-ASCII byte or listed separator;
// method and header names are checked with it.
bool isToken(const std::string &s)
{
    if (s.empty())
        return false;
    for (unsigned char c : s)
        if (c <= 32 || c >= 127 || strchr("()<>@,;:\\\"/[]?={}", c))
            return false;
    return true;
}

// "RTSP/<major>.<minor>" (any version: the connection answers those it does not
// speak), or HTTP 1.0 and 1.1 for the tunnel.
bool isProtocol(const std::string &p)
{
    if (p == "HTTP/1.0" || p == "HTTP/1.1")
        return true;
    if (p.compare(0, 5, "RTSP/") != 0)
        return false;
    size_t dot = p.find('.', 5);
    // Each version number must be one to three decimal digits, so "RTSP/1.0" passes while
    // "RTSP/1." and "RTSP/1000.0" fail.
    auto digits = [&](size_t from, size_t to) {
        if (from >= to || to - from > 3)
            return false;
        for (size_t i = from; i < to; i++)
            if (!isdigit((unsigned char)p[i]))
                return false;
        return true;
    };
    return dot != std::string::npos && digits(5, dot) && digits(dot + 1, p.size());
}

// Finds the blank line that ends the headers; headerEnd is where it starts and
// bodyStart the first byte after it.
bool findHeaderEnd(const std::string &buf, size_t from, size_t &headerEnd, size_t &bodyStart)
{
    // Each newline is tested for a following "\n" or "\r\n". For "A\r\n\r\nB", the newline at 2 is
    // followed by "\r\n", giving headerEnd 3 and bodyStart 5.
    for (size_t i = buf.find('\n', from); i != std::string::npos; i = buf.find('\n', i + 1)) {
        if (i + 1 < buf.size() && buf[i + 1] == '\n') {
            headerEnd = i + 1;
            bodyStart = i + 2;
            return true;
        }
        if (i + 2 < buf.size() && buf[i + 1] == '\r' && buf[i + 2] == '\n') {
            headerEnd = i + 1;
            bodyStart = i + 3;
            return true;
        }
    }
    return false;
}

} // namespace

std::vector<std::string> RTSPRequest::requiredOptions() const
{
    std::vector<std::string> options;
    for (const auto &h : headers) {
        if (strcasecmp(h.first.c_str(), "Require") != 0)
            continue;
        // Using from <= size makes an empty value, or one ending in a comma, still run once. Empty
        // pieces are dropped, so "a, ,b" gives a and b.
        for (size_t from = 0; from <= h.second.size();) {
            size_t comma = h.second.find(',', from);
            if (comma == std::string::npos)
                comma = h.second.size();
            std::string option = trim(h.second.substr(from, comma - from));
            if (!option.empty())
                options.push_back(option);
            from = comma + 1;
        }
    }
    return options;
}

RTSPRequestParser::Result RTSPRequestParser::next(RTSPRequest &request, unsigned char &channel, std::string &data)
{
    // Blank lines between requests are allowed.
    size_t skip = 0;
    while (skip < fBuffer.size() && (fBuffer[skip] == '\r' || fBuffer[skip] == '\n'))
        skip++;
    // Erasing shifts every offset, so the saved search position must restart at 0.
    if (skip) {
        fBuffer.erase(0, skip);
        fSearchFrom = 0;
    }
    if (fBuffer.empty())
        return NEED_MORE;

    if (fBuffer[0] == '$') {
        if (fBuffer.size() < 4)
            return NEED_MORE;
        // The length is a big-endian 16-bit count after '$' and the channel byte: bytes 0x01 0x00
        // give 256, so the frame needs 260 buffered bytes.
        size_t len = ((unsigned char)fBuffer[2] << 8) | (unsigned char)fBuffer[3];
        if (fBuffer.size() < 4 + len)
            return NEED_MORE;
        channel = (unsigned char)fBuffer[1];
        data.assign(fBuffer, 4, len);
        fBuffer.erase(0, 4 + len);
        fSearchFrom = 0;
        return INTERLEAVED;
    }

    size_t headerEnd, bodyStart;
    if (!findHeaderEnd(fBuffer, fSearchFrom, headerEnd, bodyStart)) {
        // Bytes fed one at a time must not make each search start over.
        fSearchFrom = fBuffer.size() >= 3 ? fBuffer.size() - 3 : 0;
        if (fBuffer.size() > kMaxHeaderBytes)
            return TOO_LARGE;
        // A first line that cannot become a request is refused at once.
        size_t eol = fBuffer.find('\n');
        std::string first = fBuffer.substr(0, eol);
        size_t sp = first.find(' ');
        // Only the first word is checked, or the first 32 bytes if no space has come yet. A line
        // beginning "GET" waits for more bytes, while one beginning with '<' fails at once.
        if (!isToken(first.substr(0, sp == std::string::npos ? std::min<size_t>(first.size(), 32) : sp)))
            return BAD_REQUEST;
        return NEED_MORE;
    }
    // The terminator can first appear after more than the limit has buffered, so the header length
    // is checked again here.
    if (headerEnd > kMaxHeaderBytes)
        return TOO_LARGE;
    return parseRequest(headerEnd, bodyStart, request);
}

RTSPRequestParser::Result RTSPRequestParser::parseRequest(size_t headerEnd, size_t bodyStart, RTSPRequest &request)
{
    // The request is reset first so that no field of an earlier request survives a failed or
    // partial parse.
    request = RTSPRequest();
    request.headerText = fBuffer.substr(0, headerEnd);

    size_t lineEnd = fBuffer.find('\n');
    std::string line = trim(fBuffer.substr(0, lineEnd));
    size_t sp1 = line.find(' ');
    // Both spaces are required. The URL is the text between them, and the trimmed rest after the
    // second space is the protocol.
    size_t sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
    if (sp2 == std::string::npos)
        return BAD_REQUEST;
    request.method = line.substr(0, sp1);
    request.url = line.substr(sp1 + 1, sp2 - sp1 - 1);
    request.protocol = trim(line.substr(sp2 + 1));
    if (!isToken(request.method) || request.url.empty() || !isProtocol(request.protocol))
        return BAD_REQUEST;

    size_t pos = lineEnd + 1;
    // Lines are cut at '\n' but never past headerEnd, each loses a trailing '\r', and empty lines
    // are skipped.
    while (pos < headerEnd) {
        size_t e = fBuffer.find('\n', pos);
        if (e == std::string::npos || e > headerEnd)
            e = headerEnd;
        std::string h = fBuffer.substr(pos, e - pos);
        pos = e + 1;
        if (!h.empty() && h.back() == '\r')
            h.pop_back();
        if (h.empty())
            continue;
        size_t colon = h.find(':');
        if (colon == std::string::npos || !isToken(h.substr(0, colon)))
            return BAD_REQUEST;
        // Names are kept as sent and values trimmed; duplicate headers stay, in order.
        request.headers.emplace_back(h.substr(0, colon), trim(h.substr(colon + 1)));
    }

    // What follows the headers stays buffered for takeRemaining.
    if (request.isHTTP()) {
        // The tunnel's POST body is a stream, not a sized body.
        fBuffer.erase(0, bodyStart);
        fSearchFrom = 0;
        return REQUEST;
    }

    size_t bodyLength = 0;
    if (const std::string *cl = request.header("Content-Length")) {
        // At most 9 digits keeps stoul within range. A value of ten or more pure digits is
        // TOO_LARGE, anything non-numeric is BAD_REQUEST: "1234567890" is too large, "12a" is bad.
        if (cl->empty() || cl->size() > 9)
            return cl->size() > 9 && cl->find_first_not_of("0123456789") == std::string::npos ? TOO_LARGE
                                                                                             : BAD_REQUEST;
        for (char c : *cl)
            if (!isdigit((unsigned char)c))
                return BAD_REQUEST;
        bodyLength = (size_t)std::stoul(*cl);
        if (bodyLength > kMaxBodyBytes)
            return TOO_LARGE;
    }
    // The headers stay buffered until the whole body arrives, so the next call parses them again;
    // request is cleared so the caller never sees a half-built request.
    if (fBuffer.size() < bodyStart + bodyLength) {
        request = RTSPRequest();
        return NEED_MORE;
    }
    request.body = fBuffer.substr(bodyStart, bodyLength);
    fBuffer.erase(0, bodyStart + bodyLength);
    fSearchFrom = 0;
    return REQUEST;
}

void parseRTSPRequestURL(const std::string &url, std::string &urlPreSuffix, std::string &urlSuffix)
{
    urlPreSuffix.clear();
    urlSuffix.clear();
    if (url == "*") {
        urlSuffix = "*";
        return;
    }
    std::string path = url;
    size_t scheme = path.find("://");
    if (scheme != std::string::npos) {
        size_t slash = path.find('/', scheme + 3);
        path = slash == std::string::npos ? "" : path.substr(slash);
    }
    while (!path.empty() && path.front() == '/')
        path.erase(0, 1);
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    size_t last = path.rfind('/');
    if (last == std::string::npos) {
        urlSuffix = path;
    } else {
        urlPreSuffix = path.substr(0, last);
        urlSuffix = path.substr(last + 1);
    }
}

// Hands over every unparsed byte, for example the tunnel bytes after an HTTP request's headers,
// and leaves the parser empty.
std::string RTSPRequestParser::takeRemaining()
{
    std::string rest;
    rest.swap(fBuffer);
    fSearchFrom = 0;
    return rest;
}

} // namespace tkrtsp
