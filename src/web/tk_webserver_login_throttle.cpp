// Failed logins slow down per client address: the first few are free, then each
// further failure closes the login to that address for a time that doubles up
// to a minute. A login asked for while it is closed is refused unchecked, so a
// guesser gets about one password a minute instead of a thousand a second, and
// the owner, whose right password resets the count, is never locked out for
// longer than that. The table is touched by the handlers only (the engine's
// handler lock).
#include "tk_webserver.h"

#include <chrono>
#include <map>
#include <string>

namespace {

const int FREE_FAILURES = 5;      // before any delay
const long long FIRST_DELAY_MS = 1000;
const long long MAX_DELAY_MS = 60 * 1000;
const long long FORGET_MS = 15 * 60 * 1000; // an address quiet this long starts afresh
const size_t MAX_ADDRESSES = 256;

struct record {
    int failures = 0;
    long long last_ms = 0;  // last failure
    long long open_ms = 0;  // no login checked before this
};

std::map<std::string, record> records;

long long now_ms(void)
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void forget_quiet(long long now)
{
    for (auto r = records.begin(); r != records.end();)
        r = now - r->second.last_ms > FORGET_MS ? records.erase(r) : std::next(r);
    while (records.size() >= MAX_ADDRESSES) {
        auto oldest = records.begin();
        for (auto r = records.begin(); r != records.end(); ++r)
            if (r->second.last_ms < oldest->second.last_ms)
                oldest = r;
        records.erase(oldest);
    }
}

} // namespace

int webserver_login_wait_s(const char *address)
{
    auto r = records.find(address);
    long long left = r == records.end() ? 0 : r->second.open_ms - now_ms();
    return left > 0 ? (int)((left + 999) / 1000) : 0;
}

void webserver_login_failed(const char *address)
{
    long long now = now_ms();
    if (!records.count(address))
        forget_quiet(now);
    record &r = records[address];
    r.failures++;
    r.last_ms = now;
    int over = r.failures - FREE_FAILURES;
    if (over >= 0) {
        long long delay = over < 10 ? FIRST_DELAY_MS << over : MAX_DELAY_MS;
        r.open_ms = now + (delay < MAX_DELAY_MS ? delay : MAX_DELAY_MS);
    }
}

void webserver_login_succeeded(const char *address) { records.erase(address); }
