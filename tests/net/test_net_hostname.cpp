// A camera whose serial number names no known product has no model code: the
// DHCP client then introduces it by the fixed host name.
#include "net_test_util.h"
#include "tk_product.h"

#include <gtest/gtest.h>

namespace {

// The root is made again with a serial number of product 0000 before the
// settings store reads the device information.
class UnknownProductEnv : public NetEnv {
public:
    void SetUp() override
    {
        ASSERT_EQ(tk_test_mkroot(tk_test_root(), {"--sn", "TV0000A240500000000001"}), 0);
        NetEnv::SetUp();
    }
};
testing::Environment *const env = testing::AddGlobalTestEnvironment(new UnknownProductEnv);

TEST(NetHostname, AnEmptyModelCodeGivesTheDefaultHostName)
{
    char model[8] = "x";
    EXPECT_NE(tk_product_model_code(model, sizeof model), 0);
    EXPECT_STREQ(model, "");
    CommandLog log;
    EXPECT_EQ(tov_net_apply_eth0(1, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(log.wait_for("udhcpc -i eth0 -x hostname:PX410")) << log.text();
}

} // namespace
