// RTCP of one RTP stream (RFC 3550 section 6): receiver reports from clients keep
// their sessions alive; sender reports (with SDES CNAME) every 5 s while the
// sink allows them; a BYE for each client whose stream is torn down.
#pragma once

#include "rtp_interface.h"
#include "medium.h"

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
    std::string buildSenderReport() const;
    std::string buildReportHead() const;

    RTPInterface fRTCPInterface;
    std::string fCNAME;
    RTPSink *fSink;
    std::map<uint32_t, Reporter> fReporters;
};

} // namespace tkrtsp
