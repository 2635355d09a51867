// The discovery configuration the daemon writes, the scope list built from it and
// the scope test of a Probe.
#include "tk_onvif_internal.h"

#include "tk_log.h"
#include "tk_root.h"
#include "tk_shell.h"
#include "tk_syscall.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

namespace {

// Lines longer than kLineMax - 1 = 127 characters are cut at that length, and the rest becomes the
// next line.
const size_t kLineMax = 128;

// One "key=value" line: the key ends at '=', tab, CR or LF; the value at '=',
// CR, tab or LF.
bool split_line(const std::string &line, std::string *key, std::string *value)
{
    // The first of '=', tab, CR or LF decides the key. If that character is not '=', the line has
    // no key, so "a\tb=c" gives false.
    size_t k = line.find_first_of("=\t\r\n");
    if (k == std::string::npos || line[k] != '=')
        return false;
    *key = line.substr(0, k);
    // The search starts after the '=', so "mode=1=2" gives the value "1". With no terminator, the
    // value runs to the end of the line.
    size_t v = line.find_first_of("=\r\t\n", k + 1);
    *value = line.substr(k + 1, v == std::string::npos ? std::string::npos : v - k - 1);
    return true;
}

// The slot digit following name in key, or -1.
int slot_after(const std::string &key, const char *name, int slots)
{
    // The name may appear anywhere in the key, and only one digit after it is read. With 9 slots,
    // "scope12" gives slot 1 and "scope9" gives -1.
    size_t at = key.find(name);
    if (at == std::string::npos)
        return -1;
    size_t d = at + strlen(name);
    if (d >= key.size() || key[d] < '0' || key[d] >= '0' + slots)
        return -1;
    return key[d] - '0';
}

// Example: 200 characters with no LF give two lines, of 127 and 73 characters. A last line without
// an LF is still kept.
std::vector<std::string> lines_of(const char *text, size_t len)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < len) {
        size_t end = i;
        while (end < len && text[end] != '\n' && end - i < kLineMax - 1)
            end++;
        out.emplace_back(text + i, end - i);
        // The LF is skipped only when the cut was made at one. A line cut at the length cap
        // continues from the next character.
        i = end < len && text[end] == '\n' ? end + 1 : end;
    }
    return out;
}

std::vector<std::string> words(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string w;
    while (in >> w)
        out.push_back(w);
    return out;
}

// RFC 3986 prefix rule: the probe's scope equals ours or is a prefix ending at a
// path segment boundary.
bool scope_covers(const std::string &ours, const std::string &probe)
{
    if (probe.empty() || ours.compare(0, probe.size(), probe) != 0)
        return false;
    return ours.size() == probe.size() || probe.back() == '/' || ours[probe.size()] == '/';
}

// "cp -rf /etc/onvif /data/" on the root's own folders (quoted: the root is a
// path of the machine).
void copy_defaults(void)
{
    // If either path cannot be quoted into 512 bytes, the copy is skipped, and the caller's second
    // read finds the file still missing.
    char from[512], to[512], cmd[1100];
    if (tk_shell_quote(tk_path("/etc/onvif").c_str(), from, sizeof from) != 0 ||
        tk_shell_quote(tk_path("/data/").c_str(), to, sizeof to) != 0)
        return;
    snprintf(cmd, sizeof cmd, "cp -rf %s %s", from, to);
    tk_syscall(TK_SYSCALL_MODE_WAIT, cmd, 5000);
}

} // namespace

