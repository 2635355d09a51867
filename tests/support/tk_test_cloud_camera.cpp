#include "tk_test_cloud_camera.h"
#include "tk_test_root.h"

#include <gtest/gtest.h>

TestCloudCamera &tk_test_cloud_camera(void)
{
    // Destroyed at the program's end: tovapp, the subscriber and the broker are
    // stopped then.
    static TestCloudCamera camera;
    return camera;
}

namespace {

void start(TestCloudCamera &c)
{
    c.root = tk_test_root();
    tk_test_write(c.root + "/data/tk_log_config.json", "{}"); // information lines too
    c.device = tk_test_broker_root_device(c.root);
    ASSERT_FALSE(c.device.device_secret.empty());
    tk_test_broker_start(c.broker, tk_test_tmpdir() + "/broker", c.root, {c.device});
    c.sub = c.broker.subscribe(c.device.topic_base() + "up/#");
    c.app.reset(new TestProcess({tk_test_bin("tovapp")}, {"TK_ROOT=" + c.root}));
    // The cache goes out in name order: "WifiSSID" is the last name.
    ASSERT_TRUE(tk_test_wait_until(
        [&] {
            return c.sub->output().find("up/property/post {\"WifiSSID\":") != std::string::npos &&
                   c.app->output().find("start-up step: power on") != std::string::npos &&
                   c.app->output().find("App init ok") != std::string::npos;
        },
        90000))
        << c.app->output() << c.sub->output();
}

} // namespace

void tk_test_cloud_camera_start(void)
{
    TestCloudCamera &c = tk_test_cloud_camera();
    if (!c.app)
        start(c);
    ASSERT_TRUE(c.app && c.app->running()) << (c.app ? c.app->output() : "");
    ASSERT_FALSE(c.powered_off) << "the camera was switched off by an earlier case";
}
