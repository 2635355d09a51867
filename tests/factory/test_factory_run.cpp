// `tovapp factory` in a sandbox whose eth0 leads to a peer network: the factory
// network comes up, RTSP plays from the peer, the command socket answers the
// production tool, and the identity it writes survives a restart, which the
// marker files then send into another mode. One camera, restarted once.
#include "card_image.h"
#include "tk_hdi_flash.h"
#include "tk_plat_mount.h"
#include "tk_test_net.h"
#include "tk_test_process.h"
#include "tk_test_root.h"

#include <csignal>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char kFailed[] = "FAILED[interface return fail]";

// Shared by every test: one tovapp process started in SetUpTestSuite serves the whole suite, and
// the tests rely on gtest's default declaration order, since later tests read identity and files
// written by earlier ones.
class FactoryRun : public ::testing::Test {
protected:
    // Sandbox root, passed to the app as TK_ROOT; every faked /proc, /sys, /data, /tmp and /mnt
    // path below is built under it.
    static std::string root;
    // The running camera; start() replaces it, so after the restart in the last test it refers to
    // the second process.
    static std::unique_ptr<TestProcess> app;

    // The faked board files fix the answers checked later: 62464 kB is 61 MiB, answered as class
    // 64; the two mtdblock rows give 256 + 16128 = 16384 KiB, answered as 16; wlan0's level -45
    // becomes get_rssi:-45; CHIP_VERSION gives get_chip_version:0x01.
    static void SetUpTestSuite()
    {
        root = tk_test_root();
        // ASSERT in a static void function only returns from it, so without a peer the rest of the
        // setup is skipped.
        ASSERT_TRUE(tk_test_has_peer());
        // The peer's end of the link holds the factory gateway.
        ASSERT_EQ(tk_test_peer_run("ip addr add 192.168.12.1/24 dev \"$TK_PEER_LINK\""), 0);
        tk_test_write(root + "/proc/meminfo", "MemTotal:          62464 kB\nMemFree:           30000 kB\n");
        tk_test_write(root + "/proc/partitions", "major minor  #blocks  name\n\n"
                                                 "  31        0        256 mtdblock0\n"
                                                 "  31        1      16128 mtdblock1\n");
        // These directories are created for the wireless and chip files written next.
        mkdirs("/proc/net");
        mkdirs("/sys/devices/virtual/mstar/msys");
        tk_test_write(root + "/proc/net/wireless",
                      "Inter-| sta-|   Quality        |\n wlan0: 0000   70.  -45.  -256        0      0\n");
        tk_test_write(root + "/sys/devices/virtual/mstar/msys/CHIP_VERSION", "0x01\n");
        // A card that the board mounted before the program started.
        std::string card = tk_test_tmpdir() + "/card.img";
        // The card is made and mounted before start, so get_tfcard, the microphone recording and
        // the QA marker of the last test all find it at /mnt/disk_0.
        card_make(card, "vfat", {});
        card_insert(card, "mmcblk0p1");
        mkdirs("/mnt/disk_0");
        ASSERT_EQ(tk_plat_mount("/dev/mmcblk0p1", "/mnt/disk_0", "vfat", 0xC0ED0000, ""), 0);
        start();
        // Waits up to 30 s for factory mode; the console output is printed if it never appears.
        ASSERT_TRUE(app->wait_output("enterFactoryMode", 30000)) << app->output();
        EXPECT_NE(app->output().find("hello factory_main"), std::string::npos);
    }

    static void TearDownTestSuite() { app.reset(); }

    // Each call launches a fresh process on the same root, so flash identity and card contents
    // carry over between runs.
    static void start()
    {
        app = std::make_unique<TestProcess>(std::vector<std::string>{tk_test_bin("tovapp"), "factory"},
                                            std::vector<std::string>{"TK_ROOT=" + root});
    }

    static std::string socket_path() { return root + "/tmp/factory"; }

    // ASSERT here aborts only this helper, not the caller, so a failed mkdir surfaces as a failure
    // while the caller goes on.
    static void mkdirs(const std::string &dir)
    {
        ASSERT_EQ(system(("mkdir -p '" + root + dir + "'").c_str()), 0);
    }

