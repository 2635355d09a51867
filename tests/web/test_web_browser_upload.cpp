// A firmware upgrade through the real upgrade page in Debian's chromium: the
// browser logs in, chooses an image built by tools/mkimage (or a file that is
// none) and sends it; tkwebserver stops the programs (the real system-command
// daemon, stand-ins of tovapp and the ONVIF daemon), hands the image over, and
// the real tovupgrade, started as the board's watcher would, burns it (or
// refuses it). The page shows both bars at their end and the verdict, a
// refusal's result code with its meaning.
#include "tk_test_root.h"
#include "upgrade_test.h"
#include "web_test.h"
#include "web_upload_test.h"

#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

namespace {

const std::string kBrowserDir = std::string(TK_SOURCE_DIR) + "/tools/browser";

class WebBrowserUpload : public ::testing::Test {
protected:
    static void SetUpTestSuite() { web_rpc_standin_start(); }

    void SetUp() override
    {
        ASSERT_EQ(access("/usr/bin/chromium", X_OK), 0) << "chromium is missing: run tools/install-deps";
        ASSERT_EQ(access((kBrowserDir + "/node_modules/playwright-core/package.json").c_str(), R_OK), 0)
            << "playwright-core is missing: run tools/install-deps (npm ci in tools/browser)";
    }

