// SNTP packet building and reply checks. A reply moves the camera's clock only
// when it is a well-formed server answer to the request we sent.
#include "tov_sntp.h"

#include <cstring>

namespace {

// Writes v most significant byte first, the network byte order of NTP packet fields. get32 reads
// it back the same way.
void put32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

uint32_t get32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

} // namespace

tov_ntp_stamp tov_ntp_stamp_from(const struct timeval *tv)
{
    uint32_t us = (uint32_t)tv->tv_usec;
    // The fraction is microseconds scaled to 2^32 units per second, using the factor 4294 +
    // 1981/2048 ≈ 4294.967. At us = 999999 both products stay below 2^32, so the 32-bit multiplies
    // do not wrap.
    return {(uint32_t)tv->tv_sec + TOV_NTP_UNIX_OFFSET, us * 4294u + ((us * 1981u) >> 11)};
}

void tov_ntp_stamp_to(tov_ntp_stamp s, struct timeval *tv)
{
    tv->tv_sec = (time_t)(s.seconds - TOV_NTP_UNIX_OFFSET);
    // This is the inverse scaling: fraction/4096 minus a correction of 759/2^26 per unit. For
    // fraction 0x80000000 it gives 524288 - 759*32 = 500000 us. The result is then clamped to
    // 0..999999.
    long us = (long)(s.fraction >> 12) - 759L * (long)(((s.fraction >> 10) + 32768) >> 16);
    tv->tv_usec = (suseconds_t)(us < 0 ? 0 : us > 999999 ? 999999 : us);
}

void tov_ntp_build_request(uint8_t out[TOV_NTP_PACKET], const struct timeval *now)
{
    memset(out, 0, TOV_NTP_PACKET);
    out[0] = 0x1B; // leap 0, version 3, mode 3 (client)
    out[1] = 0;
    out[2] = 4;
    out[3] = 0xFA;
    put32(out + 4, 0x00010000);
    put32(out + 8, 0x00010000);
    tov_ntp_stamp t = tov_ntp_stamp_from(now);
    put32(out + 40, t.seconds);
    put32(out + 44, t.fraction);
}

tov_ntp_reject tov_ntp_check_reply(const uint8_t *reply, size_t len, const uint8_t request[TOV_NTP_PACKET],
                                   tov_ntp_stamp *transmit)
{
    if (len < TOV_NTP_PACKET)
        return TOV_NTP_SHORT;
    int leap = reply[0] >> 6, version = (reply[0] >> 3) & 7, mode = reply[0] & 7;
    if (leap == 3)
        return TOV_NTP_UNSYNCED;
    if (version != 3 && version != 4)
        return TOV_NTP_VERSION;
    if (mode != 4)
        return TOV_NTP_MODE;
    // Stratum 0 and anything above 15 are refused. Only 1..15 count as serving servers.
    if (reply[1] < 1 || reply[1] > 15)
        return TOV_NTP_STRATUM;
    // Reply bytes 24..31 must equal the transmit stamp our request carried at byte 40. An answer
    // to any other request fails here.
    if (memcmp(reply + 24, request + 40, 8) != 0)
        return TOV_NTP_ORIGINATE;
    tov_ntp_stamp t = {get32(reply + 40), get32(reply + 44)};
    if (t.seconds == 0 && t.fraction == 0)
        return TOV_NTP_NO_TRANSMIT;
    // transmit may be NULL. It is written only when every check has passed.
    if (transmit)
        *transmit = t;
    return TOV_NTP_OK;
}