// The configuration starts zeroed, so keys absent from the text leave mode 0, the scopes empty and
// sv at 0.
void tk_onvif_discovery_cfg_parse(const char *text, size_t len, tk_onvif_discovery_cfg *cfg)
{
    *cfg = tk_onvif_discovery_cfg{};
    bool first = true;
    for (const std::string &line : lines_of(text, len)) {
        std::string key, value;
        if (!split_line(line, &key, &value))
            continue;
        // Only the first key=value line decides the mode.
        if (first && key == "mode")
            cfg->mode = atoi(value.c_str());
        // This is cleared by any line that splits, whatever its key, so a "mode" key on any later
        // line is ignored.
        first = false;
        int s = slot_after(key, "scope", TK_ONVIF_SCOPES);
        if (s >= 0) {
            // A repeated slot key overwrites the earlier value. A key that also contains "sv"
            // still counts only as a scope.
            snprintf(cfg->scope[s], sizeof cfg->scope[s], "%.*s", TK_ONVIF_SCOPE_LEN, value.c_str());
            continue;
        }
        s = slot_after(key, "sv", TK_ONVIF_SCOPES);
        if (s >= 0)
            cfg->sv[s] = atoi(value.c_str());
    }
}

// When the file is missing, the defaults are copied once and the read is retried. Only a second
// failure gives -1 with a zeroed cfg.
int tk_onvif_discovery_cfg_read(tk_onvif_discovery_cfg *cfg)
{
    std::string text;
    if (tk_onvif_read_file(TK_ONVIF_DISCOVERY_FILE, &text) != 0) {
        copy_defaults();
        if (tk_onvif_read_file(TK_ONVIF_DISCOVERY_FILE, &text) != 0) {
            *cfg = tk_onvif_discovery_cfg{};
            return -1;
        }
    }
    tk_onvif_discovery_cfg_parse(text.data(), text.size(), cfg);
    return 0;
}

std::string tk_onvif_scope_list(const tk_onvif_discovery_cfg *cfg)
{
    std::string list;
    for (int i = 0; i < TK_ONVIF_SCOPES; i++) {
        const char *s = cfg->scope[i];
        // Empty slots and slots starting with '0' are skipped. A scope that would make the list
        // reach 512 characters is left out, but later, shorter ones may still fit.
        if (s[0] && s[0] != '0' && list.size() + strlen(s) + 1 < TK_ONVIF_SCOPE_LIST_LEN)
            list.append(s).append(" ");
    }
    std::string fixed = TK_ONVIF_SCOPE_PREFIX "/hardware/" TK_ONVIF_HW_TYPE " " TK_ONVIF_SCOPE_PREFIX
                                              "/Profile/Streaming ";
    // The two fixed scopes always go last. When they do not fit, the configured part is cut,
    // possibly in the middle of a scope, so the result is exactly 511 characters.
    if (list.size() + fixed.size() >= TK_ONVIF_SCOPE_LIST_LEN)
        list.resize(TK_ONVIF_SCOPE_LIST_LEN - 1 - fixed.size());
    return list + fixed;
}

// The answer starts as our own list, and that is what a probe naming no scopes gets back.
bool tk_onvif_scope_match(const char *probe_scopes, const std::string &list, std::string *answer)
{
    *answer = list;
    std::vector<std::string> asked = words(probe_scopes ? probe_scopes : "");
    if (asked.empty())
        return true;
    std::vector<std::string> ours = words(list);
    for (const std::string &p : asked) {
        bool found = false;
        for (const std::string &o : ours)
            found = found || scope_covers(o, p);
        if (!found)
            return false;
    }
    // probe_scopes cannot be null here, because an absent text returned above. The probe's own
    // Scopes text, cut to 512 characters, becomes the answer.
    std::string text = probe_scopes;
    *answer = text.substr(0, TK_ONVIF_SCOPE_LIST_LEN);
    return true;
}

bool tk_onvif_match_rule_known(const char *match_by)
{
    static const char *const rules[] = {
        "http://schemas.xmlsoap.org/ws/2005/04/discovery/rfc2396",
        "http://schemas.xmlsoap.org/ws/2005/04/discovery/rfc3986",
        "http://schemas.xmlsoap.org/ws/2005/04/discovery/strcmp0",
    };
    // A missing or empty MatchBy counts as a known rule. Otherwise only an exact, case-sensitive
    // match with one of the three URIs does.
    if (!match_by || !match_by[0])
        return true;
    for (const char *r : rules)
        if (strcmp(match_by, r) == 0)
            return true;
    return false;
}
