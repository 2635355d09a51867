// The settings store in one process: single get and set, files longer than the
// old fixed buffer, the raw-JSON files, concurrent writers, writers killed at any
// moment, debug dumps without secrets, the product tables and the factory reset.
#include "settings_test_util.h"
#include "tk_hdi_flash.h"
#include "tk_log.h"
#include "tk_product.h"
#include "tk_syscfg.h"
#include "tk_test_root.h"

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <gtest/gtest.h>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Same global set-up as the key tests: the store is initialised once before any test here.
class SettingsEnv : public testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(tk_api_syscfg_module_init(), 0); }
};
testing::Environment *const env = testing::AddGlobalTestEnvironment(new SettingsEnv);

// Root-relative path; each test prefixes tk_test_root() before touching the file itself.
const char rw_path[] = "/data/config/user/rw_config.json";

// Reads one key into a buffer of len bytes filled with 'u'; any nonzero return becomes "<16>", so
// one string comparison checks both the value and the failure.
std::string get(int code, const char *key, int len = 256)
{
    std::vector<char> buf(len, 'u');
    return tk_api_syscfg_single_get(code, key, buf.data(), len) == 0 ? buf.data() : "<16>";
}

TEST(SettingsStore, SingleGetAndSet)
{
    std::string v31(31, 'a');
    tk_api_syscfg_single_set(TK_SYSCFG_RW_CONFIG, "rw_test_31", v31.c_str());
    EXPECT_EQ(get(TK_SYSCFG_RW_CONFIG, "rw_test_31", 32), v31);
    // 31 characters need 32 bytes with the terminator; at 31 the get must fail rather than cut the
    // value.
    EXPECT_EQ(get(TK_SYSCFG_RW_CONFIG, "rw_test_31", 31), "<16>") << "no room for the NUL";

    tk_api_syscfg_single_set(TK_SYSCFG_RW_CONFIG, "rw_sys_password", "pw1");
    EXPECT_EQ(get(TK_SYSCFG_RW_CONFIG, "RW_SYS_PASSWORD"), "pw1") << "keys are found whatever their case";
    // Lookup ignores case, and a set through a differently cased key rewrites the existing entry
    // under its stored spelling instead of adding a second one.
    tk_api_syscfg_single_set(TK_SYSCFG_RW_CONFIG, "RW_SYS_PASSWORD", "pw2");
    EXPECT_EQ(json_value(rw_path, "rw_sys_password"), "pw2") << "a set keeps the stored spelling";

    // A new key is added at the end; the file is cJSON's print plus one NUL.
    tk_api_syscfg_single_set(TK_SYSCFG_RW_CONFIG, "rw_test_new", "1");
    // The file must be exactly cJSON_Print's text plus one NUL: the last byte is NUL and it is the
    // first NUL in the file.
    std::string text = tk_test_read(tk_test_root() + rw_path);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\0');
    EXPECT_EQ(text.find('\0'), text.size() - 1);
    Json j(cJSON_Parse(text.c_str()));
    char *printed = cJSON_Print(j.get());
    EXPECT_EQ(std::string(printed) + '\0', text);
    cJSON_free(printed);
    EXPECT_STREQ(cJSON_GetArrayItem(j.get(), cJSON_GetArraySize(j.get()) - 1)->string, "rw_test_new");

    EXPECT_EQ(get(8, "rw_test_new"), "<16>") << "no file has code 8";
    EXPECT_EQ(get(TK_SYSCFG_RW_CONFIG, "rw_no_such_key"), "<16>");
    // The checked setter reports 16 for code 0, while the plain setter returns 0 for the same
    // call.
    EXPECT_EQ(tk_api_syscfg_single_set_checked(0, "rw_test_new", "2"), 16);
    EXPECT_EQ(tk_api_syscfg_single_set(0, "rw_test_new", "2"), 0) << "the plain setter reports nothing";
    EXPECT_EQ(tk_api_syscfg_single_get(TK_SYSCFG_RW_CONFIG, nullptr, nullptr, 0), 16);
}

