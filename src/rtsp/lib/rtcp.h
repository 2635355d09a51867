// RTCP of one RTP stream (RFC 3550 section 6): receiver reports from clients keep
// their sessions alive; every 5 s each client that has had packets gets a sender
// report (with SDES CNAME) in its own SSRC, counts and time-stamp offset, pairing
// the camera's time of day (NTP) with the RTP time of the same instant, so a
// recorder can place the stream in time; a BYE for each client whose stream is
// torn down.
#pragma once

#include "medium.h"
#include "rtp_interface.h"

#include <map>
#include <string>

namespace tkrtsp {

class RTPSink;

class RTCPInstance : public Medium {
public:
    static RTCPInstance *createNew(UsageEnvironment &env, Groupsock *rtcpGS, unsigned totSessionBW,
                                   const unsigned char *cname, RTPSink *sink);
    RTPInterface &rtcpInterface() { return fRTCPInterface; }

    // Reports from this client (UDP source address, or the RTCP channel of its TCP
    // connection) call handler(clientData).
    void setSpecificRRHandler(uint32_t clientId, const struct sockaddr_in &fromAddr, TaskFunc *handler,
                              void *clientData);
    void setStreamSocketRRHandler(uint32_t clientId, TcpStreamSocket *socket, unsigned char channel,
                                  TaskFunc *handler, void *clientData);
    void unsetRRHandler(uint32_t clientId);
    // RR (or SR) + BYE to this client only.
    void sendBYE(uint32_t clientId);

protected:
    ~RTCPInstance() override;

private:
    RTCPInstance(UsageEnvironment &env, Groupsock *rtcpGS, const unsigned char *cname, RTPSink *sink);
    struct Reporter {
        RTCPInstance *self;
        uint32_t clientId;
        struct sockaddr_in addr;
        TcpStreamSocket *socket;
        unsigned char channel;
        TaskFunc *handler;
        void *clientData;
    };
    static void incomingReportHandler(void *clientData, int mask);
    static void tcpReportHandler(void *clientData, const unsigned char *data, unsigned size);
    static void senderReportTask(void *clientData);
    static bool isRTCP(const unsigned char *data, unsigned size);
    // SR (or an empty RR before any packet) of one client.
    std::string buildReportHead(const RtpClient &client) const;

    RTPInterface fRTCPInterface;
    std::string fCNAME;
    RTPSink *fSink;
    std::map<uint32_t, Reporter> fReporters;
};

} // namespace tkrtsp
