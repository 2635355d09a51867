// The video's fmtp line (RFC 6184 section 8.1 for H.264, RFC 7798 section 7.1 for
// H.265) from the parameter sets the source has seen, put in place of the
// library's own line.
#include "tk_rtsp_subsession.h"

#include "base64.h"
#include "h264or5_nal.h"
#include "tk_log.h"

#include <cstdio>

namespace {

std::string removeEmulation(const std::string &nal)
{
    return tkrtsp::removeEmulationPrevention((const unsigned char *)nal.data(), (unsigned)nal.size());
}

// "" when the sets cannot describe the stream.
std::string fmtp_line(int pt, int codec, const std::string &vps, const std::string &sps, const std::string &pps)
{
    char line[2048];
    if (codec == 264) {
        std::string clean = removeEmulation(sps);
        // profile-level-id is bytes 1..3 of the unescaped SPS, after its header: 64 00 1F gives
        // 64001F. The sprop values encode the sets as stored, with emulation bytes.
        if (clean.size() <= 3)
            return "";
        const unsigned char *s = (const unsigned char *)clean.data();
        snprintf(line, sizeof line, "a=fmtp:%d packetization-mode=1;profile-level-id=%06X;sprop-parameter-sets=%s,%s\r\n",
                 pt, (unsigned)((s[1] << 16) | (s[2] << 8) | s[3]), tkrtsp::base64Encode(sps).c_str(),
                 tkrtsp::base64Encode(pps).c_str());
        return line;
    }
    std::string clean = removeEmulation(vps);
    // The VPS fields sit at fixed offsets. Byte 6 holds the profile space, tier and profile id,
    // bytes 11..16 the constraint flags and byte 17 the level, so fewer than 18 bytes cannot
    // supply them.
    if (clean.size() < 18)
        return "";
    const unsigned char *v = (const unsigned char *)clean.data();
    snprintf(line, sizeof line,
             "a=fmtp:%d profile-space=%u;profile-id=%u;tier-flag=%u;level-id=%u;"
             "interop-constraints=%02X%02X%02X%02X%02X%02X;sprop-vps=%s;sprop-sps=%s;sprop-pps=%s\r\n",
             pt, (unsigned)(v[6] >> 6), (unsigned)(v[6] & 0x1F), (unsigned)((v[6] >> 5) & 1), (unsigned)v[17], v[11],
             v[12], v[13], v[14], v[15], v[16], tkrtsp::base64Encode(vps).c_str(), tkrtsp::base64Encode(sps).c_str(),
             tkrtsp::base64Encode(pps).c_str());
    return line;
}

} // namespace

std::string tk_rtsp_video_sdp_lines(const std::string &libraryLines, int codec, const std::string &vps,
                                    const std::string &sps, const std::string &pps, const char *trackId)
{
    if (sps.empty() || pps.empty()) {
        tk_log_debug("spsSize=0 old sdpLines sdp=%s\n", libraryLines.c_str());
        return libraryLines;
    }
    int pt = 96;
    // The payload type comes from the library's m=video line so the new line names the same one;
    // 96 stays when that line is missing or does not parse.
    size_t m = libraryLines.find("m=video ");
    if (m != std::string::npos)
        sscanf(libraryLines.c_str() + m, "m=video %*d RTP/AVP %d", &pt);
    std::string fmtp = fmtp_line(pt, codec, vps, sps, pps);
    if (fmtp.empty()) {
        tk_log_debug("old sdpLines sdp=%s\n", libraryLines.c_str());
        return libraryLines;
    }
    tk_log_debug("fFmtpSDPLine=%s\n", fmtp.c_str());
    size_t at = libraryLines.find("a=fmtp:");
    if (at == std::string::npos) {
        tk_log_debug("can not find  a=fmtp:\n");
        return libraryLines;
    }
    // Everything from the library's a=fmtp: line to the end is replaced. Only the rebuilt
    // a=control line follows the new fmtp line.
    return libraryLines.substr(0, at) + fmtp + "a=control:" + trackId + "\r\n";
}
