// The main window and the notification task on the real window framework, LED
// layer, settings store and board files: each system message's record (list, LED
// pattern as the LED layer holds it, prompt), the light switches, the priority of
// the high list, the shutdown flag, and the upgrade preparation with the commands
// read off the system-command queue.
//
// The notification task is held in the prompt hook by a "plug" record while a
// step's messages are handled, so that the test sees where the record waits; a new
// plug queued behind it then shows that the record was carried out.
#include "tk_app_main_win.h"
#include "tk_app_main_win_internal.h"

#include "board_sim.h"
#include "tk_api_ai_alarm.h"
#include "tk_api_ai_state.h"
#include "tk_api_client.h"
#include "tk_app_hooks.h"
#include "tk_app_main.h"
#include "tk_app_msg.h"
#include "tk_app_net_internal.h"
#include "tk_client_hooks.h"
#include "tk_hdi_board.h"
#include "tk_hdi_media_internal.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_pub.h"
#include "tk_root.h"
#include "tk_shell.h"
#include "tk_smallwin.h"
#include "tk_soft_timer.h"
#include "tk_syscall.h"
#include "tk_syscfg.h"
#include "tk_syscfg_keys.h"
#include "tk_test_root.h"
#include "tk_test_smallwin.h"
#include "urpc_server.h"

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <sstream>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Marker in a Step for "nothing expected": no LED call when in led, no prompt when in prompt, and
// no waiting record when in list, so that both lists must then be empty.
const int NONE = -1;
// List numbers passed to push and to tk_app_alarm_notify_pending; a Step's list field holds one of
// them or NONE.
const int HIGH = TK_NOTIFY_LIST_HIGH;
const int NORMAL = 0;

/* The LED states as the LED call takes them: enable, colour, duration, blink, period. */
struct LedArgs {
    // The fields are in the order of the LED call's arguments; led_set packs enable into the low
    // byte of the first argument and colour into the byte above it.
    int enable, colour;
    uint32_t duration;
    int blink;
    uint32_t period;
};
// Indexed by LED state, the number used in Step.led; for example state 4 is {1, 1, 0, 1, 1200}, a
// steady-colour blink every 1200 ms, and state 18 is {1, 5, 0, 1, 1200}.
const LedArgs kLed[TK_APP_LED_STATES] = {
    {0, 0, 0, 0, 0},       {1, 1, 0, 0, 0},       {1, 1, 10000, 0, 0},   {1, 1, 0, 1, 500},
    {1, 1, 0, 1, 1200},    {1, 1, 10000, 1, 1200}, {1, 4, 0, 0, 0},      {1, 4, 10000, 0, 0},
    {1, 4, 0, 1, 500},     {1, 4, 0, 1, 1200},    {1, 4, 10000, 1, 1200}, {1, 2, 0, 0, 0},
    {1, 2, 10000, 0, 0},   {1, 2, 0, 1, 500},     {1, 2, 10000, 1, 500}, {1, 3, 0, 1, 500},
    {1, 3, 10000, 1, 500}, {1, 5, 0, 1, 500},     {1, 5, 0, 1, 1200},
};
// Set before each step: no state has it, and colour bit 1 lights nothing.
const LedArgs kSentinel = {1, 2, 0, 0, 100};

// Drives the LED layer directly, bypassing the window, so a step can start from a known pattern.
void led_set(const LedArgs &a)
{
    // Packs the word as enable | colour << 8; kSentinel gives 1 | 2 << 8 = 0x201.
    tk_hdi_led((uint32_t)a.enable | (uint32_t)a.colour << 8, a.duration, a.blink, a.period);
}

// Renders the five fields as one string, so a failed EXPECT_EQ prints every field side by side.
std::string led_text(const LedArgs &a)
{
    std::ostringstream s;
    s << "enable " << a.enable << " colour " << a.colour << " duration " << a.duration << " blink " << a.blink
      << " period " << a.period;
    return s.str();
}

// Reads back the LED layer's last pattern and reverses led_set's packing, so led_now() ==
// led_text(x) means the last LED call took x.
std::string led_now(void)
{
    uint32_t word = 0, duration = 0, period = 0;
    int blink = 0;
    tk_hdi_led_get(&word, &duration, &blink, &period);
    // Low byte is enable and the next byte is colour, e.g. word 0x201 gives enable 1, colour 2.
    return led_text({(int)(word & 0xff), (int)(word >> 8 & 0xff), duration, blink, period});
}

/* The prompt hook: prompts in the order shown; a plug holds the task. */
const int PLUG = 9999;
// Guards shown, plugs_in and plugs_out, which are shared between the notification task (in
// prompt_hook) and the test thread.
std::mutex hook_mu;
std::condition_variable hook_cv;
// Every non-plug prompt the hook saw, in order; allocated with new and never destroyed, so it
// lives until the process exits.
std::vector<int> &shown = *new std::vector<int>;
// plugs_in counts plugs that have entered the hook (the first is number 1); plugs_out is the
// highest plug number allowed to leave it.
int plugs_in, plugs_out;

// Runs on the notification task: an ordinary prompt is recorded and returns at once, while a plug
// takes the next number and blocks the task until plugs_out reaches that number.
void prompt_hook(int prompt)
{
    std::unique_lock<std::mutex> lock(hook_mu);
    if (prompt != PLUG) {
        shown.push_back(prompt);
        return;
    }
    // This plug's number; waiters in wait_plugged are woken to see it.
    int me = ++plugs_in;
    hook_cv.notify_all();
    // A stop request lets the plug go too, so that uninit can join the task.
    while (plugs_out < me && !tk_task_stop_requested())
        hook_cv.wait_for(lock, 10ms);
}

