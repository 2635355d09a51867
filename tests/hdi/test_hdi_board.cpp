// Board I/O on the root's sysfs-shaped files: the reset key's reports, LED
// patterns, IR-cut pulses and lights as the board log records them, the chip
// seeing the infrared state, a whole run touching nothing outside the root, and
// the board's logs kept bounded.
#include "tk_hdi_board.h"

#include "board_sim.h"
#include "mi_isp.h"
#include "mi_test_pipeline.h"
#include "misim.h"

#include "tk_os.h"
#include "tk_test_clock.h"
#include "tk_test_process.h"
#include "tk_test_root.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string board_file(const std::string &p) { return tk_test_root() + p; }

using LogLine = TestBoardEvent;

// Board log lines from the given line on.
std::vector<LogLine> board_log(size_t from = 0)
{
    return tk_test_board_log(tk_test_root(), from);
}

size_t board_log_size() { return board_log().size(); }

// Time of the first event equal to text at or after index i; -1 when none.
double at(const std::vector<LogLine> &log, const std::string &text, size_t *i)
{
    for (; *i < log.size(); ++*i)
        if (log[*i].event == text)
            return log[(*i)++].ms;
    return -1;
}

class Board : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(tk_hdi_gpio_init(), 0);
        ASSERT_EQ(board_sim_start(), 0);
    }
    // The key and LED tasks run for the life of a camera; here they are stopped
    // and joined before the process ends.
    static void TearDownTestSuite()
    {
        tk_task_view tasks[TK_TASK_MAX];
        int n = tk_task_snapshot(tasks, TK_TASK_MAX);
        for (int i = 0; i < n; i++)
            if (std::string(tasks[i].name) == "key_task" || std::string(tasks[i].name) == "tk_hdi_led") {
                tk_task_cancel(tasks[i].task_id);
                tk_task_destroy(tasks[i].task_id);
            }
    }
};

TEST(KeyPoll, ReportsAtTheSecondPollThenEveryFifthWhileHeld)
{
    struct Case {
        const char *name;
        std::vector<int> statuses; // one per poll
        std::vector<int> reports;  // -1 none, else the reported status
    };
    std::vector<int> held_1s(20, 0);
    std::vector<int> press_1s = {1, 1};
    press_1s.insert(press_1s.end(), held_1s.begin(), held_1s.end());
    press_1s.insert(press_1s.end(), {1, 1, 1});
    std::vector<int> expect(press_1s.size(), -1);
    expect[1] = 1;                                  // release after start-up
    for (int poll : {2, 7, 12, 17})                 // polls after the change
        expect[2 + poll - 1] = 0;
    expect[22 + 1] = 1;                             // one release
    const Case cases[] = {
        {"held for 1 s", press_1s, expect},
        {"a blip of one poll is no press", {1, 1, 0, 1, 1, 1}, {-1, 1, -1, -1, -1, -1}},
        {"key up from start reports once", {1, 1, 1, 1}, {-1, 1, -1, -1}},
    };
    for (const Case &c : cases) {
        tk_hdi_key_state s = {0, 0};
        for (size_t i = 0; i < c.statuses.size(); i++)
            EXPECT_EQ(tk_hdi_key_poll(&s, c.statuses[i]), c.reports[i]) << c.name << ", poll " << i + 1;
    }
}

std::mutex key_mu;
std::vector<std::pair<std::chrono::steady_clock::time_point, int>> key_reports;

void on_key(int value, int status)
{
    std::lock_guard<std::mutex> lock(key_mu);
    if (value == 1)
        key_reports.push_back({std::chrono::steady_clock::now(), status});
}

