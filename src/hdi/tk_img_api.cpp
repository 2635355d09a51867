// The image-settings API. Each picture adjustment has a row: how the user's
// value scales to the processor, which processor call takes it and which key
// keeps it. The user's own value is stored, and only when the chip took it.
#include "tk_img_api.h"
#include "tk_hdi_isp.h"

#include "tk_conv.h"
#include "tk_log.h"
#include "tk_syscfg_keys.h"

#include <atomic>
#include <cstring>

namespace {

using number_get = int (*)(int *, int);
using number_set = int (*)(int);

// Each adjustment scales as value / divisor * factor. The result is capped when cap is 0 or more,
// and the isp call gets it truncated to int.
struct scaled_row {
    const char *label; // logged with the scaled value, or null
    double divisor, factor;
    int cap; // upper bound of the scaled value, or -1
    int (*isp)(int);
    number_get get;
    number_set set;
};

// 125 scales to 50. 300 scales to 120, which the cap cuts to 100.
const scaled_row kBrightness = {"brightness %f ", 250, 100, 100, tk_hdi_isp_set_brightness,
                                tk_api_syscfg_get_img_brightness, tk_api_syscfg_set_img_brightness};
const scaled_row kContrast = {"contrast %f ", 192, 100, 100, tk_hdi_isp_set_contrast, tk_api_syscfg_get_img_contrast,
                              tk_api_syscfg_set_img_contrast};
// There is no cap, so 658 gives 200 to the lightness call.
const scaled_row kSaturation = {nullptr, 329, 100, -1, tk_hdi_isp_set_lightness, tk_api_syscfg_get_img_saturation,
                                tk_api_syscfg_set_img_saturation};
// 625 scales to 100, and 1250 to 200 uncapped.
const scaled_row kSharpness = {nullptr, 625, 100, -1, tk_hdi_isp_set_sharpness, tk_api_syscfg_get_img_sharpness,
                               tk_api_syscfg_set_img_sharpness};
// The factor is larger than the divisor, so 50 scales to 127.5 and is passed as 127.
const scaled_row kHlc = {nullptr, 100, 255, -1, tk_hdi_isp_set_Hlc, tk_api_syscfg_get_img_HLC,
                         tk_api_syscfg_set_img_HLC};

// Mode settings kept by name.
struct named_row {
    const char *(*name)(int);
    int (*code)(const char *);
    int (*get)(char *, int, int);
    int (*set)(const char *);
};

const named_row kWhiteBalance = {tk_conv_white_balance_name, tk_conv_white_balance_from_name,
                                 tk_api_syscfg_get_img_whiteBalance, tk_api_syscfg_set_img_whiteBalance};
const named_row kExposureMode = {tk_conv_shutter_name, tk_conv_shutter_from_name, tk_api_syscfg_get_img_exposure_mode,
                                 tk_api_syscfg_set_img_exposure_mode};
const named_row kRegion = {tk_conv_region_name, tk_conv_region_from_name, tk_api_syscfg_get_img_regionCompensation,
                           tk_api_syscfg_set_img_regionCompensation};

// The hook is atomic, so registering it and calling it from tk_img_set_mirroring may happen on
// different threads.
std::atomic<void (*)(int)> mirror_report{nullptr};

int set_scaled(const scaled_row &row, int value)
{
    // Double precision, narrowed to float, truncated.
    float scaled = (float)((double)value / row.divisor * row.factor);
    if (row.cap >= 0 && scaled > (float)row.cap)
        scaled = (float)row.cap;
    if (row.label)
        tk_log_info(row.label, (double)scaled);
    // The cast truncates toward zero. A negative value is passed as a negative number, since only
    // the upper bound is capped.
    int ret = row.isp((int)scaled);
    if (ret != 0) {
        tk_log_error("set  error");
        return ret;
    }
    // The raw user value is stored, not the scaled one. The store's return value is ignored.
    row.set(value);
    return 0;
}

// A getter failure gives -1, which cannot be told apart from a stored -1.
int get_number(number_get get, int def)
{
    int v = 0;
    return get(&v, def) == 0 ? v : -1;
}

// No processor call is made. The name for mode is stored and 0 comes back whatever the store
// returns.
int set_named(const named_row &row, int mode)
{
    row.set(row.name(mode));
    return 0;
}

int get_named(const named_row &row, int def)
{
    // The text starts empty, so a getter that writes nothing hands an empty name to the code
    // conversion.
    char text[64] = "";
    if (row.get(text, sizeof text, def) != 0)
        return -1;
    return row.code(text);
}

} // namespace