// Builds a record as action, list, prompt, LED state; a failing ASSERT here returns only from
// push, not from the calling test.
void push(int action, int list, int prompt, int led)
{
    tk_app_alarm_notify_record r{(uint8_t)action, list, prompt, led};
    // Fails with TK_ERR_FAIL when the lists do not exist, before the task starts or after uninit.
    ASSERT_EQ(tk_app_alarm_notify_push(&r), 0);
}

// A plug is an ordinary voice record on the normal list, told apart only by its prompt number
// PLUG.
void plug_push(void) { push(TK_NOTIFY_VOICE, NORMAL, PLUG, 0); }

// True once plug number n has entered the hook, false after 10 s, so a stuck task fails the test
// instead of hanging it.
bool wait_plugged(int n)
{
    std::unique_lock<std::mutex> lock(hook_mu);
    return hook_cv.wait_for(lock, 10s, [n] { return plugs_in >= n; });
}

int plugs_entered(void)
{
    std::lock_guard<std::mutex> lock(hook_mu);
    return plugs_in;
}

// Lets the task go on up to a new plug queued behind everything waiting now.
void replug(void)
{
    // The number the new plug will get, since plugs enter in the order they are queued.
    int n = plugs_entered() + 1;
    // Queued before the held plug is released, so it lands behind every record that is already
    // waiting.
    plug_push();
    {
        std::lock_guard<std::mutex> lock(hook_mu);
        // Releases every plug that has entered so far, which is only the one holding the task.
        plugs_out = plugs_in;
    }
    hook_cv.notify_all();
    ASSERT_TRUE(wait_plugged(n)) << "the task reached the next plug";
}

// Prompts recorded from index from on; from is clamped to the size, so a stale index gives an
// empty vector instead of reading out of range.
std::vector<int> shown_since(size_t from)
{
    std::lock_guard<std::mutex> lock(hook_mu);
    return std::vector<int>(shown.begin() + std::min(from, shown.size()), shown.end());
}

size_t shown_count(void)
{
    std::lock_guard<std::mutex> lock(hook_mu);
    return shown.size();
}

/* A window of the test's own: its marks tell that "sm" handled everything posted before. */
const uint16_t kMarkWin = 4000;

// Four rounds: a message, and the messages that handling it posts to the window,
// two deep, are all handled.
void drain(void)
{
    tk_test_sm_drain(4);
}

/* Cloud reports made by the window. */
std::mutex report_mu;
// Filled by record_property, which is registered as the cloud's property callback; like shown,
// never destroyed.
std::vector<std::string> &reports = *new std::vector<std::string>;

// Stores size bytes of text, which need not be zero-terminated, and always reports success.
int record_property(const char *text, int size)
{
    std::lock_guard<std::mutex> lock(report_mu);
    reports.push_back(std::string(text, size));
    return 0;
}

// Empties the stored list while returning it, so calling it and ignoring the result discards
// earlier reports.
std::vector<std::string> reports_take(void)
{
    std::lock_guard<std::mutex> lock(report_mu);
    std::vector<std::string> out;
    out.swap(reports);
    return out;
}

/* A step: settings and connections, one message, what it leaves behind. */
struct Env {
    // Defaults: both lights on, not a first boot, welcome enabled, sound mode 0, network and cloud
    // connected.
    int error_light = 1, status_light = 1, first_boot = 0, welcome_off = 0, sound_mode = 0;
    bool net_up = true, cloud_up = true;
};

// Tokens: first_boot, error_off, status_off, welcome_off, sound=N, net_down, cloud_down.
Env env(const std::string &flags = "")
{
    // Later tokens override earlier ones; an unknown token fails the test but parsing goes on.
    Env e;
    std::istringstream in(flags);
    std::string t;
    while (in >> t) {
        if (t == "first_boot")
            e.first_boot = 1;
        else if (t == "error_off")
            e.error_light = 0;
        else if (t == "status_off")
            e.status_light = 0;
        else if (t == "welcome_off")
            e.welcome_off = 1;
        else if (t.compare(0, 6, "sound=") == 0)
            e.sound_mode = atoi(t.c_str() + 6);
        else if (t == "net_down")
            e.net_up = false;
        else if (t == "cloud_down")
            e.cloud_up = false;
        else
            ADD_FAILURE() << "unknown flag " << t;
    }
    return e;
}

// Every field is written on each step, so a step never inherits settings or connection state from
// the step before it.
void env_apply(const Env &e)
{
    tk_api_syscfg_set_error_light_switch(e.error_light);
    tk_api_syscfg_set_status_light_switch(e.status_light);
    tk_api_syscfg_set_sys_first_boot(e.first_boot);
    tk_api_syscfg_set_sys_welcome_disable(e.welcome_off);
    tk_api_syscfg_set_alm_sound_mode(e.sound_mode);
    tk_app_net_reset(); // also forgets an earlier ping request
    app_net_info.connected = e.net_up ? 1 : 0;
    tk_api_client_iot_event_handle(1, e.cloud_up ? 0 : 4); // the cloud's connected / disconnected events
}

struct Step {
    // Label passed to SCOPED_TRACE, so failures name the step.
    const char *what;
    // Message code posted to the main window, with p1 and p2 as its two parameters.
    uint32_t code;
    tk_smallwin_word p1, p2;
    Env env;
    int led;    // LED state shown, NONE: the LED untouched
    int prompt; // NONE: no prompt
    int list;   // where the one record waited, NONE: no record
    bool ping;  // a diagnosis ping was asked for
};

