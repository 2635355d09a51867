/*
 * Builds the H.264/H.265 RTP sinks. The factories load parameter sets from raw bytes or base64
 * text. continuePlaying puts a fragmenter between the input source and the packetizer, and each
 * packet gets its marker, picture-start flag and timestamp in doSpecialFrameHandling. The stored
 * parameter sets feed the fmtp line that auxSDPLine returns. stopPlaying closes the fragmenter but
 * leaves the source it wraps open.
 */
#include "h264or5_rtp_sink.h"

#include "base64.h"
#include "h264or5_fragmenter.h"
#include "h264or5_nal.h"

#include <cstdio>

namespace tkrtsp {

// Timestamps run at 90000 Hz. fSinkBufferSize is read from the base once it is built, and it
// limits the whole units the fragmenter takes in.
H264or5VideoRTPSink::H264or5VideoRTPSink(int hNumber, UsageEnvironment &env, Groupsock *rtpGS,
                                         unsigned char rtpPayloadType, unsigned bufferSize, bool extensionFlag)
    : VideoRTPSink(env, rtpGS, rtpPayloadType, 90000, hNumber == 264 ? "H264" : "H265", bufferSize),
      fHNumber(hNumber), fExtensionFlag(extensionFlag), fSinkBufferSize(this->bufferSize())
{
}

// Closes any fragmenter still in place, without closing the input source it wraps.
H264or5VideoRTPSink::~H264or5VideoRTPSink()
{
    H264or5VideoRTPSink::stopPlaying();
}

void H264or5VideoRTPSink::setParameterSets(const std::string &vps, const std::string &sps, const std::string &pps)
{
    fVPS = vps;
    fSPS = sps;
    fPPS = pps;
}

// Example: with ourMaxPacketSize() at 1456 and no extension, each payload holds at most 1456 - 12
// - 0 = 1444 bytes.
bool H264or5VideoRTPSink::continuePlaying()
{
    // Units up to the sink's buffer size come in; payloads leave room for the RTP
    // header and the special header.
    fOurFragmenter = new H264or5Fragmenter(fHNumber, envir(), fSource, fSinkBufferSize,
                                           ourMaxPacketSize() - 12 - specialHeaderSize());
    // The base now pulls packet-sized pieces from the fragmenter, which reads from the source it
    // replaced.
    fSource = fOurFragmenter;
    return MultiFramedRTPSink::continuePlaying();
}

void H264or5VideoRTPSink::stopPlaying()
{
    MultiFramedRTPSink::stopPlaying();
    if (fOurFragmenter) {
        // The framer belongs to whoever started us.
        fOurFragmenter->detachInputSource();
        Medium::close(fOurFragmenter);
        // Nulling the pointer keeps the destructor's second stopPlaying from closing the
        // fragmenter again.
        fOurFragmenter = nullptr;
    }
}

void H264or5VideoRTPSink::doSpecialFrameHandling(unsigned fragmentationOffset, unsigned char *frameStart,
                                                 unsigned numBytesInFrame, struct timeval framePresentationTime,
                                                 unsigned numRemainingBytes)
{
    // The marker goes only on the packet that ends a unit the fragmenter flags as the picture end,
    // so middle FU pieces and slices that do not end a picture never carry it.
    if (fOurFragmenter && fOurFragmenter->lastFragmentCompletedNALUnit() && fOurFragmenter->pictureEndMarker())
        setMarkerBit();
    // Only a packet that starts a unit is checked. The length test makes sure the FU header byte
    // that payloadNALType may read is present (byte 1 for H.264, byte 2 for H.265).
    if (fragmentationOffset == 0 && numBytesInFrame > nalHeaderSize(fHNumber) &&
        isRandomAccess(fHNumber, payloadNALType(frameStart)))
        markStartPicture();
    // Every packet carries its frame's presentation time as the RTP timestamp and, when the
    // extension is on, in the extension too.
    setTimestamp(framePresentationTime);
    if (fExtensionFlag)
        setPtsExtension(framePresentationTime);
}

// Example: an H.264 payload starting 0x7C 0x85 is FU-A (0x7C & 0x1F = 28), so the type comes from
// 0x85 & 0x1F = 5, an IDR slice.
unsigned H264or5VideoRTPSink::payloadNALType(const unsigned char *payload) const
{
    unsigned type = nalUnitType(fHNumber, payload);
    if (fHNumber == 264)
        return type == 28 ? (payload[1] & 0x1F) : type;
    return type == 49 ? (payload[2] & 0x3F) : type;
}

const char *H264or5VideoRTPSink::auxSDPLine()
{
    // snprintf cuts any line longer than this buffer.
    char line[1500];
    int pt = rtpPayloadType();
    if (fHNumber == 264) {
        // Escape bytes are removed first so that bytes 1-3 read here are the real SPS bytes; the
        // base64 text still carries the SPS as received. Example: bytes 0x64 0x00 0x28 give
        // profile-level-id=640028.
        std::string sps = removeEmulationPrevention((const unsigned char *)fSPS.data(), (unsigned)fSPS.size());
        if (sps.size() >= 4 && !fPPS.empty()) {
            unsigned profileLevelId =
                ((unsigned char)sps[1] << 16) | ((unsigned char)sps[2] << 8) | (unsigned char)sps[3];
            snprintf(line, sizeof line,
                     "a=fmtp:%d packetization-mode=1;profile-level-id=%06X;sprop-parameter-sets=%s,%s\r\n", pt,
                     profileLevelId, base64Encode(fSPS).c_str(), base64Encode(fPPS).c_str());
        } else {
            // Without parameter sets the receiver takes them from the stream.
            snprintf(line, sizeof line, "a=fmtp:%d packetization-mode=1\r\n", pt);
        }
    } else {
        std::string vps = removeEmulationPrevention((const unsigned char *)fVPS.data(), (unsigned)fVPS.size());
        // Unlike H.264, H.265 gets no fmtp line at all unless it has a VPS of at least 18
        // unescaped bytes (v[17] is read) and both an SPS and a PPS.
        if (vps.size() < 18 || fSPS.empty() || fPPS.empty())
            return nullptr;
        const unsigned char *v = (const unsigned char *)vps.data();
        snprintf(line, sizeof line,
                 "a=fmtp:%d profile-space=%u;profile-id=%u;tier-flag=%u;level-id=%u;"
                 "interop-constraints=%02X%02X%02X%02X%02X%02X;sprop-vps=%s;sprop-sps=%s;sprop-pps=%s\r\n",
                 pt, v[6] >> 6, v[6] & 0x1F, (v[6] >> 5) & 1, v[17], v[11], v[12], v[13], v[14], v[15], v[16],
                 base64Encode(fVPS).c_str(), base64Encode(fSPS).c_str(), base64Encode(fPPS).c_str());
    }
    // The line is kept in a member so the returned pointer stays valid until the next call.
    fFmtpSDPLine = line;
    return fFmtpSDPLine.c_str();
}

namespace {

// A null pointer or a zero size gives an empty string, which auxSDPLine treats as unknown.
std::string bytes(const unsigned char *data, unsigned size)
{
    return data && size ? std::string((const char *)data, size) : std::string();
}

// Missing or undecodable text gives an empty parameter set rather than a partial one.
std::string decoded(const char *base64)
{
    std::string out;
    if (!base64 || !base64Decode(base64, out))
        out.clear();
    return out;
}

} // namespace

H264VideoRTPSink *H264VideoRTPSink::createNew(UsageEnvironment &env, Groupsock *rtpGS,
                                              unsigned char rtpPayloadFormat, unsigned bufferSize,
                                              bool extensionFlag, const unsigned char *sps, unsigned spsSize,
                                              const unsigned char *pps, unsigned ppsSize)
{
    auto *sink = new H264VideoRTPSink(264, env, rtpGS, rtpPayloadFormat, bufferSize, extensionFlag);
    // H.264 has no VPS, so it stays empty.
    sink->setParameterSets("", bytes(sps, spsSize), bytes(pps, ppsSize));
    return sink;
}

H264VideoRTPSink *H264VideoRTPSink::createNew(UsageEnvironment &env, Groupsock *rtpGS,
                                              unsigned char rtpPayloadFormat, unsigned bufferSize,
                                              bool extensionFlag, const char *sPropParameterSetsStr)
{
    auto *sink = new H264VideoRTPSink(264, env, rtpGS, rtpPayloadFormat, bufferSize, extensionFlag);
    std::string text = sPropParameterSetsStr ? sPropParameterSetsStr : "";
    // Text before the first comma is the SPS and everything after it the PPS. With no comma,
    // substr takes the whole text as the SPS and the PPS stays empty.
    size_t comma = text.find(',');
    sink->setParameterSets("", decoded(text.substr(0, comma).c_str()),
                           comma == std::string::npos ? "" : decoded(text.substr(comma + 1).c_str()));
    return sink;
}

H265VideoRTPSink *H265VideoRTPSink::createNew(UsageEnvironment &env, Groupsock *rtpGS,
                                              unsigned char rtpPayloadFormat, unsigned bufferSize,
                                              bool extensionFlag, const unsigned char *vps, unsigned vpsSize,
                                              const unsigned char *sps, unsigned spsSize, const unsigned char *pps,
                                              unsigned ppsSize)
{
    auto *sink = new H265VideoRTPSink(265, env, rtpGS, rtpPayloadFormat, bufferSize, extensionFlag);
    sink->setParameterSets(bytes(vps, vpsSize), bytes(sps, spsSize), bytes(pps, ppsSize));
    return sink;
}

H265VideoRTPSink *H265VideoRTPSink::createNew(UsageEnvironment &env, Groupsock *rtpGS,
                                              unsigned char rtpPayloadFormat, unsigned bufferSize,
                                              bool extensionFlag, const char *sPropVPSStr, const char *sPropSPSStr,
                                              const char *sPropPPSStr)
{
    auto *sink = new H265VideoRTPSink(265, env, rtpGS, rtpPayloadFormat, bufferSize, extensionFlag);
    // Each set is decoded on its own, so one bad string leaves only that set empty.
    sink->setParameterSets(decoded(sPropVPSStr), decoded(sPropSPSStr), decoded(sPropPPSStr));
    return sink;
}

} // namespace tkrtsp
