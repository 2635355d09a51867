// The Transport header of SETUP (RFC 2326 section 12.39): the client lists one or
// more transports, separated by commas, in the order it prefers them.
#pragma once

#include <cstdint>
#include <string>

namespace tkrtsp {

struct TransportRequest {
    bool tcp = false;
    uint16_t clientRTPPort = 0, clientRTCPPort = 0; // UDP
    int rtpChannel = -1, rtcpChannel = -1;          // TCP; -1 when the client left it to us
};

// Picks the first alternative we serve: unicast RTP/AVP over UDP with client
// ports, or RTP/AVP/TCP. false when there is none (multicast only, no ports, ...).
bool parseTransportHeader(const std::string &header, TransportRequest &out);

} // namespace tkrtsp
