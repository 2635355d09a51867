/*
 * Splits an Annex B byte stream at its 00 00 01 start codes into NAL units, then groups those
 * units into access units or picks out the first parameter sets. Both annexb_access_units and
 * annexb_parameter_sets first call annexb_nal_units on the whole stream, then read each unit's
 * header with nalUnitType, isVCL and parameterSetKind for the codec number. The helpers here treat
 * any number other than 264 as H.265.
 */
#include "annexb.h"

#include "h264or5_nal.h"

using tkrtsp::isVCL;
using tkrtsp::nalUnitType;

std::vector<std::string> annexb_nal_units(const std::string &s)
{
    std::vector<std::string> nals;
    size_t start = std::string::npos;
    size_t i = 0;
    // The scan needs three bytes at a time, so input shorter than a start code yields no units.
    // Bytes before the first start code are skipped, because start stays npos until a start code
    // is found.
    while (i + 3 <= s.size()) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            if (start != std::string::npos) {
                size_t end = i;
                // Zeros before the next start code are trailing zeros or the first byte of a
                // four-byte start code, so they are trimmed. A unit made only of zeros ends up
                // empty and is still pushed.
                while (end > start && s[end - 1] == 0)
                    end--;
                nals.push_back(s.substr(start, end - start));
            }
            i += 3;
            start = i;
            continue;
        }
        i++;
    }
    // The last unit runs to the end of the stream without trimming. A start code at the very end
    // adds no empty unit.
    if (start != std::string::npos && start < s.size())
        nals.push_back(s.substr(start));
    return nals;
}

namespace {

// A coded slice that starts a new picture (first macroblock / first segment).
bool startsPicture(int h, const std::string &nal)
{
    size_t hdr = h == 264 ? 1 : 2;
    // The first bit after the header is the lead bit of first_mb_in_slice (H.264) or
    // first_slice_segment_in_pic_flag (H.265). It is set only when the slice opens its picture.
    return nal.size() > hdr && ((unsigned char)nal[hdr] & 0x80);
}

// Non-VCL units that come before the picture they belong to.
bool isPrefixUnit(int h, unsigned type)
{
    if (h == 264)
        return (type >= 6 && type <= 9) || (type >= 14 && type <= 18);
    return (type >= 32 && type <= 35) || type == 39 || (type >= 41 && type <= 44);
}

bool isKeyPicture(int h, unsigned type)
{
    return h == 264 ? type == 5 : (type >= 16 && type <= 21);
}

} // namespace

std::vector<AccessUnit> annexb_access_units(const std::string &stream, int h)
{
    std::vector<AccessUnit> aus;
    AccessUnit cur;
    bool curHasVCL = false;
    for (const std::string &nal : annexb_nal_units(stream)) {
        if (nal.size() < (h == 264 ? 1u : 2u))
            continue;
        unsigned type = nalUnitType(h, (const unsigned char *)nal.data());
        bool vcl = isVCL(h, type);
        // A boundary comes only after a slice. It is either a slice that opens a new picture, or a
        // prefix unit that follows slices. Example: SPS PPS IDR-slice slice(first bit set) gives
        // {SPS,PPS,IDR} and {slice}.
        bool boundary = curHasVCL && (vcl ? startsPicture(h, nal) : isPrefixUnit(h, type));
        if (boundary) {
            aus.push_back(cur);
            cur = AccessUnit();
            curHasVCL = false;
        }
        cur.nals.push_back(nal);
        if (vcl) {
            curHasVCL = true;
            // key stays set once any slice in the unit is an IDR (type 5) or IRAP (types 16 to
            // 21).
            cur.key = cur.key || isKeyPicture(h, type);
        }
    }
    // Trailing non-VCL units with no slice after them still form a last access unit, and its key
    // is false.
    if (!cur.nals.empty())
        aus.push_back(cur);
    return aus;
}

void annexb_parameter_sets(const std::string &stream, int h, std::string &vps, std::string &sps, std::string &pps)
{
    vps.clear();
    sps.clear();
    pps.clear();
    for (const std::string &nal : annexb_nal_units(stream)) {
        // Units under two bytes are skipped for both codecs. Only the first unit of each kind is
        // kept.
        if (nal.size() < 2)
            continue;
        switch (tkrtsp::parameterSetKind(h, nalUnitType(h, (const unsigned char *)nal.data()))) {
        case tkrtsp::PS_VPS: if (vps.empty()) vps = nal; break;
        case tkrtsp::PS_SPS: if (sps.empty()) sps = nal; break;
        case tkrtsp::PS_PPS: if (pps.empty()) pps = nal; break;
        case tkrtsp::PS_NONE: break;
        }
    }
}