TEST(SettingsStore, ALongFileIsReadWholeAndSurvivesStartUp)
{
    // Three long cell masks and a long title take the file past 6 KiB.
    std::string mask(2000, 'Q');
    for (const char *key : {"rw_alm_motion_detect_cells", "rw_alm_human_shape_cells", "rw_alm_occlude_detect_cells"})
        tk_api_syscfg_single_set(TK_SYSCFG_RW_CONFIG, key, mask.c_str());
    // Checked against 6144 + 4000 bytes so the file is well past 6 KiB; the second mask is then
    // read back whole through a 4096-byte buffer.
    ASSERT_GT(tk_test_size(tk_test_root() + rw_path), 6144 + 4000);
    EXPECT_EQ(get(TK_SYSCFG_RW_CONFIG, "rw_alm_human_shape_cells", 4096), mask);
    // Start-up runs again; the long file must be kept, not treated as broken.
    tk_api_syscfg_files_init();
    EXPECT_EQ(json_value(rw_path, "rw_alm_occlude_detect_cells"), mask) << "not taken for a broken file";
}

TEST(SettingsStore, CruisePathIsRawJsonEndedByItsNul)
{
    const std::string path = "/data/config/user/rw_cruise_config.json";
    tk_api_syscfg_cruise_set("rw_ptz_cruise_path", "[{\"x\":10,\"y\":20},{\"x\":30,\"y\":40}]");
    // The expected bytes are the 56 characters of the object, a newline and, because the length is
    // 58, the literal's own terminating NUL.
    EXPECT_EQ(tk_test_read(tk_test_root() + path),
              std::string("{\"rw_ptz_cruise_path\":[{\"x\":10,\"y\":20},{\"x\":30,\"y\":40}]}\n", 58))
        << "the object and its NUL, nothing after them";
    char buf[256] = "";
    tk_api_syscfg_cruise_get("CruisePath", buf, sizeof buf);
    Json got(cJSON_Parse(buf)), want(cJSON_Parse("[{\"x\":10,\"y\":20},{\"x\":30,\"y\":40}]"));
    EXPECT_TRUE(cJSON_Compare(got.get(), want.get(), 1)) << buf;

    // An 8-byte buffer cannot hold the array; the getter must leave "keep" in place.
    char small[8];
    strcpy(small, "keep");
    tk_api_syscfg_cruise_get("CruisePath", small, sizeof small);
    EXPECT_STREQ(small, "keep") << "a buffer too small stays untouched";

    std::string before = tk_test_read(tk_test_root() + path);
    // A cut-off array, non-JSON and a 7002-character array each leave the file's bytes as before.
    for (std::string bad : {std::string("[{\"x\":1"), std::string("not json"), "[" + std::string(7000, '1') + "]"}) {
        tk_api_syscfg_cruise_set("rw_ptz_cruise_path", bad.c_str());
        EXPECT_EQ(tk_test_read(tk_test_root() + path), before) << "refused: " << bad.substr(0, 20);
    }
}

TEST(SettingsStore, IrregularShapesAreJsonObjects)
{
    const char shape[] = "{\"num\":2,\"list\":[{\"posx\":1,\"posy\":2},{\"posx\":3,\"posy\":4}]}";
    tk_api_syscfg_irregular_set("rw_osd_vg_line", shape);
    char buf[512] = "";
    tk_api_syscfg_irregular_get("rw_osd_vg_line", buf, sizeof buf);
    Json got(cJSON_Parse(buf)), want(cJSON_Parse(shape));
    EXPECT_TRUE(cJSON_Compare(got.get(), want.get(), 1)) << buf;

    std::string before = tk_test_read(tk_test_root() + "/data/config/user/rw_irregular.json");
    // A cut-off object is refused and the file keeps its bytes.
    tk_api_syscfg_irregular_set("rw_osd_vg_line", "{\"num\":");
    EXPECT_EQ(tk_test_read(tk_test_root() + "/data/config/user/rw_irregular.json"), before);

    // An array passes through the setter, but the getter must leave the buffer alone.
    tk_api_syscfg_irregular_set("rw_osd_vg_rect", "[1,2]");
    strcpy(buf, "keep");
    tk_api_syscfg_irregular_get("rw_osd_vg_rect", buf, sizeof buf);
    EXPECT_STREQ(buf, "keep") << "only objects are handed out";
}

