// The cloud firmware download end to end in one process: the client record on
// the kit's in-memory link, an image announced by the cloud and served over
// HTTPS by openssl s_server -WWW, the task "update_task" fetching it into the
// hand-over segment, a stand-in for tovupgrade writing /tmp/update_info as the
// upgrade program does, and the application's reboots, log uploads and cache
// drops recorded. The long pauses of the download run on a clock 100 times
// faster.
#include "iot_client.h"
#include "linkkit_api.h"
#include "linkkit_mem.h"
#include "tk_client_hooks.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_soft_timer.h"
#include "tk_test_clock.h"
#include "tk_test_pki.h"
#include "tk_test_process.h"
#include "tk_test_root.h"
#include "tk_upgrade_handover.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

#define WWW_PORT "14451"
const char kAnnouncedVersion[] = "9.9.9";

// What the application was asked to do, and what the cloud and the application
// heard, in order.
struct Seen {
    std::mutex mutex;
    std::vector<int> events;
    std::vector<std::string> reboots; // caller|type
    int uploads = 0;
    int drops = 0;
    std::vector<std::string> reports; // the Ota* property posts
    bool connected = false;
    bool fota = false;
};
Seen seen;

int on_event(intptr_t sub, int event)
{
    std::lock_guard<std::mutex> lock(seen.mutex);
    EXPECT_EQ(sub, (intptr_t)iot_client_get());
    if (event >= IOT_CLIENT_EV_UPGRADE_START) // the upgrade's, not the connection's
        seen.events.push_back(event);
    else if (event == IOT_CLIENT_EV_CONNECTED)
        seen.connected = true;
    return 0;
}

int on_reboot(const char *caller, int, int type)
{
    std::lock_guard<std::mutex> lock(seen.mutex);
    seen.reboots.push_back(std::string(caller) + "|" + std::to_string(type));
    return 16; // a test board keeps running
}

int on_upload_log(int mode, const char *phone)
{
    std::lock_guard<std::mutex> lock(seen.mutex);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(phone, nullptr);
    seen.uploads++;
    return 0;
}

int on_drop_caches(void)
{
    std::lock_guard<std::mutex> lock(seen.mutex);
    seen.drops++;
    return 0;
}

int on_data_reset(void) { return 0; }
const tk_client_sys_ops sys_ops = {on_reboot, on_data_reset, on_upload_log, on_drop_caches};

// Replaces the client's own firmware callback, so the test decides when the
// task runs.
int on_fota(int type, const char *version)
{
    std::lock_guard<std::mutex> lock(seen.mutex);
    seen.fota = type == 0 && std::string(version) == kAnnouncedVersion;
    return 0;
}

// Moves the kit's uplink into seen.reports (Ota* posts only).
void collect_uplink()
{
    for (auto &m : lk_mem_take_uplink())
        if (m.first == "up/property/post" && m.second.compare(0, 5, "{\"Ota") == 0) {
            std::lock_guard<std::mutex> lock(seen.mutex);
            seen.reports.push_back(m.second);
        }
}

bool wait_report(const std::string &report, int ms)
{
    for (TestDeadline d(ms); !d.passed(); usleep(5000)) {
        collect_uplink();
        std::lock_guard<std::mutex> lock(seen.mutex);
        if (std::find(seen.reports.begin(), seen.reports.end(), report) != seen.reports.end())
            return true;
    }
    return false;
}

// The reports in the order of their first occurrence (a value read again by the
// once-a-second wait is posted again).
std::vector<std::string> first_reports()
{
    collect_uplink();
    std::lock_guard<std::mutex> lock(seen.mutex);
    std::vector<std::string> out;
    for (auto &r : seen.reports)
        if (std::find(out.begin(), out.end(), r) == out.end())
            out.push_back(r);
    return out;
}

std::string tmp_file(const char *name) { return tk_test_root() + name; }

// tovupgrade rewrites /tmp/update_info whole (a new file renamed over the old).
void write_update_info(const std::string &text)
{
    std::string next = tmp_file(UPDATE_INFO_PATH) + ".new";
    tk_test_write(next, text + '\0');
    ASSERT_EQ(rename(next.c_str(), tmp_file(UPDATE_INFO_PATH).c_str()), 0);
}