// The notification task is held by a plug for the whole step, so any record the window queues
// still waits when the lists are checked; replug then lets the task carry it out before the LED
// and prompts are checked.
void run_step(const Step &s, const std::function<void()> &before_post = {},
              const std::function<void()> &after_drain = {})
{
    SCOPED_TRACE(s.what);
    env_apply(s.env);
    // Any LED call made by the step overwrites this pattern; seeing it afterwards means the LED
    // was not touched.
    led_set(kSentinel);
    // Prompts from earlier steps are excluded by comparing only what comes after this count.
    size_t prompts_before = shown_count();
    if (before_post)
        before_post();
    tk_smallwin_post(tk_smallwin_find(TK_WIN_MAIN), s.code, s.p1, s.p2, 0, 0);
    // The window's handling runs on the window framework's thread, so the step waits here until it
    // has finished.
    drain();
    if (after_drain)
        after_drain();
    // While the task is held, exactly one record is expected in the named list and none in the
    // other; with list NONE both must be empty.
    EXPECT_EQ(tk_app_alarm_notify_pending(HIGH), s.list == HIGH ? 1 : 0) << "records in the high list";
    EXPECT_EQ(tk_app_alarm_notify_pending(NORMAL), s.list == NORMAL ? 1 : 0) << "records in the normal list";
    EXPECT_EQ(tk_app_net_ping_pending(), s.ping) << "diagnosis ping asked for";
    // Only after this do the queued record's LED call and prompt happen.
    replug();
    EXPECT_EQ(led_now(), led_text(s.led == NONE ? kSentinel : kLed[s.led])) << "the LED's pattern";
    std::vector<int> expected;
    if (s.prompt != NONE)
        expected.push_back(s.prompt);
    // At most one prompt per step: either exactly the expected prompt or nothing.
    EXPECT_EQ(shown_since(prompts_before), expected) << "prompts";
}

void run_steps(const std::vector<Step> &steps)
{
    for (const Step &s : steps)
        run_step(s);
}

/* Board log: time-stamped LED lines written by the board's watcher. */
using BoardEvent = TestBoardEvent;

// Parsed board events starting at line from; pair it with board_log_lines to see only events after
// a point.
std::vector<BoardEvent> board_log(size_t from)
{
    return tk_test_board_log(tk_test_root(), from);
}

// Counts newline-terminated lines, which is the from value that skips every event logged so far.
size_t board_log_lines(void)
{
    std::string text = tk_test_board_file(tk_test_root(), "board.log");
    return (size_t)std::count(text.begin(), text.end(), '\n');
}

// Reads a pin's value file under the test root and keeps only its first line, so "1\n" compares
// equal to "1".
std::string gpio(int pin)
{
    std::string v = tk_test_read(tk_test_root() + "/sys/class/gpio/gpio" + std::to_string(pin) + "/value");
    return v.substr(0, v.find('\n'));
}

// The fixture's state lives for the whole suite and the tests depend on running in the order
// written: the first expects start-up unfinished, and the shutdown and uninit tests leave the
// window and task unusable.
class MainWin : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Every later file access resolves under this test root, including the board files and the
        // settings store.
        ASSERT_EQ(tk_root_enter("tovapp"), 0);
        tk_tbx_set_log_level(3);
        tk_app_hooks_register();
        ASSERT_EQ(tk_api_syscfg_module_init(), 0);
        ASSERT_EQ(tk_hdi_gpio_init(), 0);
        ASSERT_EQ(board_sim_start(), 0);
        // Only the fifth operation, the property report, is set; the rest stay null.
        static const tk_client_iot_ops iot = {nullptr, nullptr, nullptr, nullptr, record_property,
                                              nullptr, nullptr, nullptr, nullptr, nullptr};
        tk_client_iot_ops_register(&iot);
        tk_app_prompt_register(prompt_hook);

        tk_app_alarm_notify_record r{TK_NOTIFY_LED, NORMAL, 0, 1};
        // The lists are only created by tk_app_alarm_notify below, so a push before it must fail.
        EXPECT_EQ(tk_app_alarm_notify_push(&r), TK_ERR_FAIL) << "no lists before the task starts";

        run_smallwin();
        // The marker window lets drain tell when the window framework has handled everything
        // posted before.
        ASSERT_TRUE(tk_test_sm_marker_create(kMarkWin));
        ASSERT_EQ(tk_app_alarm_notify(), 0);
        tk_app_main_win_create();
        // The first plug holds the task before any test runs; each run_step and replug releases
        // the held plug and leaves a new one in its place.
        plug_push();
        ASSERT_TRUE(wait_plugged(1));
    }

    // The LED task runs for the life of a camera; here it is stopped and joined.
    static void TearDownTestSuite()
    {
        // The stop request lets the held plug leave the hook, so the notification task can be
        // joined.
        tk_app_alarm_notify_uninit();
        tk_task_view tasks[TK_TASK_MAX];
        int n = tk_task_snapshot(tasks, TK_TASK_MAX);
        for (int i = 0; i < n; i++)
            if (std::string(tasks[i].name) == "tk_hdi_led") {
                tk_task_cancel(tasks[i].task_id);
                tk_task_destroy(tasks[i].task_id);
            }
    }
};

