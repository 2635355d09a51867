// ./run.sh as a user runs it, on this build's programs (TK_BIN): the camera in its
// sandbox on a LAN of its own joined to this test's network by tovcam0. Started
// ten times on one root, it prints the camera's address every time, and eth0 has
// the MAC of the root's factory identity every time: so the first two starts get
// the same DHCP lease, and a search for cameras from the camera's subnet finds it
// under the endpoint that MAC names; after that search the camera keeps its address
// as a fixed one (no DHCP then). A Ctrl-C, SIGINT to run.sh's process group as a
// terminal sends it, stops tovapp in order every time and leaves nothing of that
// root running.
#include "tk_test_clients.h"
#include "tk_test_clock.h"
#include "tk_test_net.h"
#include "tk_test_process.h"
#include "tk_test_root.h"

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const int kStarts = 10;
// The factory identity's eth0 MAC (tools/mkroot --mac), as eth0 and the ONVIF
// endpoint address show it.
const char kMac[] = "02a1b2c3d4e5", kEth0Mac[] = "02:a1:b2:c3:d4:e5";

// The address of the first "camera at ADDRESS:" line in text, "" before there is one.
std::string printed_address(const std::string &text)
{
    const std::string head = "camera at ";
    size_t at = text.find(head);
    if (at == std::string::npos)
        return "";
    at += head.size();
    size_t end = text.find(':', at);
    return end == std::string::npos ? "" : text.substr(at, end - at);
}

std::string joined(const std::vector<std::string> &items)
{
    std::string text;
    for (auto &item : items)
        text += item + "\n";
    return text;
}

// "STATE WAIT" of task (a /proc path): the kernel's state letter and the
// function it waits in.
std::string task_state(const std::string &task)
{
    std::string stat = tk_test_read(task + "/stat");
    size_t name_end = stat.rfind(')');
    bool read = name_end != std::string::npos && name_end + 2 < stat.size();
    return (read ? stat.substr(name_end + 2, 1) : "?") + " " + tk_test_read(task + "/wchan");
}

// What each process of root still does, for a stop that did not end: a line
// "PID STATE WAIT COMMAND" each, and below it one "  TID STATE WAIT NAME" for
// each of its other threads (the one running a program's stop among them).
std::string process_states(const std::string &root)
{
    std::string text;
    for (auto &entry : tk_test_processes_of_root(root)) {
        std::string pid = entry.substr(0, entry.find(' '));
        std::string command = entry.substr(pid.size() + 1, 80);
        std::replace(command.begin(), command.end(), '\n', ' '); // a shell's script
        text += pid + " " + task_state("/proc/" + pid) + " " + command + "\n";
        for (auto &tid : tk_test_dir_names("/proc/" + pid + "/task")) {
            std::string task = "/proc/" + pid + "/task/" + tid, name = tk_test_read(task + "/comm");
            if (tid != pid)
                text += "  " + tid + " " + task_state(task) + " " + name.substr(0, name.find('\n')) + "\n";
        }
    }
    return text;
}

// The last count lines of text.
std::string last_lines(const std::string &text, int count)
{
    size_t at = text.size();
    if (at > 0 && text[at - 1] == '\n')
        at--;
    while (count-- > 0) {
        size_t end = at == 0 ? std::string::npos : text.rfind('\n', at - 1);
        if (end == std::string::npos)
            return text;
        at = end;
    }
    return text.substr(at + 1);
}

// The address the camera keeps for its next start (IP self-adaption).
std::string last_dhcp_address(const std::string &root)
{
    std::string text = tk_test_read(root + "/data/config/user/rw_config.json");
    std::smatch m;
    return std::regex_search(text, m, std::regex("\"rw_wired_dhcp_last_ip\":\\s*\"([^\"]*)\"")) ? m[1].str() : "";
}

// The MAC this side of tovcam0 has learnt for address (its ARP entry), "" when none.
std::string neighbour_mac(const std::string &address)
{
    std::istringstream table(tk_test_read("/proc/net/arp"));
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string ip, type, flags, mac;
        if (fields >> ip >> type >> flags >> mac && ip == address)
            return mac;
    }
    return "";
}

