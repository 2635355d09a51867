// The records of the factory partition (boot block kept as it is, version and
// identity blocks with their checksums) and the data partition's default image.
#include "tk_hdi_flash.h"
#include "tk_data_reset.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_plat_mtd.h"
#include "tk_root.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Where one identity field sits in the 512-byte identity block. size counts the closing NUL, so a
// field holds at most size - 1 bytes of text.
struct field_def {
    int offset;
    int size;
};

// Indexed by the TK_HDI_FLASH_ID_* numbers, so the order must match that enum. The fields lie end
// to end from byte 32 to byte 304, well before the checksum at 508.
const field_def id_fields[] = {
    {32, 32},  // sn
    {64, 32},  // device_id
    {96, 32},  // device_name
    {128, 64}, // device_secret
    {192, 64}, // device_secret2 (the cloud's)
    {256, 16}, // Ethernet MAC
    {272, 16}, // Wi-Fi MAC
    {288, 16}, // production-test result
};

// The three blocks of the factory partition as one image.
struct factory_image {
    // The three members lie end to end in memory but not on flash (at 0, 4096 and 8192), so they
    // are always read and written one block at a time through blocks[].
    unsigned char boot[BOOT_INFO_LEN];
    unsigned char ver[TK_HDI_FLASH_INFO_LEN];
    unsigned char id[TK_HDI_FLASH_INFO_LEN];
};

struct block_def {
    uint32_t addr;
    uint32_t len;
    const char *name;
};

// Same order as the members of factory_image; block_data(img, i) pairs entry i with its member, so
// i runs 0..2.
const block_def blocks[] = {
    {BOOT_INFO_BASE_ADDR, BOOT_INFO_LEN, "BOOT_INFO_BASE_ADDR"},
    {VER_INFO_BASE_ADDR, TK_HDI_FLASH_INFO_LEN, "VER_INFO_BASE_ADDR"},
    {ID_INFO_BASE_ADDR, TK_HDI_FLASH_INFO_LEN, "ID_INFO_BASE_ADDR"},
};

unsigned char *block_data(factory_image *img, int i)
{
    unsigned char *parts[] = {img->boot, img->ver, img->id};
    return parts[i];
}

// Filled once by crc_table_init, under the call_once in tk_hdi_flash_crc32.
uint32_t crc_table[256];

void crc_table_init(void)
{
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crc_table[n] = c;
    }
}

