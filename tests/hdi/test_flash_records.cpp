// Factory flash records over the NOR partition files of the root: the flash's
// own behaviour, the checksum against zlib's CRC-32, the identity fields written
// and read back, a missing erase caught, the erase mode and the data reset.
#include "tk_hdi_flash.h"
#include "tk_plat_mtd.h"
#include "tk_test_process.h"
#include "tk_test_root.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>
#include <zlib.h>

namespace {

// Factory partition file of the shared root. Every fixture test restores it from the copy taken
// before the first test.
std::string factory_file(void) { return tk_test_root() + "/dev/mtd7"; }
// A line in this file such as "noerase /dev/mtd7" or "erase /dev/mtd7" makes the simulated flash
// misbehave on that node. The fixture deletes it so that one test's fault cannot reach the next.
std::string faults_file(void) { return tk_test_root() + "/tmp/board/mtd_faults"; }

// The checksum computed by zlib: zlib's CRC-32 starts from all ones and inverts
// at the end; started from the inverse of 0 and inverted back it is the plain
// reflected CRC from 0.
uint32_t zlib_crc(const unsigned char *data, size_t len)
{
    // With this form a block of zero bytes checks to 0, because a zero register fed zero bytes
    // stays zero. The checksum test relies on this for its 508-byte zero block.
    return (uint32_t)crc32(0xFFFFFFFFul, data, (uInt)len) ^ 0xFFFFFFFFu;
}

// Reads len bytes at offset from the factory partition file. Bytes past the file's end read as
// 0xFF, so an empty file gives a block of erased bytes.
std::string raw(uint32_t offset, uint32_t len)
{
    std::string all = tk_test_read(factory_file());
    std::string out = all.size() > offset ? all.substr(offset, len) : "";
    out.resize(len, '\xFF'); // past the file's end the flash is erased
    return out;
}

uint32_t le32(const std::string &s, size_t at)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s.data() + at);
    // Little-endian read of the 4-byte checksum. p[3] is widened to uint32_t before the shift by
    // 24, because a top byte of 0x80 or more shifted as int would overflow.
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

// Every test starts from the factory partition that mkroot wrote.
class FlashRecords : public testing::Test {
protected:
    // Read once per suite, before any test writes the partition, so each SetUp can put back the
    // bytes mkroot wrote.
    static std::string pristine;
    static void SetUpTestSuite() { pristine = tk_test_read(factory_file()); }
    void SetUp() override
    {
        tk_test_write(factory_file(), pristine);
        unlink(faults_file().c_str());
    }
    void TearDown() override { unlink(faults_file().c_str()); }
};
std::string FlashRecords::pristine;

TEST_F(FlashRecords, PartitionFilesBehaveLikeNorFlash)
{
    // mtd6 is one 64 KiB erase block. The reads and writes below use offsets inside it, and its
    // size is the end-of-device offset.
    tk_plat_mtd *mtd = tk_plat_mtd_open("/dev/mtd6", 1);
    ASSERT_TRUE(mtd);
    tk_plat_mtd_info info;
    ASSERT_EQ(tk_plat_mtd_get_info(mtd, &info), 0);
    EXPECT_EQ(info.type, TK_PLAT_MTD_NORFLASH);
    EXPECT_EQ(info.size, 0x10000u);
    EXPECT_EQ(info.erasesize, 0x10000u);

    unsigned char b = 0;
    ASSERT_EQ(tk_plat_mtd_pread(mtd, &b, 1, 100), 1);
    EXPECT_EQ(b, 0xFF) << "blank flash reads erased";
    unsigned char f0 = 0xF0, x0f = 0x0F;
    ASSERT_EQ(tk_plat_mtd_pwrite(mtd, &f0, 1, 100), 1);
    // Writing 0xF0 and then 0x0F to the same byte leaves 0x00. Each write can only clear bits, the
    // way NOR flash does, so without an erase the bytes read back as the AND of every write.
    ASSERT_EQ(tk_plat_mtd_pwrite(mtd, &x0f, 1, 100), 1);
    tk_plat_mtd_pread(mtd, &b, 1, 100);
    EXPECT_EQ(b, 0x00) << "a write only clears bits";
    EXPECT_EQ(tk_plat_mtd_pread(mtd, &b, 1, 99), 1);
    EXPECT_EQ(b, 0xFF) << "the gap before a write stays erased";
    ASSERT_EQ(tk_plat_mtd_erase(mtd, 0, info.erasesize), 0);
    tk_plat_mtd_pread(mtd, &b, 1, 100);
    EXPECT_EQ(b, 0xFF);

    // An erase at offset 0x100 is not on a block boundary and fails with EINVAL. Bad-block queries
    // are unsupported (EOPNOTSUPP), as they are on NOR.
    EXPECT_EQ(tk_plat_mtd_erase(mtd, 0x100, info.erasesize), -1);
    EXPECT_EQ(errno, EINVAL) << "only whole erase blocks";
    EXPECT_EQ(tk_plat_mtd_is_bad_block(mtd, 0), -1);
    EXPECT_EQ(errno, EOPNOTSUPP);
    // At the device's end a write fails with -1, while a read returns 0 bytes as at end of file.
    EXPECT_EQ(tk_plat_mtd_pwrite(mtd, &b, 1, info.size), -1);
    EXPECT_EQ(tk_plat_mtd_pread(mtd, &b, 1, info.size), 0);
    tk_plat_mtd_close(mtd);
    EXPECT_FALSE(tk_plat_mtd_open("/dev/mtd9", 0)) << "no such partition";
}

