// Header parse and digest of a firmware image.
#include "upgrade_image.h"
#include "tk_md5.h"
#include "upgrade_result.h"

#include <cstring>

// 32+32+16+16+4 bytes of fixed fields, 6×76 bytes of part entries and a 384-byte digest make the
// 940 bytes the parser copies.
static_assert(sizeof(img_info) == IMG_HEADER_SIZE, "img_info is the 940-byte header");

namespace {

// Assembles the value byte by byte, so the result depends on neither the host's byte order nor the
// alignment of p.
int32_t le32(const unsigned char *p)
{
    return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}

bool has_nul(const char *field, size_t size) { return memchr(field, '\0', size) != nullptr; }

// Each text field must hold a NUL within its own bytes before strcmp or strlen may run on it.
bool text_fields_ok(const img_info *info)
{
    if (!has_nul(info->magic, sizeof info->magic) || !has_nul(info->model, sizeof info->model) ||
        !has_nul(info->hardware_version, sizeof info->hardware_version) ||
        !has_nul(info->software_version, sizeof info->software_version) ||
        !has_nul(info->digest, sizeof info->digest))
        return false;
    return strcmp(info->magic, IMG_MAGIC) == 0 && strlen(info->digest) == IMG_DIGEST_LEN;
}

// The part lies inside the payload that the image really holds.
bool part_ok(const img_part_info *part, size_t size)
{
    if (!has_nul(part->name, sizeof part->name) || part->start < 0 || part->filesize <= 0)
        return false;
    // Summed in 64 bits so that the addition cannot overflow: start 2147483647 with filesize 1
    // gives an end far past size and is refused rather than wrapping.
    uint64_t end = (uint64_t)IMG_HEADER_SIZE + (uint64_t)part->start + (uint64_t)part->filesize;
    return end <= size;
}

} // namespace

// All six part entries are copied whatever the count, but only the first mtd_number of them are
// checked.
int upgrade_header_parse(const unsigned char *image, size_t size, img_info *info)
{
    if (!image || !info || size < IMG_HEADER_SIZE)
        return UPGRADE_ILLEGAL_IMAGE;
    memcpy(info->magic, image + 0, 32);
    memcpy(info->model, image + 32, 32);
    memcpy(info->hardware_version, image + 64, 16);
    memcpy(info->software_version, image + 80, 16);
    info->mtd_number = le32(image + 96);
    for (int i = 0; i < IMG_PART_MAX; i++) {
        // Entries are 76 bytes each from offset 100. Entry 2 starts at 252, with its name at 256,
        // its start at 320 and its filesize at 324. The sixth entry ends at 556, where the digest
        // begins.
        const unsigned char *e = image + 100 + 76 * i;
        info->part[i].index = le32(e);
        memcpy(info->part[i].name, e + 4, 64);
        info->part[i].start = le32(e + 68);
        info->part[i].filesize = le32(e + 72);
    }
    memcpy(info->digest, image + 556, 384);
    if (!text_fields_ok(info) || info->mtd_number < 1 || info->mtd_number > IMG_PART_MAX)
        return UPGRADE_ILLEGAL_IMAGE;
    for (int i = 0; i < info->mtd_number; i++)
        if (!part_ok(&info->part[i], size))
            return UPGRADE_ILLEGAL_IMAGE;
    return 0;
}

const char *upgrade_md5_hex(const unsigned char *data, size_t length)
{
    // Static buffer: each call overwrites the previous text, so a caller copies it before calling
    // again, as upgrade_payload_digest does.
    static char hex[33];
    tk_md5_ctx ctx;
    unsigned char digest[16];
    tk_md5_init(&ctx);
    tk_md5_update(&ctx, data, length);
    tk_md5_final(digest, &ctx);
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 16; i++) {
        hex[2 * i] = digits[digest[i] >> 4];
        hex[2 * i + 1] = digits[digest[i] & 15];
    }
    hex[32] = '\0';
    return hex;
}

char *encrypt(char *text)
{
    // '0' (48) at position 0 becomes 90, and 'f' (102) at position 31 becomes 175.
    for (size_t i = 0; text && text[i]; i++)
        text[i] = (char)(unsigned char)((unsigned char)text[i] + i + IMG_DIGEST_KEY);
    return text;
}

void upgrade_payload_digest(const unsigned char *payload, size_t length, char out[33])
{
    // All 33 bytes, NUL included, are copied, and encrypt stops at that NUL.
    memcpy(out, upgrade_md5_hex(payload, length), 33);
    encrypt(out);
}
