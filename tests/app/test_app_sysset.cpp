// System settings in one process: power control and the shutdown timer with the
// windows they post to, the timer kinds' start callbacks, upgrade notices, and
// the command mailbox as the real reader process (tk_mailbox_reader) takes it,
// in the test sandbox's own IPC namespace. Nothing here reboots: the paths that
// end in a reboot run in tk_sysset_probe processes (test_app_sysset_run).
#include "tk_api_ai_alarm.h"
#include "tk_api_ai_state.h"
#include "tk_api_plan.h"
#include "tk_app_msg.h"
#include "tk_app_sysset.h"
#include "tk_client_hooks.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_root.h"
#include "tk_smallwin.h"
#include "tk_syscfg.h"
#include "tk_syscfg_keys.h"
#include "tk_syscfg_timer.h"
#include "tk_test_process.h"
#include "tk_test_root.h"
#include "tk_wallclock.h"
#include "tov_timer.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const time_t T0 = 1623052800; // Monday 2021-06-07 08:00:00 UTC

struct posted {
    uint16_t window;
    uint32_t code;
    tk_smallwin_word p1, p2;
};

std::mutex record_lock;
std::vector<posted> &posts = *new std::vector<posted>;
std::vector<std::pair<int, int>> &reports = *new std::vector<std::pair<int, int>>;
std::vector<int> &power_states = *new std::vector<int>;

void record_proc(tk_smallwin_window *w, uint32_t code, tk_smallwin_word p1, tk_smallwin_word p2,
                 tk_smallwin_word, tk_smallwin_word)
{
    if (code == SMM_CREATE || code == SMM_TICK)
        return;
    std::lock_guard<std::mutex> guard(record_lock);
    posts.push_back({w->id, code, p1, p2});
}

int record_report(int type, int value)
{
    std::lock_guard<std::mutex> guard(record_lock);
    reports.push_back({type, value});
    return 0;
}

int record_power_state(int on)
{
    std::lock_guard<std::mutex> guard(record_lock);
    power_states.push_back(on);
    return 0;
}

const tk_client_iot_ops client_ops = [] {
    tk_client_iot_ops ops = {};
    ops.set_power_state = record_power_state;
    return ops;
}();

int status_reports(int value)
{
    std::lock_guard<std::mutex> guard(record_lock);
    int n = 0;
    for (auto &r : reports)
        n += r.first == TK_REPORT_DEVICE_STATUS && r.second == value;
    return n;
}

std::vector<posted> posts_taken(void)
{
    // The scheduler delivers one message, then pauses 1 ms.
    usleep(300000);
    std::lock_guard<std::mutex> guard(record_lock);
    std::vector<posted> out;
    out.swap(posts);
    return out;
}

// The log since the last call with this mark (the first call only sets it). The
// log files rotate, so a written marker line finds the place, not an offset.
std::string log_since(size_t &mark)
{
    static size_t marks;
    std::string part;
    if (mark) {
        std::string text = tk_test_log_text();
        std::string line = "test log mark " + std::to_string(mark) + ".";
        size_t at = text.rfind(line);
        part = at == std::string::npos ? text : text.substr(at + line.size());
    }
    mark = ++marks;
    tk_log_error("test log mark %zu.", mark);
    return part;
}

void pin(time_t t)
{
    struct timeval tv = {t, 0};
    tk_wallclock_pin(&tv);
}

class SyssetEnv : public testing::Environment {
public:
    void SetUp() override
    {
        // The root's board tools first on PATH, but not listed as one of the root's
        // programs: a board reboot would not end this test.
        ASSERT_EQ(tk_root_enter("test_app_sysset"), 0);
        tk_root_leave();
        tk_tbx_set_log_level(3);
        tk_task_table_init();
        tk_api_syscfg_timer_init_register(tk_api_syscfg_timer_init);
        ASSERT_EQ(tk_api_syscfg_module_init(), 0);
        run_smallwin();
        for (uint16_t id : {TK_WIN_MAIN, TK_WIN_LIVE, TK_WIN_PREBUFFER})
            ASSERT_NE(tk_smallwin_create(0, id, "recorder", record_proc), nullptr);
        tk_app_register_number_report(record_report);
        tk_client_iot_ops_register(&client_ops);
        pin(T0);
        ASSERT_EQ(tk_app_sysset(), 0);
        tk_api_shm_cmd_init();
    }
};
testing::Environment *const env = testing::AddGlobalTestEnvironment(new SyssetEnv);