// Reads the stored checksum low byte first, matching block_seal, so the check does not depend on
// the host's byte order.
uint32_t le32_get(const unsigned char *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Takes the checksum of bytes 0..507 and stores it in bytes 508..511, low byte first. A checksum
// of 0x12345678 is stored as 78 56 34 12.
void block_seal(unsigned char *block)
{
    uint32_t crc = tk_hdi_flash_crc32(block, TK_HDI_FLASH_CRC_OFFSET);
    for (int i = 0; i < 4; i++)
        block[TK_HDI_FLASH_CRC_OFFSET + i] = (unsigned char)(crc >> (8 * i));
}

// Fills all three blocks of the image. It stops at the first failed read and returns its code;
// label only goes into the log line.
int factory_read(factory_image *img, const char *label)
{
    const char *dev = tk_hdi_flash_factory_dev();
    for (int i = 0; i < 3; i++) {
        int rc = tk_hdi_flash_read(dev, blocks[i].addr, block_data(img, i), blocks[i].len);
        if (rc != TK_OK) {
            tk_log_error("%s error", (std::string("tk_hdi_flash_read ") + label + " " + blocks[i].name).c_str());
            return rc;
        }
    }
    return TK_OK;
}

// Erases the whole partition, then writes the blocks in blocks[] order. Flash between and after
// the blocks stays erased. A failed write at block i leaves the blocks after it unwritten.
int factory_write(factory_image *img)
{
    const char *dev = tk_hdi_flash_factory_dev();
    int rc = tk_hdi_flash_eraseall(dev);
    if (rc != TK_OK) {
        tk_log_error("%s error", "tk_hdi_flash_eraseall FACTORY_DEV");
        return rc;
    }
    for (int i = 0; i < 3; i++) {
        rc = tk_hdi_flash_write(dev, blocks[i].addr, block_data(img, i), blocks[i].len);
        if (rc != TK_OK) {
            tk_log_error("%s error", (std::string("tk_hdi_flash_write FACTORY_DEV ") + blocks[i].name).c_str());
            return rc;
        }
    }
    return TK_OK;
}

// Reads exactly 512 bytes, whatever len is. On a checksum mismatch it clears all len bytes and
// still returns TK_OK, so a caller sees an all-zero block rather than an error.
int info_get(uint32_t addr, void *buf, int len)
{
    if (!buf) {
        tk_log_error("p_data is NULL");
        return TK_ERR_FAIL;
    }
    if (len < TK_HDI_FLASH_INFO_LEN) {
        tk_log_error("len is too short");
        return TK_ERR_FAIL;
    }
    unsigned char *block = static_cast<unsigned char *>(buf);
    int rc = tk_hdi_flash_read(tk_hdi_flash_factory_dev(), addr, block, TK_HDI_FLASH_INFO_LEN);
    if (rc != TK_OK)
        return rc;
    if (tk_hdi_flash_crc32(block, TK_HDI_FLASH_CRC_OFFSET) != le32_get(block + TK_HDI_FLASH_CRC_OFFSET)) {
        tk_log_error("crc check error");
        memset(buf, 0, len);
    }
    return TK_OK;
}

// Copies the default image in 2048-byte pieces at consecutive offsets from 0. It stops at the
// first failed write, and fails before writing when the file cannot be opened.
int data_write(const char *dev)
{
    FILE *f = fopen(tk_path(DATA_DEFALUT_FILE).c_str(), "rb");
    if (!f)
        return TK_ERR_FAIL;
    unsigned char piece[2048];
    uint32_t offset = 0;
    int rc = TK_OK;
    size_t n;
    while ((n = fread(piece, 1, sizeof piece, f)) > 0) {
        rc = tk_hdi_flash_write(dev, offset, piece, (uint32_t)n);
        if (rc != TK_OK) {
            tk_log_error("%s error", "tk_hdi_flash_write DATA_DEV");
            break;
        }
        offset += (uint32_t)n;
    }
    fclose(f);
    return rc;
}

} // namespace

