// The Hello announcement: one SOAP 1.2 envelope multicast to 239.255.255.250:3702.
// It is written by hand (not through gSOAP) so it can go out before the
// discovery thread runs; every outside text in it is XML-escaped.
#include "tk_onvif_internal.h"

#include "tk_log.h"
#include "tk_onvif_sock.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The envelope must be shorter than this, so it holds at most 2047 characters including its final
// CR LF.
const size_t kHelloMax = 2048;

const char kHelloHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<SOAP-ENV:Envelope"
    " xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\""
    " xmlns:SOAP-ENC=\"http://www.w3.org/2003/05/soap-encoding\""
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
    " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
    " xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\""
    " xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\""
    " xmlns:d3=\"http://www.onvif.org/ver10/network/wsdl/RemoteDiscoveryBinding\""
    " xmlns:d4=\"http://www.onvif.org/ver10/network/wsdl/DiscoveryLookupBinding\""
    " xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\">";

} // namespace

std::string tk_onvif_hello_text(const std::string &endpoint, const std::string &scopes, const std::string &xaddrs,
                                const std::string &message_id)
{
    // The message ID, endpoint, scopes and XAddrs are escaped. The namespace head and the fixed
    // elements go in as they stand.
    std::string t = kHelloHead;
    t += "<SOAP-ENV:Header><wsa:MessageID>" + tk_onvif_xml_escape(message_id) +
         "</wsa:MessageID><wsa:To SOAP-ENV:mustUnderstand=\"true\">urn:schemas-xmlsoap-org:ws:2005:04:discovery"
         "</wsa:To><wsa:Action SOAP-ENV:mustUnderstand=\"true\">"
         "http://schemas.xmlsoap.org/ws/2005/04/discovery/Hello</wsa:Action></SOAP-ENV:Header>";
    t += "<SOAP-ENV:Body><d:Hello><wsa:EndpointReference><wsa:Address>" + tk_onvif_xml_escape(endpoint) +
         "</wsa:Address></wsa:EndpointReference><d:Types>dn:NetworkVideoTransmitter</d:Types><d:Scopes>" +
         tk_onvif_xml_escape(scopes) + "</d:Scopes><d:XAddrs>" + tk_onvif_xml_escape(xaddrs) +
         " </d:XAddrs><d:MetadataVersion>" + std::to_string(TK_ONVIF_METADATA_VERSION) +
         "</d:MetadataVersion></d:Hello></SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n";
    // An envelope that is too long gives an empty string rather than a truncated one, and
    // scope_hello then sends nothing.
    return t.size() < kHelloMax ? t : std::string();
}

int scope_hello(void)
{
    tk_onvif_discovery_cfg cfg;
    // The read's result is not checked. On failure cfg is zeroed, so only the hardware and
    // streaming scopes are announced.
    tk_onvif_discovery_cfg_read(&cfg);
    std::string text = tk_onvif_hello_text(tk_onvif_endpoint(), tk_onvif_scope_list(&cfg), tk_onvif_xaddrs(),
                                           tk_onvif_new_message_id());
    // These lines are logged before the empty check, so a Hello that did not fit shows a length of
    // 0.
    tk_log_info("..hello...usDataLen=%zu......\n", text.size());
    tk_log_info("..hello...acBuffer=%s......\n", text.c_str());
    if (text.empty())
        return -1;
    // This is a plain UDP socket with no multicast options set. The group address is only used as
    // the destination.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        tk_log_error("!!!!!!!!!!!!!!!!!! TEST  {%s_%d}\n", "scope_hello", __LINE__);
        return -1;
    }
    struct sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(TK_ONVIF_DISCOVERY_PORT);
    inet_pton(AF_INET, "239.255.255.250", &to.sin_addr);
    // The datagram is sent only when the socket reports writable. The function returns 0 after
    // closing the socket either way, so a skipped or failed send shows only in the log.
    if (tk_sock_writable(fd)) {
        ssize_t r = sendto(fd, text.data(), text.size(), 0, reinterpret_cast<struct sockaddr *>(&to), sizeof to);
        tk_log_info("..hello...ret=%zd......\n", r);
    }
    close(fd);
    return 0;
}
