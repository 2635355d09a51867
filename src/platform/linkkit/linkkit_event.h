// The kit's queued callbacks: made from what arrives on the link, raised by
// Yield one by one without the kit's lock.
#pragma once

#include <string>

struct lk_event {
    int id = 0;          // ITE_*
    int number = 0;      // message id (11), type (18)
    int code = 0;        // reply code (11)
    std::string name;    // request id (7), event id (11), service id (7, 22), version (18), time (12)
    std::string text;    // payload, message
    std::string request; // request id (7)
};

// Turns one downlink message into an event; false for a topic the kit does not
// know or a malformed payload (logged). The OTA notice is also remembered.
bool lk_downlink_event(const std::string &topic, const std::string &payload, lk_event *out);

// The announced firmware: version, https URL, size and SHA-256 (hex).
struct lk_ota_notice {
    std::string version;
    std::string url;
    long long size = 0;
    std::string sha256;
};
bool lk_ota_notice_get(lk_ota_notice *out);
void lk_ota_notice_clear();
// Fetches the announced image into the persistence hooks. 0 when complete and
// its size and digest match; -1 otherwise.
int lk_ota_fetch(const lk_ota_notice &notice, const std::string &ca_pem);