TEST_F(Board, KeyPressedByWritingItsFileIsReportedAtTheNamedPolls)
{
    tk_hdi_key_set_callback(on_key);
    ASSERT_EQ(tk_hdi_key_init(), 0);
    // The task starts after 2 s and reports the key up once, at its second poll.
    ASSERT_TRUE(tk_test_wait_until([] {
        std::lock_guard<std::mutex> lock(key_mu);
        return !key_reports.empty();
    }, 4000));
    sleep_ms(100);
    {
        std::lock_guard<std::mutex> lock(key_mu);
        ASSERT_EQ(key_reports.size(), 1u);
        EXPECT_EQ(key_reports[0].second, 1);
        key_reports.clear();
    }
    std::string key = board_file("/sys/class/gpio/gpio66/value");
    auto reports = [] {
        std::lock_guard<std::mutex> lock(key_mu);
        return key_reports;
    };
    auto pressed = std::chrono::steady_clock::now();
    tk_test_write(key, "0\n");
    // Held for four press reports: a busy machine polls late, and a hold of fixed
    // length would then see fewer.
    ASSERT_TRUE(tk_test_wait_until([&] { return reports().size() >= 4; }, 10000)) << reports().size();
    tk_test_write(key, "1\n");
    ASSERT_TRUE(tk_test_wait_until([&] { return reports().back().second == 1; }, 3000)) << "the release";
    sleep_ms(400);
    auto seen = reports();
    size_t presses = seen.size() - 1;
    EXPECT_EQ(seen[presses].second, 1) << "one release, last: no press after it";
    // Reports at polls 2, 7, 12, 17, ... of 50 ms each: never sooner, and late
    // only by the delays of a busy machine.
    for (size_t i = 0; i < presses; i++) {
        EXPECT_EQ(seen[i].second, 0) << "report " << i;
        double ms = std::chrono::duration<double, std::milli>(seen[i].first - pressed).count();
        EXPECT_GE(ms, 100 + 250 * i - 50.0) << "press report " << i;
        EXPECT_LE(ms, (100 + 250 * i) * 2 + 150.0) << "press report " << i;
    }
}

TEST_F(Board, LedPatternsAppearInTheBoardLogWithTheirTimings)
{
    // The LED task starts with the first pattern; let it settle into 100 ms ticks.
    ASSERT_EQ(tk_hdi_led(0, 0, 0, 100), 0);
    sleep_ms(600);
    size_t from = board_log_size();
    // Lit, then off when the tick count passes duration / period (tick 11 here).
    ASSERT_EQ(tk_hdi_led(0x101, 1000, 0, 100), 0);
    sleep_ms(1500);
    auto log = board_log(from);
    size_t i = 0;
    double on = at(log, "led gpio80 on", &i), off = at(log, "led gpio80 off", &i);
    ASSERT_GT(on, 0);
    ASSERT_GT(off, 0);
    // Eleven 100 ms ticks; a busy machine makes each a little longer.
    EXPECT_GE(off - on, 1000);
    EXPECT_LE(off - on, 2200);

    // Blinking two colours alternates the pins every period.
    from = board_log_size();
    ASSERT_EQ(tk_hdi_led(0x501, 0, 1, 100), 0);
    sleep_ms(1000);
    ASSERT_EQ(tk_hdi_led(0x001, 0, 0, 100), 0);
    log = board_log(from);
    std::vector<double> b0_on, b2_on;
    for (auto &l : log) {
        if (l.event == "led gpio80 on")
            b0_on.push_back(l.ms);
        if (l.event == "led gpio61 on")
            b2_on.push_back(l.ms);
    }
    ASSERT_GE(b0_on.size(), 3u);
    ASSERT_GE(b2_on.size(), 3u);
    // Both light at first (the colour shown whole), then the ticks take turns.
    for (size_t k = 1; k < b0_on.size(); k++)
        EXPECT_NEAR(b0_on[k] - b0_on[k - 1], 250, 200) << "GPIO 80 on odd ticks";
    for (size_t k = 2; k < b2_on.size(); k++)
        EXPECT_NEAR(b2_on[k] - b2_on[k - 1], 250, 200) << "GPIO 61 on even ticks";
    for (size_t k = 1; k < b2_on.size(); k++)
        for (size_t j = 1; j < b0_on.size(); j++)
            EXPECT_GT(std::abs(b2_on[k] - b0_on[j]), 40) << "never both at once";

    // Colour bit 1 has no pin on this board.
    from = board_log_size();
    ASSERT_EQ(tk_hdi_led(0x201, 0, 0, 100), 0);
    sleep_ms(300);
    for (auto &l : board_log(from))
        EXPECT_EQ(l.event.find(" on"), std::string::npos) << l.event;
}