// No window is needed: it checks the state-to-arguments table, including two states on each side
// of the valid range.
TEST(LedStates, EachStateGivesTheLedCallItsArgumentsAndUnknownOnesLightNothing)
{
    for (int state = -2; state <= TK_APP_LED_STATES + 1; state++) {
        tk_app_led_args a = tk_app_led_state_args(state);
        // An out-of-range state maps to enable 1, colour 0: the LED is switched on with no colour,
        // so nothing lights.
        LedArgs want = state >= 0 && state < TK_APP_LED_STATES ? kLed[state] : LedArgs{1, 0, 0, 0, 0};
        EXPECT_EQ(led_text({a.enable, a.colour, a.duration_ms, a.blink, a.period_ms}), led_text(want))
            << "state " << state;
    }
    // A state far past the end falls back to the same no-colour pattern.
    tk_app_led_args far = tk_app_led_state_args(1000);
    EXPECT_EQ(far.enable, 1);
    EXPECT_EQ(far.colour, 0);
}

// First of the window's tests: start-up has not finished yet.
TEST_F(MainWin, BeforeStartUpFinishedTheCloudStateIsOnlyRemembered)
{
    // It runs before tk_app_first_close, so start-up has not been marked complete; the tests after
    // it assert the opposite.
    ASSERT_EQ(tk_app_boot_completed_pending(), 0);
    // An address is stored so that a report would show up if the window made one before start-up
    // finished.
    tk_api_syscfg_set_network_ip_addr("192.168.7.23");
    run_steps({
        {"wifi connected: the starting LED", SMM_WIFI_CONNECTED, 0, 0, env(), 6, NONE, NORMAL, false},
        {"asked for the prompt", SMM_WIFI_CONNECTED, 1, 0, env(), 6, 8, NORMAL, false},
        {"cloud offline changes nothing yet", SMM_WIFI_CONNECTED, 0, 0, env("cloud_down"), 6, NONE, NORMAL, false},
        {"wifi disconnected", SMM_WIFI_DISCONNECTED, 0, 0, env(), 4, NONE, NORMAL, false},
        {"client connected: no LED", SMM_CLIENT_CONNECTED, 0, 0, env(), NONE, NONE, NONE, false},
        {"the state was taken: the status light goes off", SMM_SYS_STATUS_LIGHT_SWITCH, 0, 0, env(), 0, NONE,
         NORMAL, false},
        {"and on again: client connected, still nothing", SMM_SYS_STATUS_LIGHT_SWITCH, 1, 0, env(), NONE, NONE,
         NONE, false},
    });
    EXPECT_TRUE(reports_take().empty()) << "no address reported before start-up finished";
    // Marks start-up complete for every later test in the suite.
    tk_app_first_close();
    ASSERT_EQ(tk_app_boot_completed_pending(), 1);
}

