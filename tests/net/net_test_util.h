// Helpers of the network manager's tests: the program's start on its root, the
// board tool calls recorded in tmp/board/commands.log, the settings file put back
// between tests, the callbacks' calls, and the machine's own tools for setting up
// interfaces inside the test's private network namespace.
#pragma once

#include "tk_root.h"
#include "tk_syscfg.h"
#include "tk_test_net.h"
#include "tk_test_root.h"
#include "tov_net.h"

#include <algorithm>
#include <cjson/cJSON.h>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

// The root's bin/ goes first on PATH, so commands reach the board's tools; the
// settings store starts; its rw_config.json is kept to be put back by each test.
class NetEnv : public testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_TRUE(in_private_netns()) << "run in tools/sandbox: these tests change interfaces and routes";
        ASSERT_EQ(tk_root_enter("test_net"), 0);
        ASSERT_EQ(tk_api_syscfg_module_init(), 0);
        start_settings() = tk_test_read(settings_path());
        ASSERT_FALSE(start_settings().empty());
    }
    // The sandbox records the machine's network namespace in TK_HOST_NETNS.
    static bool in_private_netns(void)
    {
        const char *host = getenv("TK_HOST_NETNS");
        char self[64] = "";
        ssize_t n = readlink("/proc/self/ns/net", self, sizeof self - 1);
        return host && *host && n > 0 && std::string(self, (size_t)n) != host;
    }
    static std::string settings_path(void) { return tk_test_root() + "/data/config/user/rw_config.json"; }
    static std::string &start_settings(void)
    {
        static std::string text;
        return text;
    }
    static void restore_settings(void) { tk_test_write(settings_path(), start_settings()); }
};

// The same on the camera's LAN (tk_add_test(... PEER)).
class PeerEnv : public NetEnv {
public:
    void SetUp() override
    {
        ASSERT_TRUE(tk_test_has_peer()) << "run under tools/sandbox --peer";
        NetEnv::SetUp();
    }
};

// Board tool calls ("tool args") recorded after the object was made.
class CommandLog {
public:
    CommandLog() : mark_(size()) {}
    struct Call {
        double ms; // time of day of the call, in ms
        std::string text;
    };
    std::vector<Call> timed(void) const
    {
        std::string all = tk_test_board_file(tk_test_root(), "commands.log");
        std::istringstream in(all.substr(std::min(all.size(), mark_)));
        std::vector<Call> calls;
        std::string date, clock, status, rest;
        while (in >> date >> clock >> status && std::getline(in, rest)) {
            int h = 0, m = 0;
            double s = 0;
            sscanf(clock.c_str(), "%d:%d:%lf", &h, &m, &s);
            calls.push_back({((h * 60 + m) * 60 + s) * 1000, rest.substr(rest.find_first_not_of(' '))});
        }
        return calls;
    }
    // The calls, or only those of the given tools.
    std::vector<std::string> calls(const std::vector<std::string> &tools = {}) const
    {
        std::vector<std::string> texts;
        for (const Call &c : timed()) {
            std::string tool = c.text.substr(0, c.text.find(' '));
            if (tools.empty() || std::find(tools.begin(), tools.end(), tool) != tools.end())
                texts.push_back(c.text);
        }
        return texts;
    }
    std::string text(void) const
    {
        std::string all;
        for (const std::string &c : calls())
            all += c + "\n";
        return all;
    }
    bool has(const std::string &call) const
    {
        for (const std::string &c : calls())
            if (c == call)
                return true;
        return false;
    }
    int count(const std::string &call) const
    {
        std::vector<std::string> all = calls();
        return (int)std::count(all.begin(), all.end(), call);
    }
    // Waits up to ms for call to be recorded times times (a command run in the
    // background is recorded after its command line returned; board tools take
    // seconds each on a loaded machine).
    bool wait_for(const std::string &call, int times = 1, int ms = 60000) const
    {
        for (int waited = 0; count(call) < times && waited < ms; waited += 20)
            usleep(20000);
        return count(call) >= times;
    }
    // Index of the first call equal to call, -1 when none.
    int index(const std::string &call) const
    {
        std::vector<std::string> all = calls();
        for (size_t i = 0; i < all.size(); i++)
            if (all[i] == call)
                return (int)i;
        return -1;
    }

private:
    static size_t size(void) { return tk_test_board_file(tk_test_root(), "commands.log").size(); }
    size_t mark_;
};

// A command run with the machine's own tools, not the board's stand-ins.
inline int host_sh(const std::string &command)
{
    std::string cmd = "PATH=/usr/sbin:/usr/bin:/sbin:/bin; " + command;
    return system(cmd.c_str());
}
inline std::string host_out(const std::string &command)
{
    std::string cmd = "PATH=/usr/sbin:/usr/bin:/sbin:/bin; " + command;
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// A text setting of rw_config.json read directly, "<missing>" when absent.
inline std::string stored(const std::string &key)
{
    cJSON *root = cJSON_Parse(tk_test_read(NetEnv::settings_path()).c_str());
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(root, key.c_str());
    std::string value = cJSON_IsString(item) ? item->valuestring : "<missing>";
    cJSON_Delete(root);
    return value;
}

// Sets (or, with value NULL, removes) keys of rw_config.json directly.
inline void store(const std::vector<std::pair<std::string, const char *>> &values)
{
    cJSON *root = cJSON_Parse(tk_test_read(NetEnv::settings_path()).c_str());
    ASSERT_NE(root, nullptr);
    for (const auto &kv : values) {
        cJSON_DeleteItemFromObjectCaseSensitive(root, kv.first.c_str());
        if (kv.second)
            cJSON_AddStringToObject(root, kv.first.c_str(), kv.second);
    }
    char *text = cJSON_Print(root);
    tk_test_write(NetEnv::settings_path(), std::string(text) + '\0');
    cJSON_free(text);
    cJSON_Delete(root);
}

// What the callbacks were called with, in order; each checks that its pointer
// argument holds the value.
struct CallbackLog {
    std::mutex mu;
    std::vector<long> link, config;
    void clear(void)
    {
        std::lock_guard<std::mutex> lock(mu);
        link.clear();
        config.clear();
    }
    std::vector<long> links(void)
    {
        std::lock_guard<std::mutex> lock(mu);
        return link;
    }
    std::vector<long> configs(void)
    {
        std::lock_guard<std::mutex> lock(mu);
        return config;
    }
};
// Never destroyed: the net task, which no call stops, may still report after the
// test's statics are gone.
inline CallbackLog &callbacks(void)
{
    static CallbackLog *log = new CallbackLog;
    return *log;
}
inline void record_link(long *state, long value)
{
    EXPECT_EQ(*state, value);
    std::lock_guard<std::mutex> lock(callbacks().mu);
    callbacks().link.push_back(value);
}
inline void record_config(long *change)
{
    std::lock_guard<std::mutex> lock(callbacks().mu);
    callbacks().config.push_back(*change);
}