TimerNotifyInfo shutdown_event(uint32_t duration, int enable)
{
    TimerNotifyInfo info = {};
    info.start = (uint32_t)T0;
    info.duration = duration;
    info.notify_type = EVERYWEEK_NOTIFY;
    info.argument = enable;
    return info;
}

// One sequence, since power state carries from step to step; no step powers on
// while off (that reboots).
TEST(SyssetPower, ShutdownTimerAndPowerControl)
{
    size_t mark = 0;
    log_since(mark);

    // On: switching on again does nothing, and nothing reboots.
    EXPECT_EQ(tk_app_sysset_power_control(1, 1), 0);
    std::string log = log_since(mark);
    EXPECT_NE(log.find("power_switch :1, power_timer_enable: 1"), std::string::npos) << log;
    EXPECT_NE(log.find("already power on"), std::string::npos) << log;
    EXPECT_EQ(log.find("tk_hdi_bsp_sys_reboot"), std::string::npos) << log;
    EXPECT_EQ(tk_test_read(tk_test_root() + "/tmp/board/commands.log").find("reboot"), std::string::npos);
    EXPECT_EQ(tk_app_sysset_is_power_on(), 1);

    // Shutdown timer events that leave the camera on.
    struct {
        uint32_t duration;
        int enable, shutdown_switch, result;
        const char *logged;
    } stay_on[] = {
        {299, 1, 1, 16, "durationtime 299 is less than 300"},
        {3600, 0, 1, 0, "timer_event starttime[1623052800] not enable."},
        {3600, 1, 0, 0, "shutdown not enable, return"},
    };
    for (auto &c : stay_on) {
        tk_api_syscfg_set_shutdown_switch(c.shutdown_switch);
        TimerNotifyInfo info = shutdown_event(c.duration, c.enable);
        EXPECT_EQ(tk_api_sysset_shutdown_timer_start_callback(&info), c.result) << c.logged;
        log = log_since(mark);
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_EQ(tk_app_sysset_is_power_on(), 1) << c.logged;
    }
    EXPECT_TRUE(posts_taken().empty());
    EXPECT_EQ(status_reports(2), 0);

    // 3600 s: off now, back 30 s before the hour ends. Motion and person
    // detection (running here) stop with the power.
    tk_ai_state_get().md.enable = 1;
    tk_ai_state_get().hd.person_enable = 1;
    tk_api_syscfg_set_shutdown_switch(1);
    TimerNotifyInfo info = shutdown_event(3600, 1);
    EXPECT_EQ(tk_api_sysset_shutdown_timer_start_callback(&info), 0);
    EXPECT_EQ(tk_app_sysset_is_power_on(), 0);
    EXPECT_EQ(tk_app_sysset_poweron_time(), (uint64_t)T0 + 3570);
    log = log_since(mark);
    EXPECT_NE(log.find("shutdown durationtime:3600, duration_str :3600"), std::string::npos) << log;
    EXPECT_NE(log.find("power_ctrl.m_poweron_time:" + std::to_string(T0 + 3570)), std::string::npos) << log;
    EXPECT_NE(log.find("tk_app_media_rtsp_stop enter"), std::string::npos) << log;
    EXPECT_EQ(tk_ai_state_get().md.enable, 0);
    EXPECT_EQ(tk_ai_state_get().hd.person_enable, 0);
    std::vector<posted> got = posts_taken();
    std::vector<std::pair<uint16_t, uint32_t>> codes;
    for (auto &p : got)
        codes.push_back({p.window, p.code});
    std::vector<std::pair<uint16_t, uint32_t>> expected = {
        {TK_WIN_MAIN, SMM_SYS_SHUTDOWN}, {TK_WIN_LIVE, SMM_LIVE_DESTROY}, {TK_WIN_PREBUFFER, SMM_PREBUFFER_CLOSE}};
    EXPECT_EQ(codes, expected) << "the recorder window 1024 does not exist";
    EXPECT_EQ(status_reports(2), 1);
    {
        std::lock_guard<std::mutex> guard(record_lock);
        EXPECT_EQ(power_states, std::vector<int>{0});
    }

    // The watch leaves it off while the power-on time lies ahead.
    usleep(600000);
    EXPECT_EQ(tk_app_sysset_is_power_on(), 0);

    // Switched off by hand, twice: the second is "already power off", but the
    // power-on time (none now) and the cloud's status are updated all the same.
    for (int round = 1; round <= 2; round++) {
        EXPECT_EQ(tk_app_sysset_power_control(0, 1), 0);
        EXPECT_EQ(tk_app_sysset_poweron_time(), 0u);
        EXPECT_EQ(status_reports(2), 1 + round);
        log = log_since(mark);
        EXPECT_NE(log.find("power_ctrl.m_poweron_time:0"), std::string::npos) << log;
        EXPECT_NE(log.find("already power off"), std::string::npos) << log;
    }
    EXPECT_TRUE(posts_taken().empty()) << "an already powered-off camera posts nothing";
    EXPECT_EQ(tk_app_sysset_is_power_on(), 0);
    EXPECT_EQ(tk_test_read(tk_test_root() + "/tmp/board/commands.log").find("reboot"), std::string::npos);
}

