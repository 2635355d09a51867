// Unpredictable 32-bit values for SSRCs, sequence and time-stamp bases and
// session ids.
#pragma once

#include <cstdint>

namespace tkrtsp {
uint32_t ourRandom32();
}