// The upgrade program's side: once /tmp/update_flag is there, it notes what it
// was handed and writes each step, waiting until the task has posted the
// step's progress before it writes the next.
class FakeUpgrade {
public:
    explicit FakeUpgrade(std::vector<std::pair<int, int>> steps) : steps_(std::move(steps))
    {
        thread_ = std::thread([this] { run(); });
    }
    ~FakeUpgrade() { join(); }
    void join()
    {
        if (thread_.joinable())
            thread_.join();
    }
    std::string info, flag; // /tmp/update_info and /tmp/update_flag as handed over

private:
    void run()
    {
        TestDeadline d(10000);
        // The flag is whole once its 5 bytes are there (the file shows first).
        while (tk_test_size(tmp_file(UPDATE_FLAG_FILE)) < 5 && !d.passed())
            usleep(5000);
        flag = tk_test_read(tmp_file(UPDATE_FLAG_FILE));
        info = tk_test_read(tmp_file(UPDATE_INFO_PATH));
        for (auto &s : steps_) {
            write_update_info("{\"progress\":" + std::to_string(s.first) + ",\"errcode\":" + std::to_string(s.second) +
                              "}");
            wait_report("{\"OtaBurnProgress\":" + std::to_string(s.first) + "}", 5000);
        }
    }
    std::vector<std::pair<int, int>> steps_;
    std::thread thread_;
};

std::string dir;
std::unique_ptr<TestProcess> www;
std::string image;

class IotClientOta : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tk_tbx_set_log_output_mode(2);
        tk_sleep_scale_set(100);
        dir = tk_test_tmpdir() + "/ota";
        TestPki pki = tk_test_pki_make(dir);
        for (int i = 0; i < 300000; i++)
            image.push_back((char)(i * 13 + i / 509));
        tk_test_write(dir + "/fw.bin", image);
        www.reset(new TestProcess({"/bin/sh", "-c",
                                   "cd '" + dir + "' && exec /usr/bin/openssl s_server -accept 127.0.0.1:" WWW_PORT
                                                  " -tls1_2 -WWW -cert '" +
                                       pki.good + "' -key '" + pki.good_key + "'"}));
        ASSERT_TRUE(www->wait_output("ACCEPT", 60000)) << www->output();
        tk_test_write(tk_test_root() + "/etc/linkkit_ca.pem", tk_test_read(pki.ca));
        tk_test_write(tk_test_root() + "/etc/linkkit.json",
                      "{\"transport\": \"memory\", \"ca_file\": \"/etc/linkkit_ca.pem\"}");

        tk_client_sys_ops_register(&sys_ops);
        connect_client();
    }

    static void connect_client()
    {
        {
            std::lock_guard<std::mutex> lock(seen.mutex);
            seen.connected = false;
        }
        ASSERT_EQ(iot_client_open("pk1,cam1,s3cret", 0, on_event, nullptr), 0);
        ASSERT_EQ(IOT_RegisterCallback(ITE_FOTA, (iot_any_cb)on_fota), 0);
        ASSERT_EQ(iot_client_connect(), 0);
        // The connection posts every cached property, the Ota* ones among them,
        // and raises event 0 last: the tests see only what comes after.
        for (TestDeadline d(10000); !d.passed(); usleep(5000)) {
            std::lock_guard<std::mutex> lock(seen.mutex);
            if (seen.connected)
                return;
        }
        FAIL() << "the kit did not connect";
    }

    static void TearDownTestSuite()
    {
        iot_client_free();
        tk_client_sys_ops_register(nullptr);
        www.reset();
        tk_sleep_scale_set(1);
    }

    // A camera just booted: no hand-over files, nothing seen yet.
    void SetUp() override
    {
        for (const char *f : {UPDATING_FLAG, UPDATE_FLAG_FILE, UPDATE_INFO_PATH})
            unlink(tmp_file(f).c_str());
        collect_uplink();
        std::lock_guard<std::mutex> lock(seen.mutex);
        seen.events.clear();
        seen.reboots.clear();
        seen.reports.clear();
        seen.uploads = seen.drops = 0;
        seen.fota = false;
    }

    // The cloud announces a file of the HTTPS server; the kit has the notice.
    static void announce(const std::string &file, const std::string &sha, size_t size)
    {
        lk_mem_inject("down/ota", std::string("{\"version\":\"") + kAnnouncedVersion +
                                      "\",\"url\":\"https://localhost:" WWW_PORT "/" + file + "\",\"size\":" +
                                      std::to_string(size) + ",\"sha256\":\"" + sha + "\"}");
        for (TestDeadline d(5000); !d.passed(); usleep(5000)) {
            std::lock_guard<std::mutex> lock(seen.mutex);
            if (seen.fota)
                return;
        }
        FAIL() << "the firmware notice did not reach the kit";
    }

    // The task as the firmware callback starts it; returns when it has ended by
    // itself (destroying it would ask it to stop); between, when given, runs
    // meanwhile, the task running beside it.
    static void run_update_task(const std::function<void()> &between = nullptr)
    {
        long id = 0;
        ASSERT_EQ(tk_task_create(&id, "update_task", update_task_proc, (void *)"ignored", 0, 0x20000, 76), TK_OK);
        if (between)
            between();
        for (TestDeadline d(20000); !d.passed(); usleep(5000)) {
            tk_task_view tasks[80];
            int n = tk_task_snapshot(tasks, 80);
            if (std::none_of(tasks, tasks + n, [id](const tk_task_view &t) { return t.task_id == id; }))
                return;
        }
        FAIL() << "update_task did not end";
    }

    static std::vector<int> events()
    {
        std::lock_guard<std::mutex> lock(seen.mutex);
        return seen.events;
    }
    static std::vector<std::string> reboots()
    {
        std::lock_guard<std::mutex> lock(seen.mutex);
        return seen.reboots;
    }
    static int uploads()
    {
        std::lock_guard<std::mutex> lock(seen.mutex);
        return seen.uploads;
    }
    static int drops()
    {
        std::lock_guard<std::mutex> lock(seen.mutex);
        return seen.drops;
    }
};

