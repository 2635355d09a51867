/*
 * Reads the Transport header of SETUP. split cuts it at commas into alternatives, parseAlternative
 * checks each one's profile and parameters into a TransportRequest, and parseTransportHeader stops
 * at the first that passes. out is written only by a successful alternative.
 */
#include "rtsp_transport.h"

#include <cstdlib>
#include <sstream>
#include <vector>

namespace tkrtsp {

namespace {

// Pieces are trimmed and empty ones are kept, so "a; ;b" gives a, an empty string, and b.
std::vector<std::string> split(const std::string &s, char sep)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, sep)) {
        size_t b = part.find_first_not_of(" \t");
        size_t e = part.find_last_not_of(" \t");
        parts.push_back(b == std::string::npos ? "" : part.substr(b, e - b + 1));
    }
    return parts;
}

// "a" or "a-b" with 0 <= a, b <= max; b defaults to a + 1.
bool parseRange(const std::string &text, long max, long &a, long &b)
{
    char *end;
    a = strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || a < 0 || a > max)
        return false;
    // A single value implies the next one, so client_port=5000 means 5000-5001; "65535" fails
    // because 65536 exceeds max.
    if (*end == '\0') {
        b = a + 1;
        return b <= max;
    }
    if (*end != '-')
        return false;
    const char *second = end + 1;
    b = strtol(second, &end, 10);
    return end != second && *end == '\0' && b >= 0 && b <= max;
}

bool parseAlternative(const std::string &alt, TransportRequest &out)
{
    std::vector<std::string> params = split(alt, ';');
    if (params.empty())
        return false;
    const std::string &profile = params[0];
    TransportRequest t;
    if (profile == "RTP/AVP/TCP")
        t.tcp = true;
    else if (profile != "RTP/AVP" && profile != "RTP/AVP/UDP")
        return false;
    bool havePorts = false;
    for (size_t i = 1; i < params.size(); i++) {
        const std::string &p = params[i];
        long a, b;
        // An alternative naming multicast is rejected outright, and the next one is tried.
        if (p == "multicast")
            return false;
        if (p.compare(0, 12, "client_port=") == 0) {
            // Port 0 is refused at either end of the pair.
            if (!parseRange(p.substr(12), 65535, a, b) || a == 0 || b == 0)
                return false;
            t.clientRTPPort = (uint16_t)a;
            t.clientRTCPPort = (uint16_t)b;
            havePorts = true;
        } else if (p.compare(0, 12, "interleaved=") == 0) {
            if (!parseRange(p.substr(12), 255, a, b))
                return false;
            t.rtpChannel = (int)a;
            t.rtcpChannel = (int)b;
        }
    }
    // UDP needs client ports; TCP without interleaved= leaves both channels at -1.
    if (!t.tcp && !havePorts)
        return false;
    out = t;
    return true;
}

} // namespace

bool parseTransportHeader(const std::string &header, TransportRequest &out)
{
    for (const std::string &alt : split(header, ','))
        if (parseAlternative(alt, out))
            return true;
    return false;
}

} // namespace tkrtsp