    // Retries up to 100 times at 100 ms, about 10 s, because the socket may not be listening yet;
    // if no request ever succeeds, the empty answer is returned and the comparison fails on it.
    static std::string ask(const std::string &request)
    {
        std::string answer;
        for (int i = 0; i < 100 && !tk_test_unix_request(socket_path(), request, &answer); i++)
            usleep(100000); // the server starts with factory mode
        return answer;
    }

    // Everything the camera logged: console, log files, persistent log.
    static std::string all_logs()
    {
        // Joins the console output, /data/syslog and the log_ files under /tmp, so a secret that
        // reached any of them is found by one search.
        std::string text = app->output() + tk_test_read(root + "/data/syslog");
        for (auto &name : tk_test_dir_names(root + "/tmp", "log_"))
            text += tk_test_read(root + "/tmp/" + name);
        return text;
    }

    // Reads the whole info block and cuts the field out at its offset; the text ends at the first
    // NUL or at the field size, whichever comes first.
    static std::string identity(int field)
    {
        unsigned char block[TK_HDI_FLASH_INFO_LEN];
        int offset = 0, size = 0;
        if (!tk_hdi_flash_id_field(field, &offset, &size) || tk_hdi_flash_id_info_get(block, sizeof block) != 0)
            return "(unreadable)";
        const char *text = reinterpret_cast<const char *>(block) + offset;
        return std::string(text, strnlen(text, size));
    }
};

std::string FactoryRun::root;
std::unique_ptr<TestProcess> FactoryRun::app;

// Polls every 100 ms for timeout_ms / 100 rounds and then checks once more; for 5000 that is 50
// polls plus one final check, and a timeout under 100 checks only once.
bool wait_until(const std::function<bool()> &done, int timeout_ms)
{
    for (int i = 0; i < timeout_ms / 100; i++) {
        if (done())
            return true;
        usleep(100000);
    }
    return done();
}

bool wait_text(const std::function<std::string()> &read, const std::string &text, int timeout_ms)
{
    return wait_until([&] { return read().find(text) != std::string::npos; }, timeout_ms);
}

TEST_F(FactoryRun, BringsUpTheFactoryNetworkAndStreamsOverRtsp)
{
    ASSERT_TRUE(app->wait_output("start play rtsp", 30000)) << app->output();
    std::string out;
    // Runs in the test's own namespace, where eth0 is the camera's link, to see the address and
    // route the factory mode set.
    tk_test_run({"/bin/sh", "-c", "ip -4 addr show eth0; ip route"}, &out);
    EXPECT_NE(out.find("inet 192.168.12.100/24"), std::string::npos) << out;
    EXPECT_NE(out.find("default via 192.168.12.1 dev eth0"), std::string::npos) << out;

    // From the peer, as the production line's PC sees the camera.
    std::string probe;
    // Up to three ffprobe tries of 20 s each, stopping once the video codec is seen, because the
    // stream may not be ready on the first connect.
    for (int i = 0; i < 3 && probe.find("hevc") == std::string::npos; i++)
        tk_test_peer_run("timeout 20 ffprobe -v error -rtsp_transport tcp -show_entries stream=codec_name -of "
                         "csv=p=0 rtsp://192.168.12.100:8554/md0_0 2>&1",
                         &probe);
    EXPECT_NE(probe.find("hevc"), std::string::npos) << probe;
    EXPECT_NE(probe.find("pcm_alaw"), std::string::npos) << probe;

    // Lines prefixed "allowed" were executed by the board stubs; "recorded" lines were only
    // logged, as the telnetd check's message says.
    std::string commands = tk_test_read(root + "/tmp/board/commands.log");
    EXPECT_NE(commands.find("allowed busybox ifconfig eth0 192.168.12.100 netmask 255.255.255.0"), std::string::npos)
        << commands;
    EXPECT_NE(commands.find("allowed busybox route add default gw 192.168.12.1"), std::string::npos);
    EXPECT_NE(commands.find("recorded telnetd -p 2233"), std::string::npos) << "recorded, never run";
}

