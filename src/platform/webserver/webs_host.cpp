// The names the camera answers to. A page of another site may point its own
// name at the camera's address (DNS rebinding): its requests then carry that
// name as their Host, and its Origin matches it, so the Origin check lets them
// through and the page could log in and drive the actions. Served are only the
// names by which the camera is reached on its own network, which no public DNS
// can hand out: an address, a name without a dot (the camera's own name on the
// LAN), localhost, and names under the suffixes kept for private networks.
#include "webs_internal.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstring>

namespace {

const char *const LOCAL_SUFFIXES[] = {".local", ".lan", ".home.arpa", ".internal", ".localdomain"};

bool ends_with(const std::string &s, const char *suffix)
{
    size_t n = strlen(suffix);
    return s.size() > n && s.compare(s.size() - n, n, suffix) == 0;
}

// ":PORT" or nothing.
bool port_part(const std::string &s)
{
    if (s.empty())
        return true;
    return s[0] == ':' && s.size() > 1 && s.size() <= 6 && s.find_first_not_of("0123456789", 1) == std::string::npos;
}

bool local_name(std::string name)
{
    for (char &c : name) {
        if (!isalnum((unsigned char)c) && c != '-' && c != '.')
            return false;
        c = (char)tolower((unsigned char)c);
    }
    in_addr a;
    if (inet_pton(AF_INET, name.c_str(), &a) == 1)
        return true;
    if (name.empty() || name.find('.') == std::string::npos)
        return !name.empty(); // the camera's own name on the LAN
    if (name.back() == '.') // an absolute name: the same name
        name.pop_back();
    if (name == "localhost")
        return true;
    for (const char *suffix : LOCAL_SUFFIXES)
        if (ends_with(name, suffix))
            return true;
    return false;
}

} // namespace

bool webs_host_local(const char *host)
{
    std::string h = host;
    if (!h.empty() && h[0] == '[') { // an IPv6 address
        size_t close = h.find(']');
        in6_addr a;
        return close != std::string::npos && inet_pton(AF_INET6, h.substr(1, close - 1).c_str(), &a) == 1 &&
               port_part(h.substr(close + 1));
    }
    size_t colon = h.find(':');
    return port_part(colon == std::string::npos ? "" : h.substr(colon)) && local_name(h.substr(0, colon));
}