TEST_F(FlashRecords, ChecksumIsZlibsCrcFromZero)
{
    // A fixed seed makes the 20 random blocks the same on every run, so a mismatch can be
    // reproduced.
    std::mt19937 rng(7);
    std::vector<unsigned char> block(508, 0);
    EXPECT_EQ(tk_hdi_flash_crc32(block.data(), block.size()), 0u) << "508 zero bytes";
    for (int i = 0; i < 20; i++) {
        for (auto &c : block)
            c = (unsigned char)rng();
        EXPECT_EQ(tk_hdi_flash_crc32(block.data(), block.size()), zlib_crc(block.data(), block.size()));
    }
    // Both records mkroot wrote are 512 bytes: 508 bytes of data followed by a little-endian CRC
    // of those 508 bytes.
    for (uint32_t at : {VER_INFO_BASE_ADDR, ID_INFO_BASE_ADDR}) {
        std::string b = raw(at, 512);
        EXPECT_EQ(le32(b, 508), zlib_crc(reinterpret_cast<const unsigned char *>(b.data()), 508))
            << "mkroot's record at " << at;
    }
}

TEST_F(FlashRecords, IdentityFieldsRoundTrip)
{
    // Identity fields by index, setter, byte offset and size inside the 512-byte record. For
    // example the serial sits at bytes 32–63, and the two secrets take 64 bytes each.
    struct {
        int field;
        int (*set)(const char *);
        int offset, size;
    } fields[] = {
        {0, tk_hdi_flash_set_sn, 32, 32},           {1, tk_hdi_flash_set_device_id, 64, 32},
        {2, tk_hdi_flash_set_device_name, 96, 32},  {3, tk_hdi_flash_set_device_secret, 128, 64},
        {4, tk_hdi_flash_set_device_secret2, 192, 64}, {5, tk_hdi_flash_set_eth_mac, 256, 16},
        {6, tk_hdi_flash_set_wifi_mac, 272, 16},    {7, tk_hdi_flash_set_test_result, 288, 16},
    };
    std::string ver = raw(VER_INFO_BASE_ADDR, 512);
    for (auto &f : fields) {
        // The text is eight letters longer than the field. For the serial, 40 letters are passed,
        // 31 are kept and a NUL ends the field.
        std::string text(f.size + 8, 'A' + f.field); // longer than the field
        ASSERT_EQ(f.set(text.c_str()), 0) << f.field;
        std::string id = raw(ID_INFO_BASE_ADDR, 512);
        EXPECT_EQ(id.substr(f.offset, f.size), text.substr(0, f.size - 1) + '\0') << "cut to the field, field " << f.field;
        // After each set the checksum is recomputed, and reading the record back through the API
        // returns the same 512 bytes. The 600-byte buffer shows that a buffer larger than 512 is
        // accepted.
        EXPECT_EQ(le32(id, 508), zlib_crc(reinterpret_cast<const unsigned char *>(id.data()), 508));
        unsigned char got[600];
        ASSERT_EQ(tk_hdi_flash_id_info_get(got, sizeof got), 0);
        EXPECT_EQ(memcmp(got, id.data(), 512), 0);
        // A short text clears the rest of the field.
        ASSERT_EQ(f.set("x"), 0);
        id = raw(ID_INFO_BASE_ADDR, 512);
        EXPECT_EQ(id.substr(f.offset, f.size), "x" + std::string(f.size - 1, '\0'));
    }
    EXPECT_EQ(raw(VER_INFO_BASE_ADDR, 512), ver) << "the version block is written back unchanged";
    // A null text for field 0 is refused with 16. Field 8 lies past the table, so the call returns
    // 0 and leaves the record unchanged.
    EXPECT_EQ(tk_hdi_flash_id_info_set(0, nullptr), 16);
    std::string before = raw(ID_INFO_BASE_ADDR, 512);
    EXPECT_EQ(tk_hdi_flash_id_info_set(8, "ignored"), 0);
    EXPECT_EQ(raw(ID_INFO_BASE_ADDR, 512), before) << "field 8 changes nothing";
}