TEST(SettingsStore, AbilityDocumentIsHandedOutWhole)
{
    char buf[4096] = "";
    // The whole ability document must come out equal to /etc/ro_camera_ability.json; a 16-byte
    // buffer must be left untouched.
    tk_api_syscfg_ability_get("ability", buf, sizeof buf);
    Json got(cJSON_Parse(buf)), want = json_file("/etc/ro_camera_ability.json");
    ASSERT_TRUE(want);
    EXPECT_TRUE(cJSON_Compare(got.get(), want.get(), 1));
    char small[16];
    strcpy(small, "keep");
    tk_api_syscfg_ability_get("ability", small, sizeof small);
    EXPECT_STREQ(small, "keep");
}

// Eight threads write 50 distinct keys each, odd threads to rw_config and even ones to
// rw_img_config; all 400 must be present afterwards, so no read-modify-write lost another thread's
// key.
TEST(SettingsStore, ConcurrentSettersLoseNothing)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; i++) {
                std::string key = "rw_thread_" + std::to_string(t) + "_" + std::to_string(i);
                tk_api_syscfg_single_set(t % 2 ? TK_SYSCFG_RW_CONFIG : TK_SYSCFG_RW_IMG, key.c_str(),
                                         std::to_string(t * 1000 + i).c_str());
            }
        });
    for (auto &th : threads)
        th.join();
    int present = 0;
    for (int t = 0; t < 8; t++)
        for (int i = 0; i < 50; i++) {
            std::string key = "rw_thread_" + std::to_string(t) + "_" + std::to_string(i);
            std::string file = t % 2 ? rw_path : "/data/config/user/rw_img_config.json";
            present += json_value(file, key) == std::to_string(t * 1000 + i);
        }
    EXPECT_EQ(present, 8 * 50);
}