TEST_F(MainWin, SystemMessagesDriveTheLedAndThePrompts)
{
    // Each step is independent because run_step reapplies its settings; the expected LED states
    // and prompt numbers index kLed and the prompt hook's numbers.
    ASSERT_EQ(tk_app_boot_completed_pending(), 1);
    run_steps({
        {"key released", SMM_KEY, SMM_KEY_F1, 0, env(), NONE, NONE, NONE, false},
        {"tick", SMM_TICK, 1, 0, env(), NONE, NONE, NONE, false},
        {"wifi connected, cloud up", SMM_WIFI_CONNECTED, 0, 0, env(), 1, NONE, NORMAL, false},
        {"wifi connected, status light off", SMM_WIFI_CONNECTED, 0, 0, env("status_off"), 2, NONE, NORMAL, false},
        {"wifi connected with prompt", SMM_WIFI_CONNECTED, 1, 0, env(), 1, 8, NORMAL, false},
        {"wifi connected, first boot", SMM_WIFI_CONNECTED, 0, 0, env("first_boot"), 1, 8, NORMAL, false},
        {"wifi connected, p2 set", SMM_WIFI_CONNECTED, 1, 1, env(), NONE, NONE, NONE, false},
        {"wifi connected, cloud down: client disconnected", SMM_WIFI_CONNECTED, 1, 0, env("cloud_down"), 9, NONE,
         NORMAL, true},
        {"the same with the error light off", SMM_WIFI_CONNECTED, 0, 0, env("cloud_down error_off"), 10, NONE,
         NORMAL, true},
        {"wifi disconnected", SMM_WIFI_DISCONNECTED, 0, 0, env(), 4, NONE, NORMAL, false},
        {"wifi disconnected, error light off", SMM_WIFI_DISCONNECTED, 0, 0, env("error_off"), 5, NONE, NORMAL,
         false},
        {"connecting", SMM_WIFI_CONNECTING, 0, 0, env(), 17, NONE, NORMAL, false},
        {"connecting, p1 1", SMM_WIFI_CONNECTING, 1, 0, env(), 17, 5, NORMAL, false},
        {"connecting, p1 2", SMM_WIFI_CONNECTING, 2, 0, env(), 17, 6, NORMAL, false},
        {"connecting, p1 3", SMM_WIFI_CONNECTING, 3, 0, env(), 17, 7, NORMAL, false},
        {"connecting, first boot", SMM_WIFI_CONNECTING, 0, 0, env("first_boot"), 17, 5, NORMAL, false},
        {"connect failed", SMM_WIFI_CONNECT_FAILED, 0, 0, env(), 4, NONE, NORMAL, false},
        {"connect failed, p1 1", SMM_WIFI_CONNECT_FAILED, 1, 0, env(), 4, 16, NORMAL, false},
        {"connect failed, p1 2", SMM_WIFI_CONNECT_FAILED, 2, 0, env(), 4, NONE, NORMAL, false},
        {"connect failed, first boot", SMM_WIFI_CONNECT_FAILED, 0, 0, env("first_boot"), 4, 16, NORMAL, false},
        {"waiting for an ssid, first boot", SMM_WIFI_GETSSID_WAIT, 0, 0, env("first_boot"), 4, 4, NORMAL, false},
        {"waiting for an ssid, first boot, p1 2", SMM_WIFI_GETSSID_WAIT, 2, 0, env("first_boot"), 4, NONE, NORMAL,
         false},
        {"waiting for an ssid, p1 1", SMM_WIFI_GETSSID_WAIT, 1, 0, env(), 4, 4, NORMAL, false},
        {"waiting for an ssid", SMM_WIFI_GETSSID_WAIT, 0, 0, env(), 4, NONE, NORMAL, false},
        {"card inserted", SMM_TF_CARD_INSERTED, 0, 0, env(), NONE, NONE, NONE, false},
        {"card error", SMM_TF_CARD_ERROR, 0, 0, env(), NONE, NONE, NONE, false},
        {"client connected", SMM_CLIENT_CONNECTED, 0, 0, env(), 1, NONE, NORMAL, false},
        {"client connected, status light off", SMM_CLIENT_CONNECTED, 0, 0, env("status_off"), 2, NONE, NORMAL,
         false},
        {"client disconnected", SMM_CLIENT_DISCONNECTED, 0, 0, env(), 9, NONE, NORMAL, true},
        {"client disconnected, no network", SMM_CLIENT_DISCONNECTED, 0, 0, env("net_down"), NONE, NONE, NONE, true},
        {"client connect failed, first boot", SMM_CLIENT_CONNECTE_FAILED, 0, 0, env("first_boot"), NONE, 17,
         NORMAL, false},
        {"client connect failed", SMM_CLIENT_CONNECTE_FAILED, 0, 0, env(), NONE, NONE, NONE, false},
        {"welcome", SMM_SYS_WELCOME, 0, 0, env(), NONE, 1, NORMAL, false},
        {"welcome disabled", SMM_SYS_WELCOME, 0, 0, env("welcome_off"), NONE, NONE, NONE, false},
        {"starting", SMM_SYS_STARTING, 0, 0, env(), NONE, 2, NORMAL, false},
        {"start finished", SMM_SYS_START_FINISHED, 0, 0, env(), 1, NONE, NORMAL, false},
        {"start finished, status light off", SMM_SYS_START_FINISHED, 0, 0, env("status_off"), 2, NONE, NORMAL,
         false},
        {"device info error", SMM_SYS_DEVICE_INFO_ERROR, 0, 0, env(), 18, NONE, NORMAL, false},
        {"first alarm, sound mode 1", SMM_ALARM_FIRST, 0, 0, env("sound=1"), NONE, 13, HIGH, false},
        {"last alarm, sound mode 2", SMM_ALARM_LAST, 0, 0, env("sound=2"), NONE, 12, HIGH, false},
        {"alarm, sound off", SMM_ALARM2_FIRST, 0, 0, env("sound=0"), NONE, NONE, NONE, false},
        {"second range's last alarm", SMM_ALARM2_LAST, 0, 0, env("sound=1"), NONE, 13, HIGH, false},
        {"upgraded", SMM_SYS_UPGRADED, 0, 0, env(), NONE, 11, NORMAL, false},
        {"di", SMM_SYS_DI, 0, 0, env(), NONE, 18, HIGH, false},
        {"an upgrade code no one handles", SMM_SYS_UPGRADE_OTHER, 0, 0, env(), NONE, NONE, NONE, false},
        {"stream online", SMM_STREAM_ONLINE, 0, 0, env(), 13, NONE, NORMAL, false},
        {"stream online, status light off", SMM_STREAM_ONLINE, 0, 0, env("status_off"), NONE, NONE, NONE, false},
        {"led off", SMM_SYS_LED_OFF, 0, 0, env(), 0, NONE, NORMAL, false},
        {"bye", SMM_SYS_BYE, 0, 0, env(), NONE, 19, HIGH, false},
        {"hello", SMM_SYS_HELLO, 0, 0, env(), NONE, 20, HIGH, false},
        {"welcome 1", SMM_SYS_WELCOME1, 0, 0, env(), NONE, 21, HIGH, false},
        {"monitored area", SMM_SYS_MONITOR_AREA, 0, 0, env(), NONE, 22, HIGH, false},
        {"no parking", SMM_SYS_NO_PARKING, 0, 0, env(), NONE, 23, HIGH, false},
        {"deep water", SMM_SYS_DEEP_WATER, 0, 0, env(), NONE, 24, HIGH, false},
        {"danger area", SMM_SYS_DANGER_AREA, 0, 0, env(), NONE, 25, HIGH, false},
        {"alarm sound", SMM_SYS_ALARM_SOUND, 0, 0, env(), NONE, 12, HIGH, false},
        {"prompt sound", SMM_SYS_PROMPT_SOUND, 0, 0, env(), NONE, 13, HIGH, false},
    });
}

// The stored address is reported in a JSON string only when it parses as an IPv4 address, and in
// normalised form.
TEST_F(MainWin, ClientConnectedReportsTheStoredAddressOnly)
{
    ASSERT_EQ(tk_app_boot_completed_pending(), 1);
    struct {
        const char *stored;
        std::vector<std::string> reported;
    } cases[] = {
        {"192.168.7.23", {"{\"IpV4\": \"192.168.7.23\"}"}},
        {"10.0.0.007", {"{\"IpV4\": \"10.0.0.7\"}"}},
        {"", {}},
        {"1.2.3.4\"}", {}},
    };
    for (auto &c : cases) {
        tk_api_syscfg_set_network_ip_addr(c.stored);
        // Discards reports from earlier tests, so only this step's report is compared.
        reports_take();
        run_step({c.stored, SMM_CLIENT_CONNECTED, 0, 0, env(), 1, NONE, NORMAL, false});
        EXPECT_EQ(reports_take(), c.reported) << c.stored;
    }
}