    // The image file chosen on the page and sent while the board's watcher runs
    // tovupgrade; the page's report. The screenshot is kept in out (a folder of
    // the build's web_browser).
    // With a rate (bytes per second) the image goes out at that rate while a
    // second tab opens the image settings page every second, until that tab
    // has opened it three times.
    std::map<std::string, std::string> upload_on_page(WebUploadCamera &cam, const std::string &image,
                                                      const std::string &out, const std::string &rate = "")
    {
        const std::string out_dir = TK_WEB_BROWSER_OUT "/" + out;
        EXPECT_EQ(tk_test_run({"/bin/rm", "-rf", out_dir}), 0);
        const std::string home = tk_test_tmpdir() + "/browser-home";
        std::string output;
        int rc = cam.with_watcher([&] {
            std::vector<std::string> argv = {"/usr/bin/node", kBrowserDir + "/web_upgrade.js", cam.url(""), out_dir,
                                             image};
            if (!rate.empty())
                argv.push_back(rate);
            return tk_test_run(argv,
                               &output, {"HOME=" + home, "XDG_CONFIG_HOME=" + home, "XDG_CACHE_HOME=" + home}, {},
                               300000);
        });
        EXPECT_EQ(rc, 0) << output << cam.web->output();
        auto report = web_script_report(output);
        EXPECT_EQ(report.count("page error"), 0u) << report["page error"];
        EXPECT_FALSE(report["screenshot"].empty()) << output;
        EXPECT_EQ(access(report["screenshot"].c_str(), R_OK), 0);
        printf("screenshot of the upgrade page: %s\n", report["screenshot"].c_str());
        return report;
    }
};

// A second tab opens the image settings page every second until the verdict's
// answer: the page shows the settings until the programs stop, then that the
// camera is being upgraded; the upgrade is not disturbed. The image goes out
// at 56 KB/s until that tab has opened the page three times, then at full
// speed: at that rate its 1.4 MB would last 25 s, time enough for a loaded
// machine's three openings and within what the web engine allows a body coming
// at it.
TEST_F(WebBrowserUpload, ImageChosenOnThePageIsBurnedAndTheBootFlagFlips)
{
    WebUploadCamera cam("browser_upload");
    WebTovappAnswers tovapp(*cam.tovapp);
    // The board boots its backup after an earlier failed burn: a whole system
    // burned must turn it back to the main one.
    tk_test_write(cam.root + "/dev/mtd6", std::string(64, '\xff') + "boot_partition=bak");
    std::string kernel = upgrade_test_bytes(600000, 31), rootfs = upgrade_test_bytes(800003, 32);
    std::string image = upgrade_test_image("browser", {{"kernel", kernel}, {"rootfs", rootfs}});
    ASSERT_FALSE(image.empty());

    auto report = upload_on_page(cam, image, "upgrade", "56000");
    EXPECT_EQ(report["status code"], "S0000") << cam.reboot_story();
    // Judged are the openings that ended before the verdict's answer: the
    // restart after it may cut one still under way.
    const int opened = atoi(report["other tab"].c_str());
    int judged = 0, upgrading = 0;
    std::string openings;
    for (int i = 1; i <= opened; i++) {
        const std::string shown = report["other tab " + std::to_string(i)];
        openings += std::to_string(i) + ": " + shown + "\n";
        if (shown.rfind("after the verdict: ", 0) == 0)
            continue;
        bool refused = shown == "Error: the camera is being upgraded: its settings can be read and changed again "
                                "once it has restarted";
        EXPECT_TRUE(shown == "Loaded" || refused) << i << ": " << shown;
        judged++;
        upgrading += refused;
    }
    EXPECT_GE(judged, 3) << "the upload went out too fast for the other tab:\n" << openings;
    EXPECT_GE(upgrading, 1) << openings;
    EXPECT_EQ(cam.web->output().find("1111111111111 exit"), std::string::npos);
    EXPECT_EQ(report["status"], "Upgrade done: the camera restarts now");
    EXPECT_EQ(report["sent bar"], "100");
    EXPECT_EQ(report["sent text"], "sent 100%");
    EXPECT_EQ(report["upgrade bar"], "100") << "the page asked how far the upgrade came";
    EXPECT_EQ(report["upgrade text"], "upgrade 100%");

    ASSERT_TRUE(cam.upgrade) << "the hand-over never asked for the upgrade";
    EXPECT_TRUE(upgrade_test_part_holds(cam.root, 1, kernel));
    EXPECT_TRUE(upgrade_test_part_holds(cam.root, 2, rootfs));
    EXPECT_EQ(upgrade_test_flag(cam.root), "boot_partition=major");
    EXPECT_EQ(web_json_number(cam.update_info, "errcode"), 1) << cam.update_info;
    EXPECT_EQ(web_json_number(cam.update_info, "progress"), 100) << cam.update_info;
    // The watchdog's reset, long before tovupgrade's own reboot, which it ends.
    std::vector<std::string> resets = cam.settled_reboots(90000);
    ASSERT_EQ(resets.size(), 1u) << cam.reboot_story();
    EXPECT_EQ(resets[0], "reboot (watchdog)") << cam.reboot_story();
}

// A file that is no firmware image: tovupgrade's result 15, which the page
// gives with its meaning; the flash stays as it was and the camera restarts.
TEST_F(WebBrowserUpload, RandomFileShowsWhatItsResultCodeMeans)
{
    WebUploadCamera cam("browser_random");
    auto flash = upgrade_test_flash(cam.root);
    const std::string file = tk_test_tmpdir() + "/random.bin";
    tk_test_write(file, upgrade_test_bytes(200000, 77));

    auto report = upload_on_page(cam, file, "upgrade-random");
    EXPECT_EQ(report["status code"], "S0400") << cam.web->output();
    EXPECT_EQ(report["status"], "Error: the upgrade failed (code 15: not a firmware image for this camera); the "
                                "camera restarts");
    EXPECT_EQ(report["sent text"], "sent 100%");
    EXPECT_EQ(report["upgrade text"], "upgrade failed");
    EXPECT_EQ(web_json_number(cam.update_info, "errcode"), 15) << cam.update_info;
    EXPECT_EQ(upgrade_test_flash(cam.root), flash) << "a refused image leaves the flash alone";
    // One reset: the watchdog's or tovupgrade's own, whichever comes first.
    std::vector<std::string> resets = cam.settled_reboots(90000);
    ASSERT_EQ(resets.size(), 1u) << cam.reboot_story();
    EXPECT_TRUE(resets[0] == "reboot (watchdog)" || resets[0] == "reboot (busybox reboot)") << cam.reboot_story();
}

} // namespace