// Table-driven CRC starting from 0 with no final inversion. Empty input therefore gives 0.
uint32_t tk_hdi_flash_crc32(const void *data, size_t len)
{
    static std::once_flag once;
    std::call_once(once, crc_table_init);
    const unsigned char *p = static_cast<const unsigned char *>(data);
    uint32_t crc = 0;
    for (size_t i = 0; i < len; i++)
        crc = crc_table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

// Accepts field numbers 0..7 only; on false, *offset and *size are left untouched.
bool tk_hdi_flash_id_field(int field, int *offset, int *size)
{
    if (field < 0 || field > TK_HDI_FLASH_ID_TEST_RESULT)
        return false;
    *offset = id_fields[field].offset;
    *size = id_fields[field].size;
    return true;
}

int tk_hdi_flash_ver_info_get(void *buf, int len)
{
    return info_get(VER_INFO_BASE_ADDR, buf, len);
}

int tk_hdi_flash_id_info_get(void *buf, int len)
{
    return info_get(ID_INFO_BASE_ADDR, buf, len);
}

// A read-modify-write of the whole factory partition. An unknown field number changes nothing, yet
// the block is still resealed and rewritten. Over-long text is cut: a 40-character serial number
// keeps its first 31 characters, and the memset supplies the NUL.
int tk_hdi_flash_id_info_set(int field, const char *text)
{
    if (!text) {
        tk_log_error("p_data is NULL");
        return TK_ERR_FAIL;
    }
    factory_image img;
    int rc = factory_read(&img, "FACTORY_DEV");
    if (rc != TK_OK)
        return rc;
    int offset, size;
    if (tk_hdi_flash_id_field(field, &offset, &size)) {
        memset(img.id + offset, 0, size);
        size_t n = strlen(text);
        memcpy(img.id + offset, text, n < (size_t)size - 1 ? n : (size_t)size - 1);
    }
    // Changing a field changes the checksum. An unsealed block would read back as zeros through
    // info_get.
    block_seal(img.id);
    rc = factory_write(&img);
    if (rc != TK_OK)
        return rc;
    // Flash that was not erased keeps bits the new block clears: compare it all.
    unsigned char back[TK_HDI_FLASH_INFO_LEN];
    // Only the identity block is read back and compared.
    rc = tk_hdi_flash_read(tk_hdi_flash_factory_dev(), ID_INFO_BASE_ADDR, back, sizeof back);
    if (rc != TK_OK || memcmp(back, img.id, sizeof back) != 0) {
        tk_log_error("write failed");
        return TK_ERR_FAIL;
    }
    return TK_OK;
}

int tk_hdi_flash_set_sn(const char *text) { return tk_hdi_flash_id_info_set(TK_HDI_FLASH_ID_SN, text); }
int tk_hdi_flash_set_device_id(const char *text) { return tk_hdi_flash_id_info_set(TK_HDI_FLASH_ID_DEVICE_ID, text); }
int tk_hdi_flash_set_device_name(const char *text) { return tk_hdi_flash_id_info_set(TK_HDI_FLASH_ID_DEVICE_NAME, text); }
int tk_hdi_flash_set_device_secret(const char *text) { return tk_hdi_flash_id_info_set(TK_HDI_FLASH_ID_DEVICE_SECRET, text); }
int tk_hdi_flash_set_device_secret2(const char *text) { return tk_hdi_flash_id_info_set(TK_HDI_FLASH_ID_DEVICE_SECRET2, text); }
int tk_hdi_flash_set_eth_mac(const char *text) { return tk_hdi_flash_id_info_set(TK_HDI_FLASH_ID_ETH_MAC, text); }
int tk_hdi_flash_set_wifi_mac(const char *text) { return tk_hdi_flash_id_info_set(TK_HDI_FLASH_ID_WIFI_MAC, text); }
int tk_hdi_flash_set_test_result(const char *text) { return tk_hdi_flash_id_info_set(TK_HDI_FLASH_ID_TEST_RESULT, text); }

// Keeps the first 32 bytes of the identity block, which lie before the serial number at 32, so all
// eight fields are cleared. Resealing keeps the block valid for info_get.
int tk_hdi_flash_factory_rewrite(void)
{
    factory_image img;
    int rc = factory_read(&img, "factory_path");
    if (rc != TK_OK)
        return rc;
    memset(img.id + 32, 0, sizeof img.id - 32);
    block_seal(img.id);
    return factory_write(&img);
}

int tk_hdi_flash_data_reset_hook_add(tk_hdi_flash_reset_hook hook)
{
    return tk_data_reset_hook_add(hook);
}

// Order: hooks, unmount, erase, write the image, mount. A failed unmount is only logged and the
// reset goes on.
int tk_hdi_flash_data_reset(void)
{
    // The data partition is about to vanish under its writers: stop them first.
    tk_data_reset_hooks_run();
    if (tk_plat_mtd_umount("/data") != 0)
        tk_log_error("umount /data failed");
    const char *dev = tk_hdi_flash_data_dev();
    int rc = tk_hdi_flash_eraseall(dev);
    if (rc != TK_OK) {
        tk_log_error("%s error", "tk_hdi_flash_eraseall DATA_DEV");
        return rc;
    }
    rc = data_write(dev);
    if (rc != TK_OK) {
        tk_log_error("%s error", "tk_hdi_flash_data_write DATA_DEFALUT_FILE");
        return rc;
    }
    char block_dev[32];
    // Turns the MTD node into its block node, e.g. /dev/mtd3 into /dev/mtdblock3. The name
    // tk_hdi_flash_data_dev returns always starts with /dev/mtd.
    snprintf(block_dev, sizeof block_dev, "%s%s", "/dev/mtdblock", dev + strlen("/dev/mtd"));
    if (tk_plat_mtd_mount(block_dev, "/data", "jffs2") != 0) {
        tk_log_error("mount %s on /data failed", block_dev);
        return TK_ERR_FAIL;
    }
    return TK_OK;
}
