// Factory flash records: the boot, version and identity blocks of the factory
// partition, read and written field by field with their checksums, and the data
// partition rebuilt from its default image. Every call answers 0 or 16.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

#define BOOT_INFO_BASE_ADDR 0
#define BOOT_INFO_LEN 2048
#define VER_INFO_BASE_ADDR 4096
#define ID_INFO_BASE_ADDR 8192
#define TK_HDI_FLASH_INFO_LEN 512 // version and identity blocks
#define TK_HDI_FLASH_CRC_OFFSET 508
#define DATA_DEFALUT_FILE "/opt/data.bin"

// Identity fields (tk_hdi_flash_id_info_set).
enum {
    TK_HDI_FLASH_ID_SN = 0,
    TK_HDI_FLASH_ID_DEVICE_ID,
    TK_HDI_FLASH_ID_DEVICE_NAME,
    TK_HDI_FLASH_ID_DEVICE_SECRET,
    TK_HDI_FLASH_ID_DEVICE_SECRET2,
    TK_HDI_FLASH_ID_ETH_MAC,
    TK_HDI_FLASH_ID_WIFI_MAC,
    TK_HDI_FLASH_ID_TEST_RESULT,
};

// Version block offsets.
#define TK_HDI_FLASH_VER_MANUFACTURER 32
#define TK_HDI_FLASH_VER_BRAND 64
#define TK_HDI_FLASH_VER_DEVICE_TYPE 100
#define TK_HDI_FLASH_VER_MODEL 108
#define TK_HDI_FLASH_VER_HW 116
#define TK_HDI_FLASH_VER_PRODUCT_KEY 160

// Offset and size (text + NUL) of identity field 0..7; false for another field.
bool tk_hdi_flash_id_field(int field, int *offset, int *size);

// Factory partition: /dev/mtd7 when that node exists, else /dev/mtd6, else
// /dev/mtd4; the data partition two below it, or /dev/mtd3 with /dev/mtd4.
// Chosen on first use and kept.
const char *tk_hdi_flash_factory_dev(void);
const char *tk_hdi_flash_data_dev(void);
// The choice itself: MTD numbers of the factory and data partitions.
void tk_hdi_flash_pick_devices(bool mtd7_exists, bool mtd6_exists, int *factory, int *data);

// Raw access under the flash mutex. Read clears buf first; 16 when fewer bytes
// than len came. Erase erases every block and answers 16 when any block failed.
int tk_hdi_flash_read(const char *dev, uint32_t offset, void *buf, uint32_t len);
int tk_hdi_flash_write(const char *dev, uint32_t offset, const void *data, uint32_t len);
int tk_hdi_flash_eraseall(const char *dev);

// Checksum of the version and identity blocks: reflected CRC-32 (0xEDB88320)
// starting from 0, without the final inversion.
uint32_t tk_hdi_flash_crc32(const void *data, size_t len);

// Copy the 512-byte block into buf (len at least 512). A block whose checksum
// does not match comes back as len zero bytes, still with 0.
int tk_hdi_flash_ver_info_get(void *buf, int len);
int tk_hdi_flash_id_info_get(void *buf, int len);

// Rewrites the factory partition with one identity field changed (text cut to
// the field), then reads the block back to check it.
int tk_hdi_flash_id_info_set(int field, const char *text);
int tk_hdi_flash_set_sn(const char *text);
int tk_hdi_flash_set_device_id(const char *text);
int tk_hdi_flash_set_device_name(const char *text);
int tk_hdi_flash_set_device_secret(const char *text);
int tk_hdi_flash_set_device_secret2(const char *text);
int tk_hdi_flash_set_eth_mac(const char *text);
int tk_hdi_flash_set_wifi_mac(const char *text);
int tk_hdi_flash_set_test_result(const char *text);

// Production erase mode: clears the identity block past its first 32 bytes,
// keeping the boot and version blocks.
int tk_hdi_flash_factory_rewrite(void);

// Rebuilds the data partition from /opt/data.bin and mounts it on /data again.
int tk_hdi_flash_data_reset(void);
// Called before the data partition is erased, so that the writers of /data stop
// (the settings store, the persistent log, the timer files): tk_data_reset.h's
// table, which modules below this layer register with directly.
typedef void (*tk_hdi_flash_reset_hook)(void);
int tk_hdi_flash_data_reset_hook_add(tk_hdi_flash_reset_hook hook);

} // extern "C"