TEST(SyssetTimers, StartCallbackOfEachKind)
{
    struct {
        int kind;
        TimerNotifyFunc cb;
    } own[] = {
        {TOV_TIMER_CRUISE, nullptr},
        {TOV_TIMER_IRCUT, tk_api_sysset_ircut_timer_start_callback},
        {TOV_TIMER_SHUTDOWN, tk_api_sysset_shutdown_timer_start_callback},
        {TOV_TIMER_REBOOT, tk_api_sysset_reboot_timer_start_callback},
        {TOV_TIMER_SOUND, nullptr},
        {TOV_TIMER_KINDS, nullptr},
        {-1, nullptr},
    };
    for (auto &c : own)
        EXPECT_EQ(tk_api_sysset_timer_start_callback_get(c.kind), c.cb) << c.kind;

    // The detection kinds start their plan periods with the detection alarm's callbacks.
    EXPECT_EQ(tk_api_sysset_timer_start_callback_get(0), tk_api_ai_timer_start_callback);
    for (int kind : {5, 6, 7, 8, 9})
        EXPECT_EQ(tk_api_sysset_timer_start_callback_get(kind), tk_api_ai_alarm_timer_start_callback) << kind;
    size_t mark = 0;
    log_since(mark);
    TimerNotifyInfo info = {};

    info.start = 100;
    info.duration = 300;
    info.notify_type = AUTO_DEFINE_NOTIFY;
    EXPECT_EQ(tk_api_sysset_ircut_timer_start_callback(&info), 0);
    EXPECT_EQ(tk_api_sysset_plan_unsupported_cb(&info), 0);
    std::string log = log_since(mark);
    EXPECT_NE(log.find("tk_api_sysset_ircut_timer_start_callback"), std::string::npos) << log;
    EXPECT_NE(log.find("This plan notifytype[6] not supported,start[100] end[400] duration[300]"), std::string::npos)
        << log;
}

TEST(SyssetUpgrade, NoticesToTheMainWindow)
{
    posts_taken();
    for (int type : {1, 2, 0, 3, -1})
        tk_app_upgrade_notify(type);
    std::vector<posted> got = posts_taken();
    ASSERT_EQ(got.size(), 3u) << "types 3 and -1 post nothing";
    struct {
        uint32_t code;
        tk_smallwin_word p1, p2;
    } expected[] = {{SMM_SYS_UPGRADING, 1, 1}, {SMM_SYS_UPGRADED, 0, 0}, {0x2000001d, 0, 0}};
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].window, TK_WIN_MAIN);
        EXPECT_EQ(got[i].code, expected[i].code);
        EXPECT_EQ(got[i].p1, expected[i].p1);
        EXPECT_EQ(got[i].p2, expected[i].p2);
    }
}

/* The command mailbox */

std::string mailbox_log(void)
{
    return tk_test_read(tk_test_root() + "/tmp/board/mailbox.log");
}

// The texts of the reader's records ("date time text"), in order.
std::vector<std::string> mailbox_texts(const std::string &log)
{
    std::vector<std::string> texts;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        size_t first = line.find(' ');
        size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
        texts.push_back(second == std::string::npos ? "" : line.substr(second + 1));
    }
    return texts;
}

// The reader process takes one command; its text, or "(none)".
std::string reader_takes_one(void)
{
    size_t before = mailbox_texts(mailbox_log()).size();
    if (tk_test_run({tk_test_bin("tk_mailbox_reader"), "--once"}, nullptr, {}, {}, 5000) != 0)
        return "(reader failed)";
    std::vector<std::string> texts = mailbox_texts(mailbox_log());
    return texts.size() == before + 1 ? texts.back() : "(none)";
}

// The segment as another process sees it.
tk_shm_cmd *peer_view(void)
{
    int id = shmget(TK_SHM_CMD_KEY, 0, 0);
    void *p = id < 0 ? (void *)-1 : shmat(id, nullptr, SHM_RDONLY);
    return p == (void *)-1 ? nullptr : static_cast<tk_shm_cmd *>(p);
}

