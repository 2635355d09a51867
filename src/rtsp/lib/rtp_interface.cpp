#include "rtp_interface.h"

#include "tcp_stream_socket.h"

#include <algorithm>
#include <sys/socket.h>

namespace tkrtsp {

void RTPInterface::addDestination(uint32_t clientId, const struct sockaddr_in &addr)
{
    removeClient(clientId);
    fDests.push_back(Dest{clientId, nullptr, 0, addr});
}

void RTPInterface::addStreamSocket(uint32_t clientId, TcpStreamSocket *socket, unsigned char channel)
{
    removeClient(clientId);
    fDests.push_back(Dest{clientId, socket, channel, {}});
}

void RTPInterface::removeClient(uint32_t clientId)
{
    fDests.erase(std::remove_if(fDests.begin(), fDests.end(), [&](const Dest &d) { return d.clientId == clientId; }),
                 fDests.end());
}

bool RTPInterface::sendTo(const Dest &d, const unsigned char *packet, unsigned size)
{
    if (d.socket) {
        // A connection given up is no longer used by any stream; the send that
        // failed has reported it.
        if (d.socket->failed())
            return true;
        return d.socket->sendInterleaved(d.channel, packet, size);
    }
    if (!fGS || fGS->socketNum() < 0)
        return true;
    ssize_t n = sendto(fGS->socketNum(), packet, size, MSG_DONTWAIT | MSG_NOSIGNAL, (const struct sockaddr *)&d.addr,
                       sizeof d.addr);
    if (n != (ssize_t)size)
        fLostDatagrams++;
    return true;
}

bool RTPInterface::sendPacket(const unsigned char *packet, unsigned size)
{
    bool ok = true;
    for (const Dest &d : fDests)
        ok = sendTo(d, packet, size) && ok;
    return ok;
}

bool RTPInterface::sendPacketTo(uint32_t clientId, const unsigned char *packet, unsigned size)
{
    for (const Dest &d : fDests)
        if (d.clientId == clientId)
            return sendTo(d, packet, size);
    return true;
}

void RTPInterface::sendExtraOverTCP(const char *text, int length)
{
    for (const Dest &d : fDests)
        if (d.socket && !d.socket->failed())
            d.socket->sendInterleaved(TcpStreamSocket::kExtraChannel, (const unsigned char *)text, (unsigned)length);
}

} // namespace tkrtsp