// Whether stream1 of the camera at address answers ffprobe (what the last try
// said goes to *said), waited for as the camera's pace allows. ffprobe needs a
// key picture, at most a GOP (50 of the main stream's pictures) away, and a
// number of pictures after it; a small loaded machine runs the camera's sensor
// far below its 25 pictures a second, half a second and more apart. So each
// try may take as long as a GOP and 25 pictures at the pace the camera shows
// (40 s at least), and the wait lasts 120 s and on until the camera has made
// three tries' worth of pictures since it began (600 s at most).
bool stream_answers(const std::string &root, const std::string &address, std::string *said)
{
    const long kPicturesPerTry = 50 + 25;
    const int64_t begin = tk_test_now_ms();
    long first = -1, made = 0;
    int64_t first_ms = 0;
    double per_picture_ms = 40; // nominal until the camera has shown a second's worth
    for (;;) {
        ClientRun probe = tk_test_ffprobe("tcp", "rtsp://" + address + "/stream1",
                                          std::max(40000, (int)(kPicturesPerTry * per_picture_ms)));
        *said = probe.output;
        if (probe.rc == 0 && probe.output.find("h26") != std::string::npos)
            return true;
        long pictures = tk_test_camera_pictures(root);
        int64_t now = tk_test_now_ms();
        if (first < 0 && pictures >= 0) {
            first = pictures;
            first_ms = now;
        }
        made = first < 0 || pictures < first ? 0 : pictures - first;
        if (made >= 25)
            per_picture_ms = (double)(now - first_ms) / (double)made;
        int64_t waited = now - begin;
        if ((waited >= 120000 && made >= 3 * kPicturesPerTry) || waited >= 600000)
            return false;
        usleep(50 * 1000);
    }
}

TEST(RunSh, CtrlCStopsTheCameraInOrderEveryTimeAndItsAddressIsPrintedEachStart)
{
    const std::string root = tk_test_tmpdir() + "/run_sh";
    ASSERT_EQ(tk_test_mkroot(root, {"--mac", kMac}), 0);
    std::string first_address;
    auto dhcp_clients = [&] { return tk_test_count(tk_test_board_file(root, "commands.log"), "allowed udhcpc"); };
    for (int start = 1; start <= kStarts; start++) {
        SCOPED_TRACE("start " + std::to_string(start));
        const int dhcp_before = dhcp_clients();
        // setsid: run.sh leads a process group of its own, as in a terminal.
        TestProcess run({"/usr/bin/setsid", std::string(TK_SOURCE_DIR) + "/run.sh"},
                        {"TK_ROOT=" + root, "TK_BIN=" + std::string(TK_BIN_DIR)});
        ASSERT_TRUE(run.wait_output("camera at ", 180000)) << run.output();
        std::string address = printed_address(run.output());
        ASSERT_FALSE(address.empty()) << run.output();
        std::string said;
        ASSERT_TRUE(stream_answers(root, address, &said)) << address << ": " << said << "\n" << run.output();

        EXPECT_EQ(neighbour_mac(address), kEth0Mac) << "eth0 has the factory identity's MAC";

        if (start == 1) {
            first_address = address;
            EXPECT_GT(dhcp_clients(), dhcp_before);
        } else if (start == 2) {
            EXPECT_EQ(address, first_address) << "the same MAC gets the same lease";
            EXPECT_GT(dhcp_clients(), dhcp_before);
            // A search from the camera's own subnet (an ONVIF probe from this side of
            // tovcam0; the camera answers from the second on): from its next start on
            // it keeps this address as a fixed one, and DHCP leases it nothing.
            std::string found;
            ASSERT_TRUE(tk_test_wait_until(
                [&] {
                    std::string out;
                    tk_test_run({"/usr/bin/node", tk_test_tool("onvif/client/probe.js"), "2000", "tovcam0"}, &out);
                    found += out;
                    return last_dhcp_address(root) == address && found.find("camera ") != std::string::npos;
                },
                120000))
                << last_dhcp_address(root) << "\n" << found;
            EXPECT_NE(found.find(std::string("camera urn:uuid:20550D-0264-0A00-") + kMac + " "), std::string::npos)
                << found;
        } else {
            EXPECT_EQ(address, first_address);
            EXPECT_EQ(dhcp_clients(), dhcp_before) << "a fixed address: no DHCP client ran";
        }

        ASSERT_EQ(kill(-run.pid(), SIGINT), 0);
        ASSERT_TRUE(run.wait_exit(60000)) << "start " << start << ": still running 60 s after the Ctrl-C:\n"
                                          << process_states(root) << "the output's end:\n"
                                          << last_lines(run.output(), 30);
        EXPECT_EQ(run.exit_code(), 0) << run.output();
        std::string out = run.output();
        EXPECT_EQ(tk_test_count(out, "enter tk_app_main_exit"), 1) << out;
        EXPECT_EQ(tk_test_count(out, "tk_app_main_destroy finished"), 1) << "tovapp stopped in order:\n" << out;
        EXPECT_TRUE(tk_test_peer_netns().empty()) << joined(tk_test_peer_netns());
        EXPECT_FALSE(tk_test_exists("/sys/class/net/tovcam0")) << "the next start takes the uplink's name";
        // The peer's daemons end with their pipe from the sandbox, just after it.
        EXPECT_TRUE(tk_test_wait_until([&] { return tk_test_processes_of_root(root).empty(); }, 30000))
            << joined(tk_test_processes_of_root(root));
        if (HasFailure())
            break;
    }
}

} // namespace
