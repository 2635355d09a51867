// SNTP packets (NTP version 3 requests, RFC 4330 client checks of replies).
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/time.h>

#define TOV_NTP_PACKET 48
#define TOV_NTP_UNIX_OFFSET 2208988800u

struct tov_ntp_stamp {
    uint32_t seconds;  // since 1900
    uint32_t fraction; // 2^-32 s
};

tov_ntp_stamp tov_ntp_stamp_from(const struct timeval *tv);
void tov_ntp_stamp_to(tov_ntp_stamp s, struct timeval *tv);
// Builds the 48-byte request carrying now as its transmit time.
void tov_ntp_build_request(uint8_t out[TOV_NTP_PACKET], const struct timeval *now);

// Why a reply is not usable; 0 when it is.
enum tov_ntp_reject {
    TOV_NTP_OK = 0,
    TOV_NTP_SHORT,        // fewer than 48 bytes
    TOV_NTP_UNSYNCED,     // leap indicator 3: the server's clock is not set
    TOV_NTP_VERSION,      // not version 3 or 4
    TOV_NTP_MODE,         // not a server reply (mode 4)
    TOV_NTP_STRATUM,      // outside 1..15 (0 is a kiss-of-death)
    TOV_NTP_ORIGINATE,    // does not answer our request
    TOV_NTP_NO_TRANSMIT,  // transmit time 0
};
// Checks a reply against the request we sent; out gets the transmit time.
tov_ntp_reject tov_ntp_check_reply(const uint8_t *reply, size_t len, const uint8_t request[TOV_NTP_PACKET],
                                   tov_ntp_stamp *transmit);