// The switches show the state remembered for their light again, or put the LED out, and they act
// only when the last state belongs to that light.
TEST_F(MainWin, LightSwitchesShowTheLastStateAgainOrPutTheLedOut)
{
    ASSERT_EQ(tk_app_boot_completed_pending(), 1);
    run_steps({
        {"start finished", SMM_SYS_START_FINISHED, 0, 0, env(), 1, NONE, NORMAL, false},
        {"status light off", SMM_SYS_STATUS_LIGHT_SWITCH, 0, 0, env("status_off"), 0, NONE, NORMAL, false},
        {"status light on: start finished again", SMM_SYS_STATUS_LIGHT_SWITCH, 1, 0, env(), 1, NONE, NORMAL,
         false},
        {"error light: not an error state", SMM_SYS_ERROR_LIGHT_SWITCH, 0, 0, env(), NONE, NONE, NONE, false},
        {"wifi disconnected", SMM_WIFI_DISCONNECTED, 0, 0, env(), 4, NONE, NORMAL, false},
        {"status light off after it: nothing", SMM_SYS_STATUS_LIGHT_SWITCH, 0, 0, env(), NONE, NONE, NONE, false},
        {"status light on after it: nothing", SMM_SYS_STATUS_LIGHT_SWITCH, 1, 0, env(), NONE, NONE, NONE, false},
        {"error light off", SMM_SYS_ERROR_LIGHT_SWITCH, 0, 0, env("error_off"), 0, NONE, NORMAL, false},
        {"error light on: wifi disconnected again", SMM_SYS_ERROR_LIGHT_SWITCH, 1, 0, env(), 4, NONE, NORMAL,
         false},
        {"stream offline: the online state (start finished) again", SMM_STREAM_OFFLINE, 0, 0, env(), 1, NONE,
         NORMAL, false},
        {"stream online", SMM_STREAM_ONLINE, 0, 0, env(), 13, NONE, NORMAL, false},
        {"status light on: stream online again", SMM_SYS_STATUS_LIGHT_SWITCH, 1, 0, env(), 13, NONE, NORMAL,
         false},
        {"client connected", SMM_CLIENT_CONNECTED, 0, 0, env(), 1, NONE, NORMAL, false},
        {"stream offline: client connected again", SMM_STREAM_OFFLINE, 0, 0, env("status_off"), 2, NONE, NORMAL,
         false},
        {"wifi connected, cloud down: client disconnected", SMM_WIFI_CONNECTED, 0, 0, env("cloud_down"), 9, NONE,
         NORMAL, true},
        {"error light on: client disconnected again", SMM_SYS_ERROR_LIGHT_SWITCH, 1, 0, env("cloud_down"), 9,
         NONE, NORMAL, true},
        {"its online state is still client connected", SMM_STREAM_OFFLINE, 0, 0, env(), 1, NONE, NORMAL, false},
    });
}

// One plug and four normal records are queued, the held plug is released, and a high record is
// queued while the new plug holds the task.
TEST_F(MainWin, AHighRecordQueuedAfterFiveNormalOnesIsShownSecond)
{
    size_t from = shown_count();
    int n = plugs_entered();
    plug_push(); // the first normal record; it holds the task once taken
    for (int prompt : {102, 103, 104, 105})
        push(TK_NOTIFY_VOICE, NORMAL, prompt, 0);
    {
        std::lock_guard<std::mutex> lock(hook_mu);
        plugs_out = plugs_in;
    }
    hook_cv.notify_all();
    // The new plug is number n + 1 and now holds the task, with 102 to 105 still waiting behind
    // it.
    ASSERT_TRUE(wait_plugged(n + 1)) << "the first normal record is being shown";
    // Queued while the four normal records wait, yet expected first, because the high list is
    // served before the normal one.
    push(TK_NOTIFY_VOICE, HIGH, 200, 0);
    // Releases plug n + 1 and waits for plug n + 2, which was queued last, so everything before it
    // has been shown.
    replug();
    EXPECT_EQ(shown_since(from), (std::vector<int>{200, 102, 103, 104, 105}));
}

TEST_F(MainWin, UnknownLedStatesLightNothing)
{
    // 19 is one past the last index of kLed, and -1 and 255 lie on either side of the range.
    for (int state : {19, -1, 255}) {
        SCOPED_TRACE(state);
        led_set({1, 5, 0, 0, 0}); // both pins lit, steady (a blink may be off at the look)
        // Both pins must read lit before the record, so reading 0 afterwards shows the unknown
        // state switched them off.
        ASSERT_EQ(gpio(TK_HDI_GPIO_LED_B0), "1");
        ASSERT_EQ(gpio(TK_HDI_GPIO_LED_B2), "1");
        push(TK_NOTIFY_LED, NORMAL, 0, state);
        // The LED record is carried out only when the held plug is released.
        replug();
        // The readback is enable 1, colour 0, the same fallback as in tk_app_led_state_args.
        EXPECT_EQ(led_now(), led_text({1, 0, 0, 0, 0}));
        EXPECT_EQ(gpio(TK_HDI_GPIO_LED_B0), "0");
        EXPECT_EQ(gpio(TK_HDI_GPIO_LED_B2), "0");
    }
}

