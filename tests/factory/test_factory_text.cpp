// The production test's text helpers: requests, MACs, identity texts, the /proc
// readings, iperf's report and the choice of the test mode.
#include "tk_factory_internal.h"
#include "tk_hdi_flash.h"

#include <gtest/gtest.h>
#include <set>

namespace {

// The name runs up to the first comma and the parameter up to the next one; has_param is true
// whenever any comma exists, even with nothing after it, and a trailing CR LF is dropped.
TEST(FactoryText, RequestSplitsAtTheFirstComma)
{
    struct {
        const char *request, *name, *param;
        bool has_param;
    } cases[] = {
        {"get_sn", "get_sn", "", false},
        {"set_sn,ABC", "set_sn", "ABC", true},
        {"set_sn,ABC,rest", "set_sn", "ABC", true},
        {"set_sn,", "set_sn", "", true},
        {",x", "", "x", true},
        {"get_sn\r\n", "get_sn", "", false},
        {"", "", "", false},
    };
    // Fresh outputs per case, so a value left from an earlier case cannot pass.
    for (auto &c : cases) {
        std::string name, param;
        bool has = false;
        tk_factory_request_split(c.request, &name, &param, &has);
        EXPECT_EQ(name, c.name) << c.request;
        EXPECT_EQ(param, c.param) << c.request;
        EXPECT_EQ(has, c.has_param) << c.request;
    }
}

// Accepted forms are 12 bare hex digits or six colon-separated pairs; letter case is kept as
// given.
TEST(FactoryText, MacFormsAreCheckedBeforeTheyAreStored)
{
    struct {
        const char *text, *digits; // nullptr: refused
    } cases[] = {
        {"a1:b2:c3:d4:e5:f6", "a1b2c3d4e5f6"},
        {"A1B2C3D4E5F6", "A1B2C3D4E5F6"},
        {"a1b2c3d4e5f", nullptr},         // 11 digits
        {"a1b2c3d4e5f6aa", nullptr},      // 14 digits: no longer cut to 12
        {"a1:b2:c3:d4:e5:g6", nullptr},   // not hexadecimal
        {"a1-b2-c3-d4-e5-f6", nullptr},   // other separators
        {"a1:b2:c3:d4:e5f6:", nullptr},   // colons out of place
        {"", nullptr},
    };
    for (auto &c : cases) {
        // A refused text must leave the output untouched, so it is preset and compared against
        // "unchanged".
        std::string digits = "unchanged";
        EXPECT_EQ(tk_factory_mac_compact(c.text, &digits), c.digits != nullptr) << c.text;
        EXPECT_EQ(digits, c.digits ? c.digits : "unchanged") << c.text;
    }
    std::string text;
    // Formatting goes the other way, from 12 digits to colon pairs, and refuses a short or non-hex
    // input.
    ASSERT_TRUE(tk_factory_mac_format("a1b2c3d4e5f6", &text));
    EXPECT_EQ(text, "a1:b2:c3:d4:e5:f6");
    EXPECT_FALSE(tk_factory_mac_format("a1b2c3d4e5", &text));
    EXPECT_FALSE(tk_factory_mac_format("a1b2c3d4e5zz", &text));
}

// The limit comes from the flash field table: size - 1 characters fit, while size characters are
// refused because they would be cut.
TEST(FactoryText, IdentityTextsFitTheirFieldAndArePrintable)
{
    int offset = 0, size = 0;
    ASSERT_TRUE(tk_hdi_flash_id_field(TK_HDI_FLASH_ID_SN, &offset, &size));
    EXPECT_TRUE(tk_factory_identity_valid(TK_HDI_FLASH_ID_SN, "TV9546A240500000000001"));
    EXPECT_TRUE(tk_factory_identity_valid(TK_HDI_FLASH_ID_SN, std::string(size - 1, 'x')));
    EXPECT_FALSE(tk_factory_identity_valid(TK_HDI_FLASH_ID_SN, std::string(size, 'x'))) << "would be cut";
    EXPECT_FALSE(tk_factory_identity_valid(TK_HDI_FLASH_ID_SN, ""));
    EXPECT_FALSE(tk_factory_identity_valid(TK_HDI_FLASH_ID_SN, "with space"));
    EXPECT_FALSE(tk_factory_identity_valid(TK_HDI_FLASH_ID_DEVICE_NAME, "tab\there"));
    // An unknown field number is refused rather than looked up.
    EXPECT_FALSE(tk_factory_identity_valid(99, "x")) << "no such field";
}

// MiB is kB / 1024 and is answered with the next class: 62464 gives 61, answered 64; 66560 gives
// 65, answered 128; 614400 gives 600, above 512, so no answer.
TEST(FactoryText, MemoryAndFlashSizesAnswerTheirClass)
{
    struct {
        const char *line, *answer;
    } ram[] = {
        {"MemTotal:          62464 kB", "64"},   // 61 MiB
        {"MemTotal:          65536 kB", "64"},
        {"MemTotal:          66560 kB", "128"},  // 65 MiB
        {"MemTotal:         262144 kB", "256"},
        {"MemTotal:         524288 kB", "512"},
        {"MemTotal:         614400 kB", nullptr}, // 600 MiB
        {"MemTotal:       16318496 kB", nullptr}, // eight digits are read whole
        {"", nullptr},
    };
    for (auto &c : ram) {
        const char *answer = tk_factory_ram_answer(tk_factory_meminfo_mib(c.line));
        // EXPECT_STREQ treats two null pointers as equal, so the refused rows compare nullptr to
        // nullptr.
        EXPECT_STREQ(answer, c.answer) << c.line;
    }

    // Only mtdblock rows count toward the flash size: 8192 KiB plus the card's row still answers
    // 8, while 131072 KiB (128 MiB) or no rows at all answer nothing.
    const std::string head = "major minor  #blocks  name\n\n";
    std::string nor16 = head + "  31        0        256 mtdblock0\n  31        1      16128 mtdblock1\n";
    std::string nor8 = head + "  31        0       8192 mtdblock0\n 179        0    7761920 mmcblk0\n";
    std::string nand = head + "  31        0     131072 mtdblock0\n";
    EXPECT_STREQ(tk_factory_rom_answer(tk_factory_partitions_kib(nor16)), "16");
    EXPECT_STREQ(tk_factory_rom_answer(tk_factory_partitions_kib(nor8)), "8") << "the card adds nothing";
    EXPECT_STREQ(tk_factory_rom_answer(tk_factory_partitions_kib(head + "  31        0      32768 mtdblock0\n")),
                 "32");
    EXPECT_EQ(tk_factory_rom_answer(tk_factory_partitions_kib(nand)), nullptr);
    EXPECT_EQ(tk_factory_rom_answer(tk_factory_partitions_kib(head)), nullptr);
}

TEST(FactoryText, SpeedDropsTheLargestSmallestAndLastReadings)
{
    // Six one-second readings and the summary line.
    const std::string report = "------------------------------------------------------------\n"
                               "Client connecting to 192.168.11.101, TCP port 5001\n"
                               "[  3]  0.0- 1.0 sec  2.50 MBytes  21.0 Mbits/sec\n"
                               "[  3]  1.0- 2.0 sec  2.62 MBytes  22.0 Mbits/sec\n"
                               "[  3]  2.0- 3.0 sec  2.75 MBytes  23.0 Mbits/sec\n"
                               "[  3]  3.0- 4.0 sec  3.00 MBytes  25.0 Mbits/sec\n"
                               "[  3]  4.0- 5.0 sec  1.00 MBytes  8.00 Mbits/sec\n"
                               "[  3]  5.0- 6.0 sec  3.50 MBytes  30.0 Mbits/sec\n"
                               "[  3]  0.0- 6.0 sec  15.4 MBytes  21.5 Mbits/sec\n";
    // (21 + 22 + 23 + 25 + 8 + 30 + 21.5 - 30 - 8 - 21.5) / 4 = 22.75
    EXPECT_EQ(tk_factory_speed_text(report, "-45"), "rssi:-45\n     22.75Mbits/sec\n");
    // Without per-second readings, the answer replaces the given rssi with -100; the speed is
    // right-aligned in ten columns with two decimals.
    EXPECT_EQ(tk_factory_speed_text("", "-45"), "rssi:-100\n      0.00Mbits/sec\n") << "no readings";
    EXPECT_EQ(tk_factory_speed_text("connect failed: Connection refused\n", "-45"),
              "rssi:-100\n      0.00Mbits/sec\n");
}

// The marker set the exists callback answers from; each case assigns it before calling the mode
// choice.
std::set<std::string> present;
bool exists(const char *marker)
{
    return present.count(marker) > 0;
}

// Without the test mark, the mode is factory even when a marker exists; with it, the cases fix the
// precedence motor over IR, IR over erase and QA factory over erase, and an unknown marker falls
// back to factory.
TEST(FactoryText, TheTestMarkAndTheFirstMarkerChooseTheMode)
{
    struct {
        bool testok;
        std::set<std::string> markers;
        tk_factory_mode mode;
    } cases[] = {
        {false, {"_tov_qa_ir_mode"}, TK_FACTORY_MODE_FACTORY},
        {true, {}, TK_FACTORY_MODE_FACTORY},
        {true, {"_tov_qa_motor_mode", "_tov_qa_ir_mode"}, TK_FACTORY_MODE_QA_MOTOR},
        {true, {"_tov_qa_ir_mode", "_tov_erase_mode"}, TK_FACTORY_MODE_QA_IR},
        {true, {"_tov_qa_factory_mode", "_tov_erase_mode"}, TK_FACTORY_MODE_QA_FACTORY},
        {true, {"_tov_erase_mode"}, TK_FACTORY_MODE_ERASE},
        {true, {"_tov_other_mode"}, TK_FACTORY_MODE_FACTORY},
    };
    for (auto &c : cases) {
        present = c.markers;
        // The failure message shows the test mark and the number of markers, enough to tell the
        // cases apart.
        EXPECT_EQ(tk_factory_mode_pick(c.testok, exists), c.mode) << c.testok << " " << c.markers.size();
    }
}

} // namespace
