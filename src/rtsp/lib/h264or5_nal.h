// NAL unit facts shared by the framers and the sinks (H.264 when hNumber is 264,
// H.265 when it is 265).
#pragma once

#include <cstdint>
#include <string>

namespace tkrtsp {

inline unsigned nalUnitType(int hNumber, const unsigned char *nal)
{
    return hNumber == 264 ? (nal[0] & 0x1F) : ((nal[0] >> 1) & 0x3F);
}

inline unsigned nalHeaderSize(int hNumber)
{
    return hNumber == 264 ? 1 : 2;
}

// Coded slices (the picture data itself).
inline bool isVCL(int hNumber, unsigned nalType)
{
    return hNumber == 264 ? (nalType >= 1 && nalType <= 5) : (nalType <= 31);
}

// Slices of a picture a decoder can start at (H.264 IDR, H.265 IRAP).
inline bool isRandomAccess(int hNumber, unsigned nalType)
{
    return hNumber == 264 ? nalType == 5 : (nalType >= 16 && nalType <= 23);
}

enum ParameterSetKind { PS_NONE = -1, PS_VPS = 0, PS_SPS = 1, PS_PPS = 2 };

inline ParameterSetKind parameterSetKind(int hNumber, unsigned nalType)
{
    if (hNumber == 264)
        return nalType == 7 ? PS_SPS : nalType == 8 ? PS_PPS : PS_NONE;
    return nalType == 32 ? PS_VPS : nalType == 33 ? PS_SPS : nalType == 34 ? PS_PPS : PS_NONE;
}

// The unit with its emulation-prevention bytes (00 00 03) removed.
std::string removeEmulationPrevention(const unsigned char *data, unsigned size);

} // namespace tkrtsp