TEST_F(FactoryRun, CommandsAnswerAsTheProductionToolExpects)
{
    // The cases run in order, so each get follows the set it reads back; ",x" has an empty name,
    // answered as ":" plus the failure, and "set_deviceid,dev0042,ignored" keeps only the text
    // before the second comma.
    const std::string F = kFailed;
    struct {
        const char *request;
        std::string answer;
    } cases[] = {
        {"get_factory_version", "get_factory_version:1.3"},
        {"foo", "foo:" + F},
        {",x", ":" + F},
        {"set_sn", "set_sn:" + F},
        {"set_sn,TV9546A240500000000042", "set_sn:OK"},
        {"get_sn", "get_sn:TV9546A240500000000042"},
        {"set_deviceid,dev0042,ignored", "set_deviceid:OK"},
        {"get_deviceid", "get_deviceid:dev0042"},
        {"set_device_name,cam0042", "set_device_name:OK"},
        {"set_device_name,bad name", "set_device_name:" + F},
        {"get_device_name", "get_device_name:cam0042"},
        {"set_device_tovrinax_secret,S3cretTov0042", "set_device_tovrinax_secret:OK"},
        {"get_device_tovrinax_secret", "get_device_tovrinax_secret:S3cretTov0042"},
        {"set_device_ali_secret,S3cretAli0042", "set_device_ali_secret:OK"},
        {"get_device_ali_secret", "get_device_ali_secret:S3cretAli0042"},
        {"set_eth_mac,a1b2c3d4e5f6", "set_eth_mac:OK"},
        {"set_eth_mac,a1b2c3d4e5f6ff", "set_eth_mac:" + F},
        {"get_eth_mac", "get_eth_mac:a1:b2:c3:d4:e5:f6"},
        {"set_wifi_mac,a1:b2:c3:d4:e5:f7", "set_wifi_mac:OK"},
        {"get_wifi_mac", "get_wifi_mac:a1:b2:c3:d4:e5:f7"},
        {"get_ram_size", "get_ram_size:64"},
        {"get_rom_size", "get_rom_size:16"},
        {"get_product_name", "get_product_name:PX482"},
        {"get_hw_version", "get_hw_version:SSC335_V10"},
        {"get_sw_version", "get_sw_version:10001"},
        {"get_sw_pubtime", "get_sw_pubtime:202501010000"},
        {"get_chip_version", "get_chip_version:0x01"},
        {"get_runtime", "get_runtime:120"},
        {"get_wifi_rssi_result", "get_wifi_rssi_result:" + F},
        {"get_rssi", "get_rssi:-45"},
        {"get_con_wifi", "get_con_wifi:" + F},
        {"get_wifi_ip", "get_wifi_ip:" + F},
        {"set_led_color", "set_led_color:" + F},
        {"set_led_color,1", "set_led_color:OK"},
        {"close_led_brightness,0", "close_led_brightness:OK"},
        {"start_ircut_test", "start_ircut_test:OK"},
        {"play_audio", "play_audio:OK"},
        {"stop_speaker", "stop_speaker:OK"},
    };
    // The table also checks format conversions: the eth MAC is stored as bare digits but answered
    // with colons, and the wifi MAC given with colons is stored as bare digits.
    for (auto &c : cases)
        EXPECT_EQ(ask(c.request), c.answer) << c.request;

    // These readings vary from run to run, so only the name, a colon and an optionally negative
    // integer are checked.
    for (const char *query : {"get_ircut_iso", "get_ircut_rg", "get_ir_color"}) {
        std::string answer = ask(query);
        EXPECT_TRUE(std::regex_match(answer, std::regex(std::string(query) + ":-?[0-9]+"))) << answer;
    }
    EXPECT_TRUE(std::regex_match(ask("get_factory_pubtime"),
                                 std::regex("get_factory_pubtime:20[0-9]{2}-[0-9]+-[0-9]+ [0-9]+:[0-9]+:[0-9]+")));

    // The writes are in the factory records (checked by their checksum on read).
    EXPECT_EQ(identity(TK_HDI_FLASH_ID_SN), "TV9546A240500000000042");
    EXPECT_EQ(identity(TK_HDI_FLASH_ID_DEVICE_NAME), "cam0042");
    EXPECT_EQ(identity(TK_HDI_FLASH_ID_DEVICE_SECRET), "S3cretTov0042");
    EXPECT_EQ(identity(TK_HDI_FLASH_ID_ETH_MAC), "a1b2c3d4e5f6");
    EXPECT_EQ(identity(TK_HDI_FLASH_ID_WIFI_MAC), "a1b2c3d4e5f7");

    // The command name must appear in the logs, showing the logs being searched are live, while
    // neither secret value may appear in them.
    std::string logs = all_logs();
    EXPECT_NE(logs.find("doCmd :get_device_tovrinax_secret"), std::string::npos) << "the log is the one read";
    for (const char *secret : {"S3cretTov0042", "S3cretAli0042"})
        EXPECT_EQ(logs.find(secret), std::string::npos) << secret << " reached a log";

    // A board with more memory than the product class allows.
    tk_test_write(root + "/proc/meminfo", "MemTotal:         614400 kB\n");
    EXPECT_EQ(ask("get_ram_size"), "get_ram_size:" + F);
}