// The "ota timer" slots in use.
std::vector<int> ota_timers()
{
    std::vector<int> out;
    tk_soft_timer t;
    for (int i = 0; i < TK_SOFT_TIMER_MAX; i++)
        if (tk_soft_timer_get(i, &t) == 0 && std::string(t.name) == "ota timer")
            out.push_back(i);
    return out;
}

// A download that the upgrade program then burns: the image lands in the
// segment byte for byte, the hand-over files are written, each value the
// program writes is posted, the verdict picks the application's events, and
// the camera reboots. The 10-minute timer is armed once, however often a
// download starts.
TEST_F(IotClientOta, DownloadHandsOverReportsAndReboots)
{
    struct Case {
        const char *name;
        int auto_upgrade;
        std::vector<std::pair<int, int>> steps; // progress, errcode as tovupgrade writes them
        std::vector<int> events;
        std::vector<std::string> tail; // the reports after OtaBurnProgress 0
        int uploads;
    } cases[] = {
        {"asked for by the cloud, success", 0, {{40, -1}, {100, 1}}, {10, 12},
         {"{\"OtaBurnProgress\":40}", "{\"OtaStatusCode\":-1}", "{\"OtaBurnProgress\":100}", "{\"OtaStatusCode\":1}"},
         0},
        {"automatic, success: no event at the end", 1, {{100, 1}}, {11},
         {"{\"OtaBurnProgress\":100}", "{\"OtaStatusCode\":1}"}, 0},
        // tovupgrade writes no progress 100 on a failure: its errcode ends the wait.
        {"the upgrade program refuses the image", 0, {{30, -1}, {30, 13}}, {10, 13},
         {"{\"OtaBurnProgress\":30}", "{\"OtaStatusCode\":-1}", "{\"OtaStatusCode\":13}"}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        iot_client_get()->auto_upgrade = c.auto_upgrade;
        announce("fw.bin", tk_test_sha256_hex(image), image.size());
        int64_t start = tk_test_now_ms();
        std::string info, flag;
        {
            FakeUpgrade upgrade(c.steps);
            run_update_task();
            upgrade.join();
            info = upgrade.info;
            flag = upgrade.flag;
        }
        EXPECT_EQ(info, "{\"size\":" + std::to_string(image.size()) + "}" + '\0');
        EXPECT_EQ(flag, std::string("1234", 5));
        EXPECT_LT(tk_test_now_ms() - start, 8000) << "the pauses run on the short clock (11 s on the real one)";
        EXPECT_EQ(tk_test_shm_read(SHM_IMAGE_KEY, image.size()), image);
        EXPECT_TRUE(tk_test_exists(tmp_file(UPDATING_FLAG)));
        EXPECT_EQ(iot_client_get()->upgrade_running, 1);

        std::vector<std::string> reports = {"{\"OtaStatus\":1}", "{\"OtaBurnProgress\":0}"};
        reports.insert(reports.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(first_reports(), reports);
        EXPECT_EQ(events(), c.events);
        EXPECT_EQ(uploads(), c.uploads);
        EXPECT_EQ(reboots(), std::vector<std::string>{"update_task_proc|0"});
        EXPECT_EQ(drops(), 1);

        std::vector<int> timers = ota_timers();
        ASSERT_EQ(timers.size(), 1u);
        EXPECT_EQ(timers[0], iot_client_get()->ota_timer);
        tk_soft_timer t;
        ASSERT_EQ(tk_soft_timer_get(timers[0], &t), 0);
        EXPECT_EQ(t.period, 600000);
        EXPECT_EQ(t.first_delay, 0);
        // When it fires, the camera reboots.
        t.callback(t.argument);
        EXPECT_EQ(reboots().back(), "iot_ota_timer_timeout|0");
    }
}

// A download that fails (the digest does not match) hands nothing over: status
// 16, a log upload and a reboot.
TEST_F(IotClientOta, FailedDownloadReportsSixteenAndReboots)
{
    struct Case {
        const char *name;
        std::string file, sha;
        size_t size;
    } cases[] = {
        {"wrong digest", "fw.bin", tk_test_sha256_hex(image + "x"), image.size()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        iot_client_get()->auto_upgrade = 0;
        announce(c.file, c.sha, c.size);
        run_update_task();
        EXPECT_EQ(first_reports(), (std::vector<std::string>{"{\"OtaStatus\":1}", "{\"OtaStatusCode\":16}"}));
        EXPECT_EQ(events(), std::vector<int>{10});
        EXPECT_EQ(uploads(), 1);
        EXPECT_EQ(reboots(), std::vector<std::string>{"update_task_proc|0"});
        EXPECT_FALSE(tk_test_exists(tmp_file(UPDATE_FLAG_FILE))) << "nothing may be handed to tovupgrade";
    }
}

// An image announced one byte larger than the hand-over segment holds never
// reaches the client: the kit drops the notice, so no download starts.
TEST_F(IotClientOta, ImagePastTheSegmentIsNeverAnnounced)
{
    const std::string notice = std::string("{\"version\":\"") + kAnnouncedVersion +
                               "\",\"url\":\"https://localhost:" WWW_PORT "/fw.bin\",\"size\":" +
                               std::to_string(SHM_IMAGE_SIZE + 1) + ",\"sha256\":\"" + tk_test_sha256_hex(image) +
                               "\"}";
    const std::string dropped =
        "linkkit: dropped a message on \"down/ota\" (" + std::to_string(notice.size()) + " bytes)";
    ASSERT_EQ(tk_test_log_text().find(dropped), std::string::npos);
    lk_mem_inject("down/ota", notice);
    TestDeadline d(5000);
    while (tk_test_log_text().find(dropped) == std::string::npos && !d.passed())
        usleep(5000);
    EXPECT_NE(tk_test_log_text().find(dropped), std::string::npos);
    {
        std::lock_guard<std::mutex> lock(seen.mutex);
        EXPECT_FALSE(seen.fota);
    }
    EXPECT_TRUE(first_reports().empty());
}

// While an upgrade runs (its mark in /tmp), a second request ends at once:
// no events, no reports, no timer change, no reboot.
TEST_F(IotClientOta, SecondRequestWhileUpgradingEndsAtOnce)
{
    tk_test_write(tmp_file(UPDATING_FLAG), "");
    int timer = iot_client_get()->ota_timer;
    announce("fw.bin", tk_test_sha256_hex(image), image.size());
    run_update_task();
    collect_uplink();
    EXPECT_TRUE(first_reports().empty());
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(reboots().empty());
    EXPECT_EQ(iot_client_get()->ota_timer, timer);
    EXPECT_FALSE(tk_test_exists(tmp_file(UPDATE_FLAG_FILE)));
    EXPECT_NE(tk_test_log_text().find("upgrade is running, exit."), std::string::npos);
}

// The stop order frees the cloud client while tovapp burns the image (the task
// is never joined): the verdict still ends in the reboot, without the event
// the gone client would have raised, and nothing touches the freed record.
TEST_F(IotClientOta, ClientStoppedWhileTheImageBurns)
{
    iot_client_get()->auto_upgrade = 0;
    announce("fw.bin", tk_test_sha256_hex(image), image.size());
    run_update_task([] {
        // The verdict is written whatever happens, so that the task ends.
        EXPECT_TRUE(wait_report("{\"OtaBurnProgress\":0}", 10000)) << "the task waits for the verdict";
        iot_client_free();
        write_update_info("{\"progress\":100,\"errcode\":1}");
    });
    EXPECT_EQ(events(), std::vector<int>{10}) << "no event 12 from a stopped client";
    EXPECT_EQ(reboots(), std::vector<std::string>{"update_task_proc|0"});
    connect_client();
}

// Reports and events come from the settings threads (web, LAN, ONVIF) while the
// stop order frees the client: none of them may reach the freed record (the
// sanitizers end the program when one does); between a stop and the next start
// they find no client and answer so.
TEST_F(IotClientOta, ReportsRacingTheStop)
{
    const char text[] = "{\"OtaStatus\":0}";
    std::atomic<bool> done{false};
    std::atomic<int> calls{0};
    std::thread reports([&] {
        while (!done) {
            // (Without a client, slower: each refusal is logged.)
            if (iot_client_post_property(text, (int)sizeof text) != 0)
                usleep(1000);
            iot_client_post_event(3, nullptr);
            calls++;
        }
    });
    for (int cycle = 0; cycle < 5; cycle++) {
        int before = calls;
        for (TestDeadline d(10000); calls < before + 2 && !d.passed();)
            usleep(1000);
        EXPECT_GE(calls, before + 2) << "the reports run beside the client";
        iot_client_free();
        EXPECT_EQ(iot_client_post_property(text, (int)sizeof text), TK_ERR_FAIL) << "no client after the stop";
        connect_client();
    }
    done = true;
    reports.join();
    collect_uplink();
}

} // namespace