int32_t pending_word(void)
{
    tk_shm_cmd *view = peer_view();
    if (!view)
        return -1;
    int32_t pending = __atomic_load_n(&view->pending, __ATOMIC_ACQUIRE);
    shmdt(view);
    return pending;
}

TEST(SyssetMailbox, OwnerOnlySegmentOfTheSize)
{
    int id = shmget(TK_SHM_CMD_KEY, 0, 0);
    ASSERT_GE(id, 0);
    struct shmid_ds ds;
    ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0600u);
    EXPECT_EQ(ds.shm_segsz, 516u);
}

// A segment another local user left under the mailbox's key first, open to all
// or owned by someone else: no command is written into it; the mailbox gets a
// segment of its own, which the reader takes the command from.
TEST(SyssetMailbox, SegmentNotTheCamerasOwnIsReplaced)
{
    const struct {
        const char *name;
        int mode;
        unsigned owner;
    } cases[] = {{"open to all", 0666, (unsigned)geteuid()}, {"another user's", 0600, 65534}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tk_api_shm_cmd_deinit();
        int planted = tk_test_shm_plant(TK_SHM_CMD_KEY, sizeof(tk_shm_cmd), c.mode, c.owner);
        ASSERT_GE(planted, 0);
        auto *view = static_cast<tk_shm_cmd *>(shmat(planted, nullptr, SHM_RDONLY));
        ASSERT_NE(view, (void *)-1);
        tk_api_shm_cmd_init();
        EXPECT_EQ(tk_api_upload_log(0, nullptr), 0);
        EXPECT_EQ(__atomic_load_n(&view->pending, __ATOMIC_ACQUIRE), 0) << "a command went into the planted segment";
        EXPECT_STREQ(view->text, "");
        shmdt(view);
        EXPECT_EQ(reader_takes_one(), "upload_log_auto");
        struct shmid_ds ds;
        int id = shmget(TK_SHM_CMD_KEY, 0, 0);
        ASSERT_NE(id, planted);
        ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
        EXPECT_EQ(ds.shm_perm.mode & 0777, 0600u);
        EXPECT_EQ(ds.shm_perm.uid, geteuid());
    }
}

TEST(SyssetMailbox, CommandsAsTheReaderTakesThem)
{
    struct {
        int mode;
        const char *phone;
        const char *text;
    } cases[] = {
        {0, nullptr, "upload_log_auto"},
        {0, "123", "upload_log_auto"},
        {1, "+8613800138000", "upload_log_manual&+8613800138000"},
        {1, "12345678901234567890", "upload_log_manual&12345678901234567890"},
        {1, "", "upload_log_manual&"},
        {1, nullptr, ""},
        {2, "123", ""},
    };
    for (auto &c : cases) {
        ASSERT_EQ(tk_api_upload_log(c.mode, c.phone), 0) << c.text;
        EXPECT_EQ(reader_takes_one(), c.text) << c.mode << " " << (c.phone ? c.phone : "(no number)");
    }
}

TEST(SyssetMailbox, SecondCommandBeforeTheReaderTookTheFirst)
{
    size_t mark = 0;
    log_since(mark);
    ASSERT_EQ(tk_api_upload_log(0, nullptr), 0);
    EXPECT_EQ(tk_api_upload_log(1, "5550100"), 16);
    EXPECT_NE(log_since(mark).find("set too quick, waiting...."), std::string::npos);
    EXPECT_EQ(reader_takes_one(), "upload_log_auto") << "the first command is not overwritten";
    EXPECT_EQ(tk_api_upload_log(1, "5550100"), 0) << "taken: the mailbox is free again";
    EXPECT_EQ(reader_takes_one(), "upload_log_manual&5550100");
}

TEST(SyssetMailbox, BadPhoneNumbersAreRefused)
{
    const char *bad[] = {"12a4",      "+",         "++8613",   "86+13", "123456789012345678901", "+123456789012345678901",
                         "1;reboot",  "1 2",       "１２３",   "-123",  "&upload_log_auto",      "12\n34"};
    size_t mark = 0;
    log_since(mark);
    for (const char *phone : bad) {
        EXPECT_EQ(tk_api_upload_log(1, phone), TK_ERR_PARAM) << phone;
        EXPECT_EQ(pending_word(), 0) << phone << ": nothing written";
        std::string log = log_since(mark);
        EXPECT_NE(log.find("upload_log_manual refused"), std::string::npos) << log;
        EXPECT_EQ(log.find(phone), std::string::npos) << "the refused text is not echoed: " << log;
    }
}

