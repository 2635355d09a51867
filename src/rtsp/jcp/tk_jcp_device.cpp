// JCP identity, verification, clock and key-frame commands.
#include "tk_jcp_internal.h"

#include "tk_conv.h"
#include "tk_log.h"
#include "tk_md5.h"
#include "tk_syscfg_keys.h"
#include "tk_wallclock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

// Times a recorder may set: after 0 and before 2100 (a larger number is a broken
// request, not a date).
const unsigned long long kLatestTime = 4102444800ULL;
// Time-zone numbers of the tools' table.
const long long kLastZone = 34;

// Proves to the maker's peers that the camera is one of theirs: seven bytes of
// MD5("salt:value"). The salt is shared with those peers only, so it is a
// setting of the product ("ro_jcp_verify_salt"), not a constant of the program.
// False when the product has none.
bool verify_answer(const std::string &value, std::string *answer)
{
    char salt[64] = "";
    if (tk_api_syscfg_get_ro_jcp_verify_salt(salt, sizeof salt) != 0 || salt[0] == '\0') {
        tk_log_error("verify salt missing");
        return false;
    }
    std::string text = std::string(salt) + ":" + value;
    tk_md5_ctx ctx;
    unsigned char digest[16];
    tk_md5_init(&ctx);
    tk_md5_update(&ctx, (const unsigned char *)text.data(), text.size());
    tk_md5_final(digest, &ctx);
    char hex[15];
    for (int i = 0; i < 7; i++)
        snprintf(hex + 2 * i, 3, "%02x", digest[3 + i]);
    *answer = hex;
    return true;
}

std::string device_text(int which)
{
    char buf[128] = "";
    tk_jcp_hooks_get().device_text(which, buf, sizeof buf);
    buf[sizeof buf - 1] = '\0';
    return buf;
}

// A time word: a whole number in decimal, in hexadecimal after "0x" or in
// octal after a leading 0, with nothing after it; "12abc" or "1.5e9" would
// otherwise set the clock to the digits before the first other character.
bool time_of(const std::string &word, unsigned long long *t)
{
    if (word.empty() || word[0] < '0' || word[0] > '9')
        return false;
    errno = 0;
    char *end = nullptr;
    *t = strtoull(word.c_str(), &end, 0);
    return *end == '\0' && errno != ERANGE;
}

} // namespace

void tk_jcp_version_list(const tk_jcp_request &, tk_jcp_reply *out)
{
    tk_jcp_reply_printf(out,
                        "[Success]solution=sstar;platform=TOV;jcpver=3.0;kernelver=Thu Jul 9 15:46:54 CST 2015;"
                        "serverver=%s;webver=V2.3.4-20201224;devname=%s;devtype=%s;devid=%s;devtype_select=0;"
                        "custom_ui=TOV;verifystr=%s;",
                        device_text(TK_JCP_DEVVER).c_str(), device_text(TK_JCP_DEVNAME).c_str(),
                        device_text(TK_JCP_DEVTYPE).c_str(), device_text(TK_JCP_DEVID).c_str(), "");
}

void tk_jcp_version_set(const tk_jcp_request &rq, tk_jcp_reply *out)
{
    std::string value;
    std::string answer;
    if (!tk_jcp_opt(rq.text, "verifystr", &value, 128) || !verify_answer(value, &answer))
        return;
    tk_jcp_reply_printf(out, "[Success]%s:%s", value.c_str(), answer.c_str());
}

void tk_jcp_timecfg_set(const tk_jcp_request &rq, tk_jcp_reply *)
{
    // The fifth and seventh words: the time (any C base) and the zone number.
    std::istringstream words(rq.text);
    std::string w, time_word, zone_word;
    for (int i = 1; words >> w && i <= 7; i++) {
        if (i == 5)
            time_word = w;
        if (i == 7)
            zone_word = w;
    }
    unsigned long long t = 0;
    long long zone = -1;
    // The zone is not applied; a request without one was always taken.
    bool t_ok = time_of(time_word, &t),
         zone_ok = zone_word.empty() || tk_conv_whole_text(zone_word.c_str(), 0, kLastZone, &zone);
    tk_log_info("time_get: %llu", t);
    tk_log_info("time_zone_get: %lld", zone);
    if (!t_ok || !zone_ok || t == 0 || t >= kLatestTime) {
        tk_log_error("param parse error");
        return;
    }
    struct timeval tv = {(time_t)t, 0};
    if (tk_wallclock_set(&tv) != 0) {
        tk_log_error("jco settimeofday error");
        return;
    }
    tk_jcp_time_notify();
}

void tk_jcp_getiframe_set(const tk_jcp_request &rq, tk_jcp_reply *out)
{
    int chn = 100;
    size_t at = rq.text.find("chn ");
    std::string pp = at == std::string::npos ? "" : rq.text.substr(at + 4);
    if (at != std::string::npos)
        chn = tk_jcp_number(pp);
    printf("pp=%s,chn=%d\n", pp.c_str(), chn);
    printf("acquire_iframe data=%s,chn=%d\n", rq.text.c_str(), chn);
    if (chn != 1) {
        int ret = tk_jcp_hooks_get().acquire_iframe();
        if (ret != 0)
            printf("venc_acquire_idr_frame failed, tov_ret:%d\n", ret);
    }
    tk_jcp_reply_text(out, TK_JCP_OK);
}
