/*
 * Sends RTCP sender reports, SDES and BYE packets for each client of one RTP sink, and routes
 * incoming reports to per-client handlers. Each report goes through fRTCPInterface in that
 * client's SSRC, with counters from the sink. A self-rescheduling task repeats them every
 * kReportIntervalUs. Incoming packets arrive on the UDP RTCP socket, matched by source address and
 * port, or on a TCP connection's interleaved channel, matched by the Reporter registered there.
 * Either way, a packet that passes isRTCP calls the client's handler.
 */
#include "rtcp.h"

#include "rtp_sink.h"
#include "tcp_stream_socket.h"
#include "tk_live_clock.h"
#include "tk_wallclock.h"

#include <sys/socket.h>

namespace tkrtsp {

namespace {

const int64_t kReportIntervalUs = 5000000;
const uint32_t kNtpEpochOffset = 2208988800u; // 1900 to 1970

// Big-endian, as every RTCP field is.
void put32(std::string &out, uint32_t v)
{
    out.push_back((char)(v >> 24));
    out.push_back((char)(v >> 16));
    out.push_back((char)(v >> 8));
    out.push_back((char)v);
}

// Common header: version 2, count, packet type, length in 32-bit words minus one.
void putHeader(std::string &out, unsigned count, unsigned type, unsigned words)
{
    // The count goes into the low 5 bits of the first byte, so it must stay below 32.
    out.push_back((char)(0x80 | count));
    out.push_back((char)type);
    out.push_back((char)(words >> 8));
    out.push_back((char)words);
}

} // namespace

RTCPInstance *RTCPInstance::createNew(UsageEnvironment &env, Groupsock *rtcpGS, unsigned totSessionBW,
                                      const unsigned char *cname, RTPSink *sink)
{
    return new RTCPInstance(env, rtcpGS, cname, sink);
}

RTCPInstance::RTCPInstance(UsageEnvironment &env, Groupsock *rtcpGS, const unsigned char *cname, RTPSink *sink)
    : Medium(env), fRTCPInterface(rtcpGS), fCNAME(cname ? (const char *)cname : "tkrtsp"), fSink(sink)
{
    // The SDES item length is one byte, so the CNAME is cut to 255 bytes.
    if (fCNAME.size() > 255)
        fCNAME.resize(255);
    // Placeholder Groupsocks with descriptor -1 get no read handler.
    if (rtcpGS && rtcpGS->socketNum() >= 0)
        env.taskScheduler().turnOnBackgroundReadHandling(rtcpGS->socketNum(), incomingReportHandler, this);
    // The token is kept in nextTask so that Medium's destructor unschedules it.
    nextTask() = env.taskScheduler().scheduleDelayedTask(kReportIntervalUs, senderReportTask, this);
}

RTCPInstance::~RTCPInstance()
{
    // Each unset also clears any TCP channel handler, so no connection keeps a pointer into this
    // object.
    while (!fReporters.empty())
        unsetRRHandler(fReporters.begin()->first);
    Groupsock *gs = fRTCPInterface.gs();
    if (gs && gs->socketNum() >= 0)
        envir().taskScheduler().disableBackgroundHandling(gs->socketNum());
}

void RTCPInstance::setSpecificRRHandler(uint32_t clientId, const struct sockaddr_in &fromAddr, TaskFunc *handler,
                                        void *clientData)
{
    // The earlier handler is cleared first so that no TCP channel is left pointing at an erased
    // Reporter.
    unsetRRHandler(clientId);
    fReporters[clientId] = Reporter{this, clientId, fromAddr, nullptr, 0, handler, clientData};
}

void RTCPInstance::setStreamSocketRRHandler(uint32_t clientId, TcpStreamSocket *socket, unsigned char channel,
                                            TaskFunc *handler, void *clientData)
{
    unsetRRHandler(clientId);
    // The socket is given the address of the map entry. std::map entries keep their address until
    // erased, and unsetRRHandler clears the handler before erasing.
    Reporter &r = fReporters[clientId];
    r = Reporter{this, clientId, {}, socket, channel, handler, clientData};
    socket->setChannelHandler(channel, tcpReportHandler, &r);
}

void RTCPInstance::unsetRRHandler(uint32_t clientId)
{
    auto it = fReporters.find(clientId);
    if (it == fReporters.end())
        return;
    if (it->second.socket)
        it->second.socket->clearChannelHandler(it->second.channel, &it->second);
    fReporters.erase(it);
}

bool RTCPInstance::isRTCP(const unsigned char *data, unsigned size)
{
    // The top two bits must hold version 2 and the type must be 200 to 204 (SR, RR, SDES, BYE,
    // APP); for example, 0x81 0xC9 is a receiver report.
    return size >= 4 && (data[0] & 0xC0) == 0x80 && data[1] >= 200 && data[1] <= 204;
}

void RTCPInstance::incomingReportHandler(void *clientData, int mask)
{
    auto *self = static_cast<RTCPInstance *>(clientData);
    unsigned char buf[1500];
    // At most 16 datagrams are read per wake-up; any left over wait for the next readiness event.
    for (int i = 0; i < 16; i++) {
        struct sockaddr_in from = {};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(self->fRTCPInterface.gs()->socketNum(), buf, sizeof buf, MSG_DONTWAIT,
                             (struct sockaddr *)&from, &len);
        // Nothing more to read, or an error, ends this round.
        if (n < 0)
            return;
        if (!isRTCP(buf, (unsigned)n))
            continue;
        for (auto &entry : self->fReporters) {
            const Reporter &r = entry.second;
            // Only UDP reporters are matched, by address and port, and only the first match is
            // called.
            if (!r.socket && r.addr.sin_addr.s_addr == from.sin_addr.s_addr && r.addr.sin_port == from.sin_port) {
                r.handler(r.clientData);
                break;
            }
        }
    }
}

void RTCPInstance::tcpReportHandler(void *clientData, const unsigned char *data, unsigned size)
{
    auto *r = static_cast<Reporter *>(clientData);
    if (isRTCP(data, size))
        r->handler(r->clientData);
}

std::string RTCPInstance::buildReportHead(const RtpClient &client) const
{
    std::string out;
    // With reports disabled or before any packet, the result is an 8-byte receiver report with no
    // report blocks.
    if (!fSink->enableRTCPReports() || client.packetCount == 0) {
        putHeader(out, 0, 201, 1); // empty receiver report
        put32(out, client.ssrc);
        return out;
    }
    // The same instant on both clocks: the time of day for the NTP stamp, the
    // library's clock (which the RTP time stamps follow) for the RTP time.
    uint32_t rtpNow = fSink->timestampNow() + client.timestampOffset;
    struct timeval wall;
    tk_wallclock_now(&wall);
    // Length 6 words: a 28-byte SR with no report blocks.
    putHeader(out, 0, 200, 6);
    put32(out, client.ssrc);
    put32(out, (uint32_t)wall.tv_sec + kNtpEpochOffset);
    // Microseconds scaled to a 32-bit fraction: 500000 µs gives 0x80000000.
    put32(out, (uint32_t)(((uint64_t)wall.tv_usec << 32) / 1000000));
    put32(out, rtpNow);
    put32(out, client.packetCount);
    put32(out, client.octetCount);

    // SDES with the CNAME item, padded to a 32-bit boundary.
    std::string item;
    item.push_back(1);
    item.push_back((char)fCNAME.size());
    item += fCNAME;
    // A zero byte ends the item list, then zeros pad to 4 bytes. The CNAME "tkrtsp" makes 1+1+6+1
    // = 9 bytes, padded to 12, so the SDES length is 4 words.
    item.push_back(0);
    while (item.size() % 4)
        item.push_back(0);
    putHeader(out, 1, 202, (unsigned)(1 + item.size() / 4));
    put32(out, client.ssrc);
    out += item;
    return out;
}

void RTCPInstance::senderReportTask(void *clientData)
{
    auto *self = static_cast<RTCPInstance *>(clientData);
    for (uint32_t id : self->fRTCPInterface.clientIds()) {
        const RtpClient *c = self->fSink->client(id);
        // Clients that have had no packets get no sender report from this task.
        if (!c || !self->fSink->enableRTCPReports() || c->packetCount == 0)
            continue;
        std::string sr = self->buildReportHead(*c);
        self->fRTCPInterface.sendPacketTo(id, (const unsigned char *)sr.data(), (unsigned)sr.size());
    }
    // Rescheduled each round; the token goes to nextTask so that destruction cancels it.
    self->nextTask() = self->envir().taskScheduler().scheduleDelayedTask(kReportIntervalUs, senderReportTask, self);
}

void RTCPInstance::sendBYE(uint32_t clientId)
{
    const RtpClient *c = fSink->client(clientId);
    if (!c)
        return;
    // The BYE is appended to a report in one compound packet, because an RTCP compound packet
    // starts with an SR or RR.
    std::string packet = buildReportHead(*c);
    putHeader(packet, 1, 203, 1);
    put32(packet, c->ssrc);
    fRTCPInterface.sendPacketTo(clientId, (const unsigned char *)packet.data(), (unsigned)packet.size());
}

} // namespace tkrtsp
