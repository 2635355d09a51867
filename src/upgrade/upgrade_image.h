// The firmware image: a 940-byte header (img_info) and the partition data after
// it. The parser checks every field against the bytes present before anything
// reads the payload, so a short, oversized or malformed image is refused whole.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

#define IMG_HEADER_SIZE 940
#define IMG_PART_MAX 6
#define IMG_MAGIC "tovcam firmware"
// Added with each hex character's position to the digest text (encrypt). At most
// 122, so that no character of the 32 wraps past 255 into a NUL.
#define IMG_DIGEST_KEY 42
#define IMG_DIGEST_LEN 32

typedef struct img_part_info {
    int32_t index; // logged only
    char name[64];
    int32_t start;    // offset of the part within the payload
    int32_t filesize; // bytes of the part
} img_part_info;

typedef struct img_info {
    char magic[32];
    char model[32];
    char hardware_version[16];
    char software_version[16];
    int32_t mtd_number;
    img_part_info part[IMG_PART_MAX];
    char digest[384];
} img_info;

// Fills info from the image's first 940 bytes (integers little-endian). 0, or 15
// when the image is shorter than its header, a text field has no NUL, the magic
// is not IMG_MAGIC, the count is not 1..6, a part is empty or reaches past the end
// of the image, or the digest is not 32 characters.
int upgrade_header_parse(const unsigned char *image, size_t size, img_info *info);

// The digest text of the payload: MD5 as 32 lower-case hex characters, then
// encrypt. Into out (33 bytes).
void upgrade_payload_digest(const unsigned char *payload, size_t length, char out[33]);
// 32 lower-case hexadecimal characters of the MD5 of data, in a static buffer.
const char *upgrade_md5_hex(const unsigned char *data, size_t length);
// Adds to each character, in place and modulo 256, its position plus IMG_DIGEST_KEY.
char *encrypt(char *text);

} // extern "C"