TEST_F(MainWin, DeviceInfoErrorBlinksBothLedsInTurnInTheBoardLog)
{
    // State 18 is {1, 5, 0, 1, 1200}: colour 5 lights both pins, with a blink period of 1200 ms.
    run_step({"device info error", SMM_SYS_DEVICE_INFO_ERROR, 0, 0, env(), 18, NONE, NORMAL, false});
    // Both lit at the call; from then on each tick shows one pin, 1200 ms apart.
    std::this_thread::sleep_for(100ms);
    // The log index is taken after a 100 ms wait, so the events collected begin once the blink is
    // under way.
    size_t from = board_log_lines();
    std::this_thread::sleep_for(5000ms);
    // The log events recorded here are pins 80 and 61.
    std::vector<std::pair<double, int>> on; // time, pin
    for (auto &e : board_log(from)) {
        if (e.event == "led gpio80 on")
            on.push_back({e.ms, 80});
        if (e.event == "led gpio61 on")
            on.push_back({e.ms, 61});
    }
    // At a tick every 1200 ms, five seconds give about four switch-on events; three is the least
    // that still yields two gaps.
    ASSERT_GE(on.size(), 3u);
    for (size_t i = 1; i < on.size(); i++)
        EXPECT_NE(on[i].second, on[i - 1].second) << "the pins take turns";
    // The watcher stamps a change when it reads it, late by as long as a loaded
    // machine keeps it waiting: one gap may shrink as the next grows, so the
    // period is taken over all of them.
    double period = (on.back().first - on.front().first) / (double)(on.size() - 1);
    EXPECT_GE(period, 1000) << "1200 ms, not the quick blink's 500";
    EXPECT_LE(period, 2000) << "a tick every 1200 ms";
}

// The system-command daemon's part is played here: the requests are read off
// its queue in the order sent, then run as it would run them.
struct CommandQueue {
    // The file whose path, through ftok, names both queues; it must exist before ftok is called,
    // which open ensures.
    std::string announce = tk_test_root() + "/tmp/syscall";
    int request = -1, reply = -1;

    void open()
    {
        // Creates the empty key file, because ftok needs an existing path.
        tk_test_write(announce, "");
        // Request and reply queues come from the same file with different ids; IPC_CREAT makes
        // them if the daemon has not.
        request = msgget(ftok(announce.c_str(), TK_SYSCALL_REQUEST_ID), IPC_CREAT | 0600);
        reply = msgget(ftok(announce.c_str(), TK_SYSCALL_REPLY_ID), IPC_CREAT | 0600);
        ASSERT_GE(request, 0);
        ASSERT_GE(reply, 0);
    }
    // (mode, command) of every waiting request.
    std::vector<std::pair<int, std::string>> take()
    {
        std::vector<std::pair<int, std::string>> out;
        tk_syscall_msgbuf buf;
        // Type-1 messages only; with IPC_NOWAIT, msgrcv returns -1 once the queue is empty, which
        // ends the loop.
        while (msgrcv(request, &buf, sizeof buf.record, 1, IPC_NOWAIT) >= 0) {
            // Forces termination, so a command that fills its buffer still converts to a bounded
            // string.
            buf.record.command[TK_SYSCALL_COMMAND_MAX - 1] = '\0';
            out.push_back({buf.record.mode, buf.record.command});
        }
        return out;
    }
    // Removes both queues and the key file, so no request is left to the next run.
    ~CommandQueue()
    {
        msgctl(request, IPC_RMID, nullptr);
        msgctl(reply, IPC_RMID, nullptr);
        unlink(announce.c_str());
    }
};

// Binds the RPC server's UDP port on loopback: success means no one holds it, so the server is
// stopped. If socket fails, bind fails as well, and the port counts as taken.
bool rpc_port_free(void)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(URPC_SERVER_PORT);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The socket is closed right after, so the probe never keeps the port itself.
    bool free = bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(s);
    return free;
}