// Writers on two threads, the reader taking as fast as it polls: every command
// arrives whole and once.
TEST(SyssetMailbox, WritersOnTwoThreadsNeverInterleave)
{
    size_t before = mailbox_texts(mailbox_log()).size();
    TestProcess reader({tk_test_bin("tk_mailbox_reader")});
    const int per_thread = 8;
    std::set<std::string> sent;
    std::mutex sent_lock;
    auto writer = [&](char digit) {
        for (int i = 0; i < per_thread; i++) {
            std::string phone(12, digit);
            phone += std::to_string(i);
            while (tk_api_upload_log(1, phone.c_str()) == 16)
                usleep(500);
            std::lock_guard<std::mutex> guard(sent_lock);
            sent.insert("upload_log_manual&" + phone);
        }
    };
    std::thread a(writer, '1'), b(writer, '2');
    a.join();
    b.join();
    for (int i = 0; i < 50 && mailbox_texts(mailbox_log()).size() < before + 2 * per_thread; i++)
        usleep(100000);
    std::vector<std::string> texts = mailbox_texts(mailbox_log());
    std::vector<std::string> got(texts.begin() + (long)std::min(before, texts.size()), texts.end());
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), sent);
    EXPECT_EQ(got.size(), sent.size()) << "no command lost or taken twice";
}

TEST(SyssetMailbox, DetachedMailboxWritesNothing)
{
    size_t mark = 0;
    log_since(mark);
    tk_api_shm_cmd_deinit();
    EXPECT_EQ(tk_api_upload_log(0, nullptr), 0);
    EXPECT_EQ(pending_word(), 0);
    tk_api_shm_cmd_deinit();
    std::string log = log_since(mark);
    EXPECT_NE(log.find("shm error."), std::string::npos) << log;
    EXPECT_NE(log.find("SHM not init."), std::string::npos) << log;
    tk_api_shm_cmd_init();
    EXPECT_EQ(tk_api_upload_log(0, nullptr), 0);
    EXPECT_EQ(reader_takes_one(), "upload_log_auto") << "attached again";
}

/* Boot completed */

std::vector<std::string> timer_entries(void)
{
    std::vector<tov_timer_view> v(TOV_TIMER_EVENTS + TOV_TIMER_WEEK_ENTRIES);
    v.resize((size_t)tov_TIMER_snapshot(v.data(), (int)v.size()));
    std::vector<std::string> lines;
    for (const tov_timer_view &e : v)
        lines.push_back(std::to_string(e.week) + " " + std::to_string(e.request.kind) + " " +
                        std::to_string(e.start));
    return lines;
}

// The boot report loads the plans; its retries while the mailbox is busy add no
// schedule entry again.
TEST(SyssetBoot, RetriesWhileBusyLoadThePlansOnce)
{
    tk_api_plan_hooks hooks = {};
    hooks.start_callback_of = tk_api_sysset_timer_start_callback_get;
    tk_api_plan_hooks_register(&hooks);
    tk_app_sysset_register_plan_load(tk_api_plan_init);
    ASSERT_EQ(tov_TIMER_init(), 0);
    // A stored reboot plan is loaded with the reboot callback.
    TimerRequest reboot = {TOV_TIMER_REBOOT, EVERYDAY_NOTIFY, 127, 1, 0};
    ASSERT_EQ(tov_TIMER_store_request((uint32_t)T0 + 7200, 60, &reboot), 0);

    ASSERT_EQ(tk_api_upload_log(0, nullptr), 0); // the reader has not taken it yet
    int status_before = status_reports(1);
    EXPECT_EQ(tk_api_boot_completed_notify(), 16);
    std::vector<std::string> loaded = timer_entries();
    EXPECT_EQ(loaded.size(), 6u) << "the reboot plan and the five detection kinds' all-hours strategies";
    EXPECT_EQ(tk_api_boot_completed_notify(), 16);
    EXPECT_EQ(timer_entries(), loaded) << "the retry adds nothing";
    EXPECT_EQ(tk_api_is_boot_completed(), 0);
    EXPECT_EQ(status_reports(1), status_before);

    EXPECT_EQ(reader_takes_one(), "upload_log_auto");
    EXPECT_EQ(tk_api_boot_completed_notify(), 0);
    EXPECT_EQ(reader_takes_one(), "boot_completed");
    EXPECT_EQ(timer_entries(), loaded);
    EXPECT_EQ(tk_api_is_boot_completed(), 1);
    EXPECT_EQ(status_reports(1), status_before + 2) << "DeviceStatus 1, twice";

    EXPECT_EQ(tk_api_boot_completed_notify(), 0) << "sent once";
    EXPECT_EQ(pending_word(), 0);
}

} // namespace