// tkwebserver rewrites rw_config.json itself, holding the same file lock.
TEST(SettingsStore, RwConfigWritersShareAFileLock)
{
    // The test plays the other writer: it holds the exclusive lock, reads the file, starts the
    // store's set, waits 200 ms, writes its own copy with a new key and releases. Both keys
    // survive only if the set waited for the lock; had it written first, the stale copy would have
    // erased rw_dev_nickname.
    int fd = open((tk_test_root() + TK_SYSCFG_RW_LOCK_FILE).c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    // The other writer's read-modify-write, with the store's set in the middle.
    Json j = json_file(rw_path);
    std::thread setter([] { tk_api_syscfg_single_set(TK_SYSCFG_RW_CONFIG, "rw_dev_nickname", "from_app"); });
    usleep(200000);
    cJSON_AddStringToObject(j.get(), "rw_test_web", "from_web");
    json_write(rw_path, j.get());
    flock(fd, LOCK_UN);
    close(fd);
    setter.join();
    EXPECT_EQ(json_value(rw_path, "rw_test_web"), "from_web");
    EXPECT_EQ(json_value(rw_path, "rw_dev_nickname"), "from_app");
}

// Lists names containing ".tmp." in the three directories where writers leave temporary files.
std::vector<std::string> leftover_temps(void)
{
    std::vector<std::string> out;
    for (const char *dir : {"/data/config", "/data/config/user", "/tmp"})
        for (const std::string &name : tk_test_dir_names(tk_test_root() + dir, ".tmp."))
            out.push_back(name);
    return out;
}

// A writer killed at any moment leaves every settings file parseable.
TEST(SettingsStore, KilledWritersLeaveEveryFileParseable)
{
    // A fixed seed makes the kill delays the same on every run.
    std::mt19937 rng(20240501);
    for (int round = 0; round < 40; round++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child loops without end over five stores, one with a value of over 3000 characters,
        // until the parent kills it.
        if (pid == 0) {
            std::string big(3000, 'k');
            for (int i = 1;; i++) {
                std::string v = std::to_string(round * 100000 + i);
                tk_api_syscfg_single_set(TK_SYSCFG_RW_CONFIG, "rw_dev_nickname", (v + big).c_str());
                tk_api_syscfg_single_set(TK_SYSCFG_RW_IMG, "rw_img_brightness", v.c_str());
                tk_api_syscfg_single_set(TK_SYSCFG_RW_PTZ, "rw_ptz_position_x", v.c_str());
                tk_api_syscfg_cruise_set("rw_ptz_cruise_path", ("[" + v + "]").c_str());
                tk_api_syscfg_irregular_set("rw_osd_vg_cover_rect", ("{\"cover_num\":" + v + "}").c_str());
            }
        }
        // Kills the writer after 2 to 30 ms, at a moment that falls anywhere in a write.
        usleep(std::uniform_int_distribution<int>(2000, 30000)(rng));
        kill(pid, SIGKILL);
        int status;
        waitpid(pid, &status, 0);
        // After every kill each settings file must still parse.
        for (auto &f : settings_files())
            ASSERT_TRUE(json_file(f.second)) << f.first << " broken after kill " << round;
    }
    // A value above 0 shows that at least one child write landed.
    EXPECT_GT(std::stoi(json_value("/data/config/user/rw_img_config.json", "rw_img_brightness")), 0)
        << "the writers got to write";
    // Start-up must then remove every temporary file the killed writers left.
    tk_api_syscfg_files_init();
    EXPECT_TRUE(leftover_temps().empty()) << "start-up removes what killed writers left";
}

// Pids repeat from boot to boot: a temporary file left by a writer killed at an
// earlier boot may carry this process's pid and the write counter it would use.
// Start-up removes every temporary file whose writer is gone and keeps one being
// written; no later write is blocked by a left name.
TEST(SettingsStore, TemporaryFilesOfAnEarlierBootNeitherStayNorBlockWrites)
{
    const std::string user = tk_test_root() + "/data/config/user/";
    const std::string pid = std::to_string(getpid());
    // 2000 leftover names per file carry this pid and counters 0 to 1999, plus one random-suffix
    // name, all holding half JSON.
    for (const char *file : {"rw_config.json", "rw_img_config.json"})
        for (int n = 0; n < 2000; n++)
            tk_test_write(user + file + ".tmp." + pid + "." + std::to_string(n), "{\"half\":");
    tk_test_write(user + "rw_config.json.tmp.Ab12Cd", "{");
    // A writer at work holds its temporary file's lock.
    const std::string busy = user + "rw_ptz_config.json.tmp.Zz98Yx";
    tk_test_write(busy, "{");
    // Holding flock on the open descriptor marks this temporary file as being written, so start-up
    // must keep it; the lock is released only after the listing.
    int busy_fd = open(busy.c_str(), O_RDONLY);
    ASSERT_GE(busy_fd, 0);
    ASSERT_EQ(flock(busy_fd, LOCK_EX), 0);

    tk_api_syscfg_files_init();
    std::vector<std::string> left = leftover_temps();
    close(busy_fd);
    // Only the locked file may remain.
    EXPECT_EQ(left, std::vector<std::string>{"rw_ptz_config.json.tmp.Zz98Yx"}) << left.size() << " left";
    unlink(busy.c_str());

    // Left names again, after start-up: writes still get through.
    for (int n = 0; n < 2000; n++)
        tk_test_write(user + "rw_config.json.tmp." + pid + "." + std::to_string(n), "{");
    // After start-up the same leftover names are planted again; each of the 20 writes must still
    // land in the file.
    for (int i = 0; i < 20; i++) {
        tk_api_syscfg_single_set(TK_SYSCFG_RW_CONFIG, "rw_dev_nickname", ("boot" + std::to_string(i)).c_str());
        ASSERT_EQ(json_value(rw_path, "rw_dev_nickname"), "boot" + std::to_string(i));
    }
    // A second start-up clears the names planted after the first.
    tk_api_syscfg_files_init();
    EXPECT_TRUE(leftover_temps().empty());
}

TEST(SettingsStore, DebugDumpsHideSecrets)
{
    tk_api_syscfg_single_set(TK_SYSCFG_RW_CONFIG, "rw_sys_password", "Hunter2Secret");
    // The level is raised to 3 so start-up dumps rw_config.json while checking it, then restored.
    unsigned level = tk_tbx_get_log_level();
    tk_tbx_set_log_level(3);
    // Make the start-up look at rw_config.json, whose parse check dumps it.
    tk_api_syscfg_files_init();
    tk_tbx_set_log_level(level);
    // The log goes to two numbered files per process; both are searched.
    std::string log = tk_test_read(tk_test_root() + "/tmp/log_" + std::to_string(getpid()) + "_0.log") +
                      tk_test_read(tk_test_root() + "/tmp/log_" + std::to_string(getpid()) + "_1.log");
    ASSERT_NE(log.find("sysconf parse"), std::string::npos);
    // The password must show as "***", with the tab cJSON_Print puts after the colon, and the real
    // value must not appear.
    EXPECT_NE(log.find("\"rw_sys_password\":\t\"***\""), std::string::npos);
    EXPECT_EQ(log.find("Hunter2Secret"), std::string::npos);
    std::string secret = json_value("/tmp/ro_device_info.json", "ro_product_dev_secret");
    // A secret longer than 8 characters ensures the search is for a real value and not for a short
    // string found by chance.
    ASSERT_GT(secret.size(), 8u);
    EXPECT_EQ(log.find(secret), std::string::npos);
}

TEST(SettingsStore, ProductTables)
{
    struct {
        const char *sn;
        int kind, cap1, cap3;
        const char *model;
    } cases[] = {
        {"TV9735A240500000000001", 23, 2, 2, "PX519"}, {"TV9660XXXX", 17, 2, 2, "PX493"},
        {"AB9529", 1, 0, 1, "PX423"},                   {"TV1234A240500000000001", 0, 1, 1, nullptr},
        {"TV95", 0, 1, 1, nullptr},
    };
    // For each serial, the kind, capabilities 1 and 3 and the model; an unknown serial gives 0, 1,
    // 1, returns -1 and is expected to leave an empty model string.
    for (auto &c : cases) {
        EXPECT_EQ(tk_product_cap_of(c.sn, TK_PRODUCT_CAP_KIND), c.kind) << c.sn;
        EXPECT_EQ(tk_product_cap_of(c.sn, 1), c.cap1) << c.sn;
        EXPECT_EQ(tk_product_cap_of(c.sn, 3), c.cap3) << c.sn;
        char model[8];
        EXPECT_EQ(tk_product_model_of(c.sn, model, sizeof model), c.model ? 0 : -1) << c.sn;
        EXPECT_STREQ(model, c.model ? c.model : "") << c.sn;
    }
    // A one-character serial gives -1 for any capability.
    EXPECT_EQ(tk_product_cap_of("T", 8), -1) << "a serial shorter than 2 characters";
    char three[3] = "xy", four[4];
    // A buffer of 3 bytes or fewer is refused; 4 bytes give the model cut to three characters,
    // still terminated.
    EXPECT_EQ(tk_product_model_of("TV9735", three, sizeof three), -1) << "3 bytes or fewer";
    EXPECT_EQ(tk_product_model_of("TV9735", four, sizeof four), 0);
    EXPECT_STREQ(four, "PX5") << "cut, but always terminated";

    // This root's factory record carries the default product, 9546.
    EXPECT_EQ(tk_product_kind(), 3);
    char model[16];
    EXPECT_EQ(tk_product_model_code(model, sizeof model), 0);
    EXPECT_STREQ(model, "PX482");
}

// Last: the data partition is reset under the store, which stops writing.
TEST(SettingsStore, NoWritesOnceTheDataPartitionIsReset)
{
    // Must run last, since it removes the settings files every other test relies on.
    ASSERT_EQ(tk_hdi_flash_data_reset(), 0);
    EXPECT_FALSE(tk_test_exists(tk_test_root() + rw_path)) << "the reset data has no settings yet";
    // With the data reset, the checked setter returns 16 and the cruise setter writes nothing, so
    // neither file comes back, while the default user directory does.
    EXPECT_EQ(tk_api_syscfg_single_set_checked(TK_SYSCFG_RW_CONFIG, "rw_dev_nickname", "late"), 16);
    tk_api_syscfg_cruise_set("rw_ptz_cruise_path", "[]");
    EXPECT_FALSE(tk_test_exists(tk_test_root() + rw_path));
    EXPECT_FALSE(tk_test_exists(tk_test_root() + "/data/config/user/rw_cruise_config.json"));
    EXPECT_TRUE(tk_test_exists(tk_test_root() + "/data/config/user")) << "the default tree is back";
}

} // namespace