// Polls the board's command log every 20 ms, timeout_ms / 20 times; 5000 gives 250 reads and 300
// gives 15.
bool wait_command_log(const std::string &text, int timeout_ms)
{
    for (int i = 0; i < timeout_ms / 20; i++) {
        if (tk_test_read(tk_test_root() + "/tmp/board/commands.log").find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

TEST_F(MainWin, UpgradingStopsTheServicesInOrderAndKeepsTheWebServerForTheLanPush)
{
    // The queue object lives for the whole test and is removed by its destructor when the test
    // ends.
    CommandQueue queue;
    queue.open();
    ASSERT_EQ(tk_syscall_ipc_init(), 0);
    ASSERT_EQ(urpc_server_init(), 0);
    ASSERT_EQ(urpc_server_start(), 0);
    // The port being taken confirms the RPC server is up before any case runs.
    ASSERT_FALSE(rpc_port_free());
    EXPECT_EQ(tk_pub_upgrading_get(), 0);

    const std::string kill35 = "pidof tk_srv_syscall | busybox xargs kill -35";
    const std::string onvif = "busybox killall tovrinax_onvif &";
    const std::string web = "busybox killall tkwebserver &";
    struct {
        const char *what;
        tk_smallwin_word p1, p2;
        int prompt;
        std::vector<std::string> commands;
        bool web_stopped;
    } cases[] = {
        {"LAN push (p1 1, p2 1)", 1, 1, 10, {kill35, onvif}, false},
        {"cloud (p1 0, p2 0)", 0, 0, NONE, {kill35, onvif, web}, true},
    };
    ASSERT_EQ(tk_soft_timer_init(600000), 0); // the alarm's tick never comes by itself here
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        tk_hdi_venc_layer_end(); // encoders running
        // Detectors running and an alarm prompting: both stop before the pipeline goes.
        tk_ai_state &ai = tk_ai_state_get();
        // These flags mark detection as running, so the checks below can see the upgrade clear
        // them.
        ai.md.enable = 1, ai.md.started = 1, ai.od.started = 1, ai.hd.person_enable = 1, ai.hd.started = 1;
        tk_alarm_info alarm = {TOVALARM_MOTION, 0};
        tk_api_ai_sound_light_alarm(&alarm);
        // A non-negative slot shows the alarm is running before the upgrade message arrives.
        ASSERT_GE(tk_api_ai_alarm_slot(), 0);
        // Log text is compared only from here on, so lines from the other case do not count.
        size_t log_from = tk_test_log_text().size();
        auto started = std::chrono::steady_clock::now();
        // The sleep scale of 30 shortens the upgrade's pause during handling, and it is reset
        // after draining so that later waits run in real time.
        run_step({c.what, SMM_SYS_UPGRADING, c.p1, c.p2, env(), 8, c.prompt, NORMAL, false},
                 [] { tk_sleep_scale_set(30); }, [] { tk_sleep_scale_set(1); });
        // Only the pause's lower bound is sure: what follows it may be slow on a loaded machine.
        EXPECT_GE(std::chrono::steady_clock::now() - started, 3000ms / 30) << "the 3 s pause on the test clock";
        EXPECT_EQ(tk_pub_upgrading_get(), 1);
        EXPECT_FALSE(tk_hdi_venc_inited()) << "the encoder threads are told to stop";
        EXPECT_EQ(ai.md.enable, 0) << "motion detection stopped";
        EXPECT_EQ(ai.hd.person_enable, 0) << "person detection stopped";
        EXPECT_EQ(ai.od.started, 0) << "occlusion detection stopped";
        EXPECT_EQ(tk_api_ai_alarm_slot(), -1) << "the running alarm stopped";
        std::string log = tk_test_log_text().substr(log_from);
        // Each stop step leaves its line in the log; each must appear within this case's part of
        // the log.
        for (const char *line : {"fd stop OK", "annc handle:0", "---------MD VG ODTERM-----------"})
            EXPECT_NE(log.find(line), std::string::npos) << line;
        EXPECT_EQ(log.find("not in this build"), std::string::npos) << log;
        std::vector<std::pair<int, std::string>> sent = queue.take();
        std::vector<std::string> commands;
        // Every request is sent in background mode; the order of the commands must match the
        // expected list exactly.
        for (auto &s : sent) {
            EXPECT_EQ(s.first, TK_SYSCALL_MODE_BACKGROUND) << s.second;
            commands.push_back(s.second);
        }
        EXPECT_EQ(commands, c.commands);
        EXPECT_EQ(rpc_port_free(), c.web_stopped) << "the local RPC server goes with the web server";
        // Run as the daemon would: the board's tools record them.
        for (auto &cmd : commands)
            tk_shell_run(cmd.c_str(), nullptr, 0);
        EXPECT_TRUE(wait_command_log("busybox killall tovrinax_onvif", 5000));
        EXPECT_TRUE(wait_command_log("busybox xargs kill -35", 5000));
        if (c.web_stopped)
            EXPECT_TRUE(wait_command_log("busybox killall tkwebserver", 5000));
        else
            EXPECT_FALSE(wait_command_log("tkwebserver", 300)) << "the web server keeps running";
    }
    // The window logs this line once it has finished handling an upgrade message.
    EXPECT_NE(tk_test_log_text().find("tk_app_main_win_proc: SMM_SYS_UPGRADING end"), std::string::npos);
}

// The shutdown flag is never cleared: these run last.
TEST_F(MainWin, AfterShutdownMessagesAreOnlyLogged)
{
    // Before the shutdown message, no shutdown line has been logged yet.
    EXPECT_EQ(tk_test_log_text().find("tk_app_main_win_proc shutdown "), std::string::npos);
    // After shutdown every later message, whether an LED message or a prompt, leaves neither a
    // record nor an LED change.
    run_steps({
        {"shutdown", SMM_SYS_SHUTDOWN, 0, 0, env(), 0, NONE, NORMAL, false},
        {"led off after it", SMM_SYS_LED_OFF, 0, 0, env(), NONE, NONE, NONE, false},
        {"wifi disconnected after it", SMM_WIFI_DISCONNECTED, 0, 0, env(), NONE, NONE, NONE, false},
        {"a prompt after it", SMM_SYS_BYE, 0, 0, env(), NONE, NONE, NONE, false},
    });
    EXPECT_NE(tk_test_log_text().find("tk_app_main_win_proc shutdown "), std::string::npos);
}

TEST_F(MainWin, UninitStopsTheTaskBeforeTheListsGo)
{
    size_t from = shown_count();
    // These wait behind the plug that has held the task since the previous test.
    for (int prompt : {301, 302, 303})
        push(TK_NOTIFY_VOICE, NORMAL, prompt, 0);
    // The task is held by a plug; the stop request lets it go, and it leaves
    // without taking another record. What is left is freed with the lists.
    tk_app_alarm_notify_uninit();
    // None of the three was shown, so the task left without taking another record.
    EXPECT_TRUE(shown_since(from).empty());
    tk_task_view tasks[TK_TASK_MAX];
    int n = tk_task_snapshot(tasks, TK_TASK_MAX);
    // No task by the notification task's name remains after uninit.
    for (int i = 0; i < n; i++)
        EXPECT_STRNE(tasks[i].name, "tk_app_alarm_notify");
    tk_app_alarm_notify_record r{TK_NOTIFY_LED, NORMAL, 0, 1};
    // With the lists freed, a push fails just as it did before the task started.
    EXPECT_EQ(tk_app_alarm_notify_push(&r), TK_ERR_FAIL);
    EXPECT_EQ(tk_app_alarm_notify_pending(NORMAL), 0);
}

} // namespace