// A new pattern is never undone by a tick of the old one: a blink on 1 ms ticks
// replaced by a pattern that lights nothing and does not blink, whose pins no
// later tick writes again, must leave both pins dark.
TEST_F(Board, ATickOfTheOldPatternNeverLandsAfterTheNewOne)
{
    std::mt19937 rng(7);
    for (int i = 0; i < 300; i++) {
        ASSERT_EQ(tk_hdi_led(0x501, 0, 1, 1), 0);
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 1500));
        ASSERT_EQ(tk_hdi_led(0x001, 0, 0, 1), 0);
        sleep_ms(3);
        // tk_hdi_gpio_read answers 1 for a pin that reads "0".
        ASSERT_EQ(tk_hdi_gpio_read(TK_HDI_GPIO_LED_B0) + tk_hdi_gpio_read(TK_HDI_GPIO_LED_B2), 2) << "round " << i;
    }
    ASSERT_EQ(tk_hdi_led(0, 0, 0, 100), 0);
}

TEST_F(Board, IrCutPulsesAndLightsAppearInTheBoardLogAndTheChipSeesThem)
{
    MiPipeline pipe; // the sensor runs, so its exposure figures answer
    misim_set_light(0.05f);
    MI_ISP_AE_ExpoInfo_t day, night;
    ASSERT_EQ(MI_ISP_AE_QueryExposureInfo(0, &day), MI_SUCCESS);

    size_t from = board_log_size();
    ASSERT_EQ(tk_hdi_ircut_switch(0, 0), 0);
    ASSERT_EQ(tk_hdi_irled_set_level(100), 0);
    sleep_ms(200);
    auto log = board_log(from);
    size_t i = 0;
    double up = at(log, "ircut gpio79 1", &i);
    EXPECT_GE(at(log, "ircut night", &i), up);
    double down = at(log, "ircut gpio79 0", &i);
    ASSERT_GT(up, 0);
    ASSERT_GT(down, 0);
    EXPECT_GE(down - up, 200 - 120) << "night: line B high for 200 ms";
    EXPECT_LE(down - up, 200 + 1000) << "a loaded machine only stretches it";
    EXPECT_GT(at(log, "irled 100", &i), 0);
    int off = -1;
    EXPECT_EQ(tk_hdi_photosensitive_get(1, &off), 0);
    EXPECT_EQ(off, 0);
    ASSERT_EQ(MI_ISP_AE_QueryExposureInfo(0, &night), MI_SUCCESS);
    EXPECT_GT(night.s32BV, day.s32BV + 50000) << "the sensor sees the infrared light";

    from = board_log_size();
    ASSERT_EQ(tk_hdi_ircut_switch(0, 1), 0);
    ASSERT_EQ(tk_hdi_irled_set_level(101), 0);
    ASSERT_EQ(tk_hdi_white_led_set_level(0, 60), 0);
    sleep_ms(200);
    EXPECT_EQ(tk_test_read(board_file("/sys/class/pwm/pwmchip0/pwm10/enable")), "0");
    EXPECT_EQ(tk_test_read(board_file("/sys/class/pwm/pwmchip0/pwm9/duty_cycle")), "30000");
    EXPECT_EQ(tk_hdi_photosensitive_get(1, &off), 0);
    EXPECT_EQ(off, 1) << "level 101 switches the light off";
    log = board_log(from);
    i = 0;
    up = at(log, "ircut gpio78 1", &i);
    EXPECT_GE(at(log, "ircut day", &i), up);
    down = at(log, "ircut gpio78 0", &i);
    EXPECT_GE(down - up, 220 - 120) << "day: line A high for 20 + 200 ms";
    EXPECT_LE(down - up, 220 + 1000) << "a loaded machine only stretches it";
    i = 0;
    EXPECT_GT(at(log, "irled off", &i), 0);
    i = 0;
    EXPECT_GT(at(log, "white 60", &i), 0);
    ASSERT_EQ(tk_hdi_white_led_set_level(0, 0), 0);
    misim_set_light(0.8f);
}

