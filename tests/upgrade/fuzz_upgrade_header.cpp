// libFuzzer target: any bytes as a firmware image. The parser must never read
// outside the image, and what it accepts must be safe to use as it stands.
#include "upgrade_image.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A copy of exactly size bytes, so that ASan sees any read past the image.
    unsigned char *image = static_cast<unsigned char *>(malloc(size ? size : 1));
    if (size)
        memcpy(image, data, size);
    img_info info;
    if (upgrade_header_parse(image, size, &info) == 0) {
        if (info.mtd_number < 1 || info.mtd_number > IMG_PART_MAX || strlen(info.digest) != IMG_DIGEST_LEN)
            abort();
        for (int i = 0; i < info.mtd_number; i++) {
            const img_part_info &p = info.part[i];
            if (strnlen(p.name, sizeof p.name) == sizeof p.name || p.start < 0 || p.filesize <= 0 ||
                (size_t)IMG_HEADER_SIZE + (size_t)p.start + (size_t)p.filesize > size)
                abort();
            // Touch every byte the burn would write.
            volatile unsigned char sum = 0;
            for (int k = 0; k < p.filesize; k++)
                sum ^= image[IMG_HEADER_SIZE + p.start + k];
        }
        char digest[33];
        upgrade_payload_digest(image + IMG_HEADER_SIZE, size - IMG_HEADER_SIZE, digest);
        if (strlen(digest) != IMG_DIGEST_LEN)
            abort();
    }
    free(image);
    return 0;
}
