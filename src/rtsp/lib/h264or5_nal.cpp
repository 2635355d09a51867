/*
 * Copies a NAL unit, dropping each 3 that follows two or more zero bytes: 00 00 03 01 becomes 00
 * 00 01.
 */
#include "h264or5_nal.h"

namespace tkrtsp {

std::string removeEmulationPrevention(const unsigned char *data, unsigned size)
{
    std::string out;
    out.reserve(size);
    unsigned zeros = 0;
    for (unsigned i = 0; i < size; i++) {
        if (zeros >= 2 && data[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = data[i] == 0 ? zeros + 1 : 0;
        out.push_back((char)data[i]);
    }
    return out;
}

} // namespace tkrtsp
