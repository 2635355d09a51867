/*
 * Returns 32 random bits from getrandom without blocking, else from std::random_device.
 */
#include "our_random.h"

#include <sys/random.h>
#include <random>

namespace tkrtsp {

uint32_t ourRandom32()
{
    uint32_t v;
    if (getrandom(&v, sizeof v, GRND_NONBLOCK) == (ssize_t)sizeof v)
        return v;
    static std::random_device rd;
    return rd();
}

} // namespace tkrtsp