TEST_F(FlashRecords, ABadChecksumReadsAsZeros)
{
    unsigned char got[512];
    ASSERT_EQ(tk_hdi_flash_ver_info_get(got, sizeof got), 0);
    EXPECT_STREQ(reinterpret_cast<char *>(got) + TK_HDI_FLASH_VER_MANUFACTURER, "TOVRINAX");

    std::string part = tk_test_read(factory_file());
    // Flipping one bit at byte 40, inside the serial field, breaks the checksum. The read still
    // returns 0 but fills the buffer with zeros instead of the stored bytes.
    part[ID_INFO_BASE_ADDR + 40] ^= 1;
    tk_test_write(factory_file(), part);
    memset(got, 0x55, sizeof got);
    EXPECT_EQ(tk_hdi_flash_id_info_get(got, sizeof got), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(got), 512), std::string(512, '\0'));

    // An empty file reads as erased 0xFF bytes, whose checksum does not match, so the version
    // record also comes back as zeros.
    tk_test_write(factory_file(), ""); // blank flash
    memset(got, 0x55, sizeof got);
    EXPECT_EQ(tk_hdi_flash_ver_info_get(got, sizeof got), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(got), 512), std::string(512, '\0'));

    // A null buffer or one shorter than the 512-byte record is refused with 16.
    EXPECT_EQ(tk_hdi_flash_id_info_get(nullptr, 512), 16);
    EXPECT_EQ(tk_hdi_flash_id_info_get(got, 511), 16);
}

TEST_F(FlashRecords, AWriteWithoutEraseIsCaught)
{
    // The flash reports the erase done but keeps its content: the new block is
    // written over the old one and reads back as their AND.
    tk_test_write(faults_file(), "noerase /dev/mtd7\n");
    // The set fails with 16 because the block it wrote over the old one no longer matches, and the
    // record left behind then reads as zeros.
    EXPECT_EQ(tk_hdi_flash_set_sn("TV9735ZZ"), 16);
    unsigned char got[512];
    tk_hdi_flash_id_info_get(got, sizeof got);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(got), 512), std::string(512, '\0'))
        << "the corrupted block fails its checksum";

    // A failed erase is a failure, and nothing is written over the old records.
    tk_test_write(factory_file(), pristine);
    tk_test_write(faults_file(), "erase /dev/mtd7\n");
    // With a failing erase the set returns 16 before writing, so the partition file stays
    // byte-for-byte as restored. Erasing the whole device reports the same failure.
    EXPECT_EQ(tk_hdi_flash_set_sn("TV9735ZZ"), 16);
    EXPECT_EQ(tk_test_read(factory_file()), pristine);
    EXPECT_EQ(tk_hdi_flash_eraseall("/dev/mtd7"), 16);
}

