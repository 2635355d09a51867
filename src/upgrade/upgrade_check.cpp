// Image check against the device identity of the settings store.
#include "upgrade_check.h"
#include "tk_log.h"
#include "tk_syscfg_keys.h"
#include "tk_upgrade_burn.h"
#include "upgrade_image.h"
#include "upgrade_result.h"

#include <cstring>

namespace {

// A device of this type takes an image of any model.
const char *const any_model_device = "QZ001";

// Records the failure code as the upgrade result, so each failed check leaves its own reason.
int check_failed(int code)
{
    upgrade_set_result(code);
    return -1;
}

bool starts_with(const char *text, const char *prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

// The device's identity text; false when it cannot be read or is empty.
bool device_text(int (*get)(char *, int), char *buf, int len)
{
    // Cleared first so that a getter failing without writing leaves an empty text, which is then
    // refused. An empty device text would otherwise match any image as a prefix.
    buf[0] = '\0';
    return get(buf, len) == 0 && buf[0];
}

} // namespace

// Runs the checks in order (header, model, hardware version, digest, plan for this board) and
// stops at the first failure, whose code stays as the result.
int upgrade_check_image(const unsigned char *image, size_t size, int skip_software)
{
    img_info info;
    if (upgrade_header_parse(image, size, &info) != 0) {
        tk_log_error("image header or sizes illegal, size:%zu\n", size);
        return check_failed(UPGRADE_ILLEGAL_IMAGE);
    }
    tk_log_info("magic:%s, hardware_version:%s, software_version:%s, mtd_number:%d, model:%s\n", info.magic,
                info.hardware_version, info.software_version, info.mtd_number, info.model);
    char model[65];
    if (!device_text(tk_api_syscfg_get_ro_product_model_ver, model, sizeof model))
        return check_failed(UPGRADE_GET_PARAMS_FAILED);
    tk_log_info("params product_type:%s\n", model);
    // Accepted when the image's model starts with the device's model, or when the device's model
    // is a prefix of any_model_device.
    if (!starts_with(info.model, model) && !starts_with(any_model_device, model)) {
        tk_log_error("product name error!\n");
        return check_failed(UPGRADE_MODEL_ERROR);
    }
    char hw[65];
    if (!device_text(tk_api_syscfg_get_ro_product_hw_ver, hw, sizeof hw))
        return check_failed(UPGRADE_GET_PARAMS_FAILED);
    tk_log_info("params hardware_version:%s\n", hw);
    if (!starts_with(info.hardware_version, hw))
        return check_failed(UPGRADE_HW_ERROR);
    char digest[33];
    upgrade_payload_digest(image + IMG_HEADER_SIZE, size - IMG_HEADER_SIZE, digest);
    tk_log_info("md5:%s\n", digest);
    // The comparison includes the byte after IMG_DIGEST_LEN, so the terminator must also line up
    // and not just the leading characters.
    if (memcmp(digest, info.digest, IMG_DIGEST_LEN + 1) != 0) {
        tk_log_error("check error\n");
        return check_failed(UPGRADE_MD5_MISMATCH);
    }
    // Builds the burn plan here as well, so an image whose parts do not fit this board's
    // partitions fails before any erase.
    tk_upgrade_plan plan;
    if (tk_upgrade_plan_make(&info, &plan) != 0)
        return check_failed(UPGRADE_ILLEGAL_IMAGE);
    return 0;
}
