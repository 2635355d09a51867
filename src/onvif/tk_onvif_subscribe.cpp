// The subscriptions the daemon records in its file: loaded at the event task's
// start and on the daemon's reload commands, read by the event task through a
// copy taken under the table's lock once per pass.
#include "tk_onvif_internal.h"

#include "tk_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::mutex table_mutex; // guards table
tk_onvif_subscriptions table;

// One row per subscription type: {counted, all kinds but motion, motion, counted}.
const unsigned char type_rows[16][4] = {
    {0, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 1, 0}, {0, 0, 1, 1}, {0, 1, 0, 0}, {0, 1, 0, 1}, {0, 1, 1, 0}, {0, 1, 1, 1},
    {1, 0, 0, 0}, {1, 0, 0, 1}, {1, 0, 1, 0}, {1, 1, 0, 0}, {1, 0, 1, 1}, {1, 1, 0, 1}, {1, 1, 1, 0}, {1, 1, 1, 1},
};

// The slot named by the character at position at of key, or -1.
int slot_at(const std::string &key, size_t at)
{
    if (at >= key.size() || key[at] < '0' || key[at] > '9')
        return -1;
    return key[at] - '0';
}

} // namespace

void tk_onvif_subscribe_parse(const char *text, size_t len, tk_onvif_subscriptions *subs)
{
    *subs = tk_onvif_subscriptions{};
    size_t i = 0;
    while (i < len) {
        size_t end = i;
        while (end < len && text[end] != '\n' && end - i < 127)
            end++;
        std::string line(text + i, end - i);
        i = end < len && text[end] == '\n' ? end + 1 : end;
        size_t k = line.find_first_of("=\t\r\n");
        if (k == std::string::npos || line[k] != '=')
            continue;
        std::string key = line.substr(0, k);
        std::string value = line.substr(k + 1);
        value = value.substr(0, value.find_first_of("\r\t\n"));
        int s;
        if (key.find("time") != std::string::npos && (s = slot_at(key, 4)) >= 0) {
            subs->slot[s].expiry = strtoll(value.c_str(), nullptr, 10);
        } else if (key.find("uri") != std::string::npos && (s = slot_at(key, 3)) >= 0) {
            snprintf(subs->slot[s].uri, sizeof subs->slot[s].uri, "%.*s", TK_ONVIF_SCOPE_LEN, value.c_str());
        } else if (key.find("type") != std::string::npos && (s = slot_at(key, 4)) >= 0) {
            int t = atoi(value.c_str());
            if (t >= 0 && t <= 15)
                subs->slot[s].type = t;
        }
    }
}

void tk_onvif_subscribe_load(void)
{
    std::string text;
    tk_onvif_subscriptions fresh{};
    if (tk_onvif_read_file(TK_ONVIF_SUBSCRIBE_FILE, &text) != 0)
        tk_log_error("open %s Error!", TK_ONVIF_SUBSCRIBE_FILE);
    else
        tk_onvif_subscribe_parse(text.data(), text.size(), &fresh);
    std::lock_guard<std::mutex> lock(table_mutex);
    table = fresh;
}

tk_onvif_subscriptions tk_onvif_subscribe_copy(void)
{
    std::lock_guard<std::mutex> lock(table_mutex);
    return table;
}

bool tk_onvif_subscribe_allows(int type, int kind)
{
    if (type < 0 || type > 15)
        return false;
    return kind == TK_ONVIF_EV_MOTION ? type_rows[type][2] : type_rows[type][1];
}

bool tk_onvif_subscriber_active(const tk_onvif_subscriber *s, long long now)
{
    return s->uri[0] && s->uri[0] != '0' && now < s->expiry;
}