TEST_F(FactoryRun, SocketServesRootOnlyAndOutlivesASilentClient)
{
    struct stat st {};
    // Masking with 07777 drops the file-type bits, so only the permission bits must be exactly
    // 0600.
    ASSERT_EQ(stat(socket_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // Preset to a non-empty text so the check proves the request really completed and cleared the
    // answer.
    std::string answer = "unchanged";
    ASSERT_TRUE(tk_test_unix_request(socket_path(), "", &answer));
    EXPECT_EQ(answer, "") << "nothing sent, nothing answered";
    EXPECT_EQ(ask("get_factory_version"), "get_factory_version:1.3") << "the next client is served";

    // Another user: the file's mode keeps it out; opened up, the peer check does.
    // (The test's scratch folder is opened for the walk to the socket.)
    ASSERT_EQ(chmod(tk_test_tmpdir().c_str(), 0711), 0);
    // The child drops to uid 65534 and reports through the pipe: first byte 'y' if the request
    // went through, 'a' if it failed with EACCES, 'n' otherwise, followed by any answer text.
    auto as_nobody = [&](std::string *got) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            std::string a;
            char rc = setuid(65534) == 0 && tk_test_unix_request(socket_path(), "get_device_tovrinax_secret", &a)
                          ? 'y'
                          : (errno == EACCES ? 'a' : 'n');
            a.insert(0, 1, rc);
            (void)!write(fds[1], a.data(), a.size());
            // _exit skips the atexit handlers and stdio flushing the forked copy of the test
            // process would otherwise run.
            _exit(0);
        }
        close(fds[1]);
        char buf[256];
        got->clear();
        // Reads until EOF, which comes once the child has exited and closed its end.
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
            got->append(buf, n);
        close(fds[0]);
        waitpid(pid, nullptr, 0);
    };
    std::string got;
    as_nobody(&got);
    EXPECT_EQ(got, "a") << "connect refused by the file's mode";
    // With the mode opened, the connect succeeds, so the empty answer after 'y' comes from the
    // server's own check of the client's uid.
    ASSERT_EQ(chmod(socket_path().c_str(), 0666), 0);
    as_nobody(&got);
    EXPECT_EQ(got, "y") << "connected, and closed without an answer";
    // Restores both modes so the following tests see the socket and scratch folder as before.
    ASSERT_EQ(chmod(socket_path().c_str(), 0600), 0);
    chmod(tk_test_tmpdir().c_str(), 0700);
    EXPECT_TRUE(wait_text([] { return app->output(); }, "refused a client of uid 65534", 5000));
    EXPECT_EQ(ask("get_factory_version"), "get_factory_version:1.3");
}

TEST_F(FactoryRun, KeyHeldWithACardRecordsAndMarksTheTests)
{
    // Before the key is pressed, the power key status is refused.
    EXPECT_EQ(ask("get_powerkey_status"), std::string("get_powerkey_status:") + kFailed);
    EXPECT_EQ(ask("get_tfcard"), "get_tfcard:1");
    // Writing 0 to gpio66 is what makes the app see the key held; the button, card and microphone
    // marks all follow from this single press.
    tk_test_write(root + "/sys/class/gpio/gpio66/value", "0");
    const std::string config = root + "/data/config/user/rw_factory_config.json";
    auto read_config = [&] { return tk_test_read(config); };
    auto passed = [&](const char *key) {
        // Matches "key": "success" anywhere in the JSON text, allowing whitespace after the colon.
        return std::regex_search(read_config(), std::regex(std::string("\"") + key + "\":\\s*\"success\""));
    };
    EXPECT_TRUE(wait_until([&] { return passed("rw_factory_button"); }, 10000)) << read_config();
    EXPECT_TRUE(passed("rw_factory_tfcard")) << read_config();
    EXPECT_TRUE(wait_until([&] { return tk_test_size(root + "/mnt/disk_0/audio") > 0; }, 5000))
        << "the microphone goes to the card";
    // Releasing the key, back to 1, turns the status answer to OK.
    tk_test_write(root + "/sys/class/gpio/gpio66/value", "1");
    EXPECT_EQ(ask("get_powerkey_status"), "get_powerkey_status:OK");
}