TEST(BoardProcess, TouchesNothingOutsideItsRootAndRebootsThroughTheStandIn)
{
    std::string root = tk_test_make_root("exercise");
    std::string trace = tk_test_tmpdir() + "/exercise.strace";
    std::string out;
    tk_test_run({"/usr/bin/strace", "-f", "-qq", "-e", "trace=%file", "-o", trace, tk_test_bin("board_exercise")}, &out,
                {"TK_ROOT=" + root}, {}, 30000);
    EXPECT_NE(out.find("key released 1"), std::string::npos) << out;
    EXPECT_NE(out.find("rebooting"), std::string::npos) << out;
    EXPECT_NE(tk_test_read(root + "/tmp/board/commands.log").find("allowed busybox reboot -f"), std::string::npos);
    EXPECT_EQ(tk_test_read(root + "/sys/class/pwm/pwmchip0/pwm9/enable"), "0");
    EXPECT_EQ(tk_test_read(root + "/sys/class/gpio/gpio78/value"), "0");

    // Every file opened for writing, created, removed or renamed lies in the root.
    std::istringstream in(tk_test_read(trace));
    std::string line;
    int writes = 0;
    for (; std::getline(in, line);) {
        // "PID  call(args) = result"
        size_t name_at = line.find_first_not_of("0123456789 ");
        std::string call = line.substr(name_at, line.find('(', name_at) - name_at);
        bool opens = call == "open" || call == "openat" || call == "creat";
        bool writing = line.find("O_WRONLY") != std::string::npos || line.find("O_RDWR") != std::string::npos ||
                       line.find("O_CREAT") != std::string::npos || call == "creat";
        bool changes = (opens && writing) || call.find("unlink") == 0 || call.find("rename") == 0 ||
                       call.find("mkdir") == 0 || call == "rmdir" || call == "truncate";
        size_t q = line.find('"');
        if (!changes || q == std::string::npos || line.find("= -1") != std::string::npos)
            continue;
        std::string path = line.substr(q + 1, line.find('"', q + 1) - q - 1);
        if (path == "/dev/null" || path == "/dev/tty" || path.compare(0, 10, "/tmp/tsan.") == 0)
            continue; // the terminal, and the thread sanitizer's own scratch file
        writes++;
        EXPECT_EQ(path.compare(0, root.size(), root), 0) << line;
    }
    EXPECT_GT(writes, 5);
}

} // namespace

// The board's logs stay bounded as the camera's own do: one that has reached
// 1 MiB moves to NAME.1 (the one there before goes) when its next line comes,
// whoever writes it (the board's watcher in the program, its tools, its
// watchdog), and the history the tests read holds both parts in order.
TEST(BoardLogs, PastTheirBoundMoveAsideAndTheHistoryKeepsBoth)
{
    const std::string root = tk_test_root(); // board_sim_log writes under TK_ROOT
    const std::vector<std::string> env = {"TK_ROOT=" + root, "PATH=" + root + "/bin:/usr/bin:/bin"};
    int watchdog = -1;
    const struct {
        const char *log, *line;
        std::function<void()> write;
    } cases[] = {
        {"board.log", "ircut bound", [] { board_sim_log("ircut bound"); }},
        {"commands.log", "recorded insmod bound.ko",
         [&] { EXPECT_EQ(tk_test_run({"/bin/sh", "-c", "insmod bound.ko"}, nullptr, env), 0); }},
        {"watchdog.log", "disable",
         [&] {
             ASSERT_EQ(tk_test_run({root + "/bin/.board-watchdog", "start"}, nullptr, env), 0);
             for (int i = 0; i < 200 && watchdog < 0; i++) { // until it reads its device
                 watchdog = open((root + "/dev/watchdog").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                 if (watchdog < 0)
                     sleep_ms(50);
             }
             ASSERT_GE(watchdog, 0) << "the board's watchdog did not start";
             ASSERT_EQ(write(watchdog, "disable\n", 8), 8);
         }},
    };
    std::string old;
    while (old.size() < 1048576)
        old += "2000-01-01 00:00:00.000 an older line of the board\n";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.log);
        const std::string path = root + "/tmp/board/" + c.log;
        tk_test_write(path + ".1", "the oldest part goes\n");
        tk_test_write(path, old);
        c.write();
        ASSERT_TRUE(tk_test_wait_until([&] { return tk_test_read(path).find(c.line) != std::string::npos; }, 10000))
            << tk_test_read(path).substr(0, 200);
        // Compared, not printed: a megabyte would bury the verdict.
        EXPECT_TRUE(tk_test_read(path + ".1") == old) << "not moved whole to " << c.log << ".1";
        EXPECT_EQ(tk_test_read(path).find("an older line"), std::string::npos) << "not begun anew";
        std::string history = tk_test_board_file(root, c.log);
        EXPECT_TRUE(history.compare(0, old.size(), old) == 0) << "the history does not begin with the older part";
        EXPECT_NE(history.find(c.line, old.size()), std::string::npos);
    }
    if (watchdog >= 0)
        close(watchdog);
    for (const std::string &pid : tk_test_dir_names(root + "/tmp/board/procs"))
        if (tk_test_read(root + "/tmp/board/procs/" + pid) == "board-watchdog\n")
            kill(std::stoi(pid), SIGTERM);
}
