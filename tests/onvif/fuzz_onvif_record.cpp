// Hostile command records: a header, then a payload as the daemon would send it.
// Every decoder must stay within the 4100-byte payload buffer, refuse what it
// cannot carry and never convert an out-of-range float.
#include "tk_onvif_cmd.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    tk_onvif_cmd_header h;
    if (tk_onvif_header_decode(data, size, &h) != 0)
        return 0;
    // The payload buffer as the command task fills it: cleared, then the bytes
    // that came (a header may promise more than arrived).
    std::vector<uint8_t> payload(TK_ONVIF_PAYLOAD_MAX, 0);
    size_t n = std::min<size_t>(h.length, size - TK_ONVIF_HEADER_LEN);
    memcpy(payload.data(), data + TK_ONVIF_HEADER_LEN, n);

    tk_onvif_stream_record s;
    tk_onvif_stream_decode(payload.data(), &s);
    QZ_FLASH_CheckVideoEncParam(&s, nullptr);
    if (s.fps < 1 || s.fps > 25 || s.gop < 5 || s.gop > 200 || s.bitrate < 16 || s.bitrate > 2048 || s.rate_control > 1)
        __builtin_trap();
    uint8_t rec[32];
    tk_onvif_stream_encode(&s, rec);

    int px, py;
    if (tk_onvif_osd_from_onvif(tk_onvif_get_float(payload.data() + 4), tk_onvif_get_float(payload.data() + 8), &px,
                                &py) &&
        (px < 0 || px > 1920 || py < 0 || py > 1080))
        __builtin_trap();

    tk_onvif_date d = tk_onvif_date_decode(payload.data());
    if (tk_onvif_date_valid(&d) && (d.year < 2000 || d.year > 2099))
        __builtin_trap();

    std::string title = tk_onvif_get_text(payload.data() + 12, 64);
    if (title.size() > 64)
        __builtin_trap();
    return 0;
}