TEST_F(FlashRecords, EraseModeKeepsOnlyTheHeadOfTheIdentity)
{
    // Give the boot block some content: it must survive as it is.
    std::string boot(2048, '\0');
    for (size_t i = 0; i < boot.size(); i++)
        boot[i] = (char)(i * 7);
    std::string part = tk_test_read(factory_file());
    part.replace(0, boot.size(), boot);
    std::string id = part.substr(ID_INFO_BASE_ADDR, 512);
    for (int i = 0; i < 32; i++)
        id[i] = (char)(0xA0 + i);
    // Drops the old 4-byte checksum so that the CRC is taken over the 508 changed bytes and
    // appended little-endian, keeping the record valid.
    id.replace(508, 4, "");
    uint32_t crc = zlib_crc(reinterpret_cast<const unsigned char *>(id.data()), 508);
    for (int i = 0; i < 4; i++)
        id += (char)(crc >> (8 * i));
    part.replace(ID_INFO_BASE_ADDR, 512, id);
    tk_test_write(factory_file(), part);
    std::string ver = raw(VER_INFO_BASE_ADDR, 512);

    // The rewrite keeps the boot bytes and the version record. Of the identity it keeps only bytes
    // 0–31, zeroes bytes 32–507 and writes a fresh checksum.
    ASSERT_EQ(tk_hdi_flash_factory_rewrite(), 0);
    EXPECT_EQ(raw(0, 2048), boot);
    EXPECT_EQ(raw(VER_INFO_BASE_ADDR, 512), ver);
    std::string now = raw(ID_INFO_BASE_ADDR, 512);
    EXPECT_EQ(now.substr(0, 32), id.substr(0, 32));
    EXPECT_EQ(now.substr(32, 476), std::string(476, '\0'));
    EXPECT_EQ(le32(now, 508), zlib_crc(reinterpret_cast<const unsigned char *>(now.data()), 508));
}

TEST(FlashDevices, FactoryAndDataPartitionsByWhichNodesExist)
{
    struct {
        bool mtd7, mtd6;
        int factory, data;
    } cases[] = {{true, true, 7, 5}, {true, false, 7, 5}, {false, true, 6, 4}, {false, false, 4, 3}};
    for (auto &c : cases) {
        int factory, data;
        tk_hdi_flash_pick_devices(c.mtd7, c.mtd6, &factory, &data);
        EXPECT_EQ(factory, c.factory);
        EXPECT_EQ(data, c.data);
    }
    // The shared root has mtd7, so the first row applies.
    EXPECT_STREQ(tk_hdi_flash_factory_dev(), "/dev/mtd7");
    EXPECT_STREQ(tk_hdi_flash_data_dev(), "/dev/mtd5");
}

// The factory partition holds the device secret: the partition files are the
// owner's only, as the board's device nodes are, in a new root and in one that
// an older mkroot made readable by all.
TEST(FlashDevices, PartitionFilesAreTheOwnersOnly)
{
    std::string root = tk_test_make_root("modes");
    auto modes = [&]() {
        std::string out;
        for (int i = 0; i < 8; i++) {
            struct stat st;
            std::string dev = root + "/dev/mtd" + std::to_string(i);
            char line[64];
            // Prints each node's permission bits in octal, with 0 for a node that does not exist,
            // so a missing node also fails the comparison.
            snprintf(line, sizeof line, "mtd%d %o\n", i, stat(dev.c_str(), &st) == 0 ? st.st_mode & 0777 : 0);
            out += line;
        }
        return out;
    };
    const std::string owner = "mtd0 600\nmtd1 600\nmtd2 600\nmtd3 600\nmtd4 600\nmtd5 600\nmtd6 600\nmtd7 600\n";
    EXPECT_EQ(modes(), owner);
    // Loosens two nodes to 0644, as an older root may have them, and checks that running mkroot
    // over the root sets all eight back to 0600.
    chmod((root + "/dev/mtd7").c_str(), 0644);
    chmod((root + "/dev/mtd5").c_str(), 0644);
    ASSERT_EQ(tk_test_mkroot(root), 0);
    EXPECT_EQ(modes(), owner);
}