int tk_img_set_brightness(int value) { return set_scaled(kBrightness, value); }
int tk_img_set_contrast(int value) { return set_scaled(kContrast, value); }
int tk_img_set_saturation(int value) { return set_scaled(kSaturation, value); }
int tk_img_set_sharpness(int value) { return set_scaled(kSharpness, value); }
int tk_img_set_hlc(int value) { return set_scaled(kHlc, value); }

int tk_img_set_anti_flicker(int value)
{
    // Both return values are ignored, so the value is stored even when the processor refuses it.
    tk_hdi_isp_set_flicker(value);
    tk_api_syscfg_set_img_antiFlicker(value);
    return 0;
}

int tk_img_set_mirroring(int mode)
{
    // The mirror mode goes to the sensor first. Nothing is stored or reported unless the sensor
    // accepts it.
    int ret = tk_hdi_i2c_mirror_flip(0, mode);
    if (ret != 0) {
        tk_log_error("set  error");
        return ret;
    }
    // Two keys hold the mode: its name, and the flip-enable number that tk_img_get_mirroring reads
    // back.
    tk_api_syscfg_set_img_videoMirroring(tk_conv_mirror_name(mode));
    tk_api_syscfg_set_sys_picture_flip_enable(mode);
    if (void (*fn)(int) = mirror_report.load())
        fn(mode);
    else
        tk_log_error("mirror report to the cloud: not in this build");
    return 0;
}

int tk_img_set_white_balance(int mode) { return set_named(kWhiteBalance, mode); }
int tk_img_set_exposure_mode(int mode) { return set_named(kExposureMode, mode); }
int tk_img_set_region_compensation(int mode) { return set_named(kRegion, mode); }

// These settings are only stored, with no processor call, and they always return 0.
int tk_img_set_night_enhancement(int value) { return tk_api_syscfg_set_img_nightEnhancement(value), 0; }
int tk_img_set_night_gain(int value) { return tk_api_syscfg_set_img_nightgain(value), 0; }
int tk_img_set_night_face_enhancement(int value) { return tk_api_syscfg_set_img_nightFaceEnhancement(value), 0; }
int tk_img_set_license_plate_seen(int value) { return tk_api_syscfg_set_img_licensePlateSeen(value), 0; }
int tk_img_set_wd_compensation(int value) { return tk_api_syscfg_set_img_WDCompensationEnable(value), 0; }

int tk_img_get_brightness(int def) { return get_number(kBrightness.get, def); }
int tk_img_get_contrast(int def) { return get_number(kContrast.get, def); }
int tk_img_get_saturation(int def) { return get_number(kSaturation.get, def); }
int tk_img_get_sharpness(int def) { return get_number(kSharpness.get, def); }
int tk_img_get_hlc(int def) { return get_number(kHlc.get, def); }
int tk_img_get_anti_flicker(int def) { return get_number(tk_api_syscfg_get_img_antiFlicker, def); }
// The default argument is ignored, and the flip-enable key is returned without the -1 path of the
// other getters.
int tk_img_get_mirroring(int) { return tk_api_syscfg_get_sys_picture_flip_enable(); }
int tk_img_get_white_balance(int def) { return get_named(kWhiteBalance, def); }
int tk_img_get_exposure_mode(int def) { return get_named(kExposureMode, def); }
int tk_img_get_region_compensation(int def) { return get_named(kRegion, def); }
int tk_img_get_night_enhancement(int def) { return get_number(tk_api_syscfg_get_img_nightEnhancement, def); }
int tk_img_get_night_gain(int def) { return get_number(tk_api_syscfg_get_img_nightgain, def); }
int tk_img_get_night_face_enhancement(int def)
{
    return get_number(tk_api_syscfg_get_img_nightFaceEnhancement, def);
}
int tk_img_get_license_plate_seen(int def) { return get_number(tk_api_syscfg_get_img_licensePlateSeen, def); }
int tk_img_get_wd_compensation(int def) { return get_number(tk_api_syscfg_get_img_WDCompensationEnable, def); }

void tk_img_mirror_report_register(void (*fn)(int mode))
{
    // A null fn unregisters the hook, and later mirror changes are then only logged.
    mirror_report = fn;
}