TEST_F(FactoryRun, WifiCommandsUseTheBoardToolsOnly)
{
    EXPECT_EQ(ask("connect_wifi_ssid,anything"), "connect_wifi_ssid:OK");
    // iperf is only recorded, so its report is empty and the answer falls back to rssi -100 and
    // zero speed.
    EXPECT_EQ(ask("test_wifi"), "test_wifi:rssi:-100\n      0.00Mbits/sec\n") << "iperf measured nothing";
    std::string commands = tk_test_read(root + "/tmp/board/commands.log");
    // The SSID in the command is fixed text, independent of the request's parameter, as the next
    // checks confirm.
    EXPECT_NE(commands.find("recorded sta_connect.sh wlan0 544f565f4155544f54455354 NONE NONE"), std::string::npos)
        << commands;
    EXPECT_NE(commands.find("recorded iperf -c 192.168.11.101 -i 1 -t 6"), std::string::npos) << commands;
    EXPECT_EQ(commands.find("anything"), std::string::npos) << "the parameter never reaches a command";
    // The wifi test stops the factory RTSP server, so it runs after the streaming test.
    EXPECT_NE(app->output().find("factory rtsp server stopped"), std::string::npos);
}

// Last: the mark ends the factory test, and the next start follows the marker.
TEST_F(FactoryRun, VerifiedIdentitySurvivesARestartThatTheMarkerSendsToQaIr)
{
    // verify_mac stores the test result mark that the next start reads when choosing its mode.
    EXPECT_EQ(ask("verify_mac"), "verify_mac:OK");
    EXPECT_EQ(identity(TK_HDI_FLASH_ID_TEST_RESULT), "testok");
    app->send(SIGTERM);
    ASSERT_TRUE(app->wait_exit(60000));

    // With the test mark set, the marker file on the card picks QA IR mode at the next start.
    tk_test_write(root + "/mnt/disk_0/_tov_qa_ir_mode", ""); // on the card, still mounted
    start();
    ASSERT_TRUE(app->wait_output("enterQaIrMode", 30000)) << app->output();
    // The QA LED thread switches the white light on at level 40 and off, each second.
    const std::string white = root + "/sys/class/pwm/pwmchip0/pwm9/";
    auto white_is = [&](char enable) {
        // The light counts as on only when duty_cycle begins with 20000 and enable holds the
        // expected character.
        return tk_test_read(white + "duty_cycle").find("20000") == 0 && tk_test_read(white + "enable")[0] == enable;
    };
    EXPECT_TRUE(wait_until([&] { return white_is('1'); }, 5000)) << tk_test_read(white + "duty_cycle");
    EXPECT_TRUE(wait_until([&] { return white_is('0'); }, 3000));
    EXPECT_FALSE(tk_test_exists(socket_path())) << "no command socket in QA IR mode";
    // app now holds only the second process's output, so this shows factory mode was not entered
    // again.
    EXPECT_EQ(app->output().find("enterFactoryMode"), std::string::npos);

    EXPECT_EQ(identity(TK_HDI_FLASH_ID_SN), "TV9546A240500000000042");
    // The device id and ali secret were written by the command test; reading them after the
    // restart shows they persist in flash.
    EXPECT_EQ(identity(TK_HDI_FLASH_ID_DEVICE_ID), "dev0042");
    EXPECT_EQ(identity(TK_HDI_FLASH_ID_DEVICE_SECRET2), "S3cretAli0042");
    EXPECT_EQ(identity(TK_HDI_FLASH_ID_ETH_MAC), "a1b2c3d4e5f6");
}

} // namespace
