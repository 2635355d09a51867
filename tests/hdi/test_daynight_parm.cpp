// The night-light record a set hands over, held to what this product's lights
// can do: product 9604 has infrared lights only, so its fill mode is infrared.
#include "tk_daynight.h"
#include "tk_syscfg.h"
#include "tk_test_root.h"

#include <gtest/gtest.h>

namespace {

// Global setup that builds the shared test root with a product 9604 serial and then starts the
// system-config module. mkroot runs first, so the module starts on a root that already carries
// this serial.
class InfraredProductEnv : public testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_EQ(tk_test_mkroot(tk_test_root(), {"--sn", "TV9604A240500000000001"}), 0);
        ASSERT_EQ(tk_api_syscfg_module_init(), 0);
    }
};
testing::Environment *const env = testing::AddGlobalTestEnvironment(new InfraredProductEnv);

TEST(DaynightParm, AFillModeTheLightsDoNotHaveIsRefusedWithNothingStored)
{
    const std::string user = tk_test_root() + "/data/config/user";
    tk_photosensitive_parm now = {};
    ASSERT_EQ(tk_api_get_photosensitive_parm(&now, 0), 0);
    EXPECT_EQ(now.fill_mode, 1) << "infrared is this product's mode";
    // Snapshot of the user config directory. Each refused set is diffed against it, and an empty
    // string means nothing was written.
    const auto before = tk_test_dir_files(user);
    for (int mode : {0, 2}) {
        tk_photosensitive_parm p = {};
        p.has_fill_mode = 1, p.fill_mode = mode;
        p.has_brightness = 1, p.brightness = 40;
        EXPECT_EQ(tk_api_photosensitive_parm_fits(&p), 0) << mode;
        // Modes 0 and 2 both fail the fit check (0) and are refused by the set with 16.
        EXPECT_EQ(tk_api_set_photosensitive_parm(&p), 16) << mode;
        EXPECT_EQ(tk_test_changed_files(before, tk_test_dir_files(user)), "") << mode;
    }
    tk_photosensitive_parm p = {};
    p.has_fill_mode = 1, p.fill_mode = 1;
    p.has_brightness = 1, p.brightness = 40;
    // Mode 1 with the same brightness is accepted and reads back, so the refusals above came from
    // the mode alone.
    EXPECT_EQ(tk_api_set_photosensitive_parm(&p), 0);
    ASSERT_EQ(tk_api_get_photosensitive_parm(&now, 0), 0);
    EXPECT_EQ(now.fill_mode, 1);
    EXPECT_EQ(now.brightness, 40);
}

} // namespace