// A root made as a copy of another has a factory identity of its own, valid
// records, and a local cloud of its own paths and password; a copy is never
// laid over a root that is there.
TEST(FlashDevices, ARootCopiedFromAnotherHasAnIdentityOfItsOwn)
{
    std::string first = tk_test_make_root("first"), second = tk_test_tmpdir() + "/second";
    std::string out;
    // The copy may take up to 180 s. The version records must match while the identity records
    // differ, and both must carry valid checksums.
    ASSERT_EQ(tk_test_run({tk_test_tool("mkroot"), "--from", first, second}, &out, {}, {}, 180000), 0) << out;
    std::string a = tk_test_read(first + "/dev/mtd7"), b = tk_test_read(second + "/dev/mtd7");
    EXPECT_EQ(a.substr(VER_INFO_BASE_ADDR, 512), b.substr(VER_INFO_BASE_ADDR, 512)) << "the same product";
    EXPECT_NE(a.substr(ID_INFO_BASE_ADDR, 512), b.substr(ID_INFO_BASE_ADDR, 512)) << "an identity of its own";
    for (uint32_t at : {VER_INFO_BASE_ADDR, ID_INFO_BASE_ADDR})
        EXPECT_EQ(le32(b, at + 508), zlib_crc(reinterpret_cast<const unsigned char *>(b.data() + at), 508)) << at;
    std::string conf = tk_test_read(second + "/cloud/mosquitto.conf");
    EXPECT_NE(conf.find("password_file " + second + "/cloud/passwd\n"), std::string::npos) << conf;
    EXPECT_EQ(conf.find(first), std::string::npos) << conf;
    EXPECT_NE(tk_test_read(first + "/cloud/passwd"), tk_test_read(second + "/cloud/passwd"));

    // A second copy onto an existing root exits with 2 and leaves its factory partition as it was.
    EXPECT_EQ(tk_test_run({tk_test_tool("mkroot"), "--from", first, second}, &out, {}, {}, 180000), 2) << out;
    EXPECT_EQ(tk_test_read(second + "/dev/mtd7"), b) << "the root there is left as it was";
}

// Counts calls to the hook registered below. As a global it starts at 0, so after one reset the
// expected count is 1.
int hook_calls;
void count_hook(void) { hook_calls++; }

TEST(FlashDataReset, DataPartitionComesBackFromItsDefaultImage)
{
    std::string root = tk_test_root();
    tk_test_write(root + "/data/config/user/rw_config.json", "{\"user\":\"data\"}");
    tk_test_write(root + "/dev/mtd5", "stale content");
    ASSERT_EQ(tk_hdi_flash_data_reset_hook_add(count_hook), 0);

    // The reset tells the hooks, unmounts /data, writes the default image to mtd5, mounts it again
    // as jffs2 and recreates the config directories. The order is checked below from the board
    // log.
    ASSERT_EQ(tk_hdi_flash_data_reset(), 0);
    EXPECT_EQ(hook_calls, 1) << "the writers of /data were told first";
    std::string image = tk_test_read(root + "/opt/data.bin");
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(tk_test_read(root + "/dev/mtd5"), image) << "the partition holds the image, erased after it";
    EXPECT_FALSE(tk_test_exists(root + "/data/config/user/rw_config.json"));
    EXPECT_TRUE(tk_test_exists(root + "/data/config/user"));
    EXPECT_TRUE(tk_test_exists(root + "/data/param"));
    std::string board = tk_test_read(root + "/tmp/board/board.log");
    size_t umount = board.find("umount /data"), mount = board.find("mount /dev/mtdblock5 /data jffs2");
    ASSERT_NE(umount, std::string::npos) << board;
    EXPECT_NE(mount, std::string::npos) << board;
    EXPECT_LT(umount, mount);

    // With an erase fault on mtd5 the reset returns 16. The fault file is removed afterwards so
    // later tests see normal flash.
    tk_test_write(root + "/tmp/board/mtd_faults", "erase /dev/mtd5\n");
    EXPECT_EQ(tk_hdi_flash_data_reset(), 16);
    unlink((root + "/tmp/board/mtd_faults").c_str());
}

} // namespace
