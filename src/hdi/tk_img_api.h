// The image-settings API: get/set pairs of the picture settings the user sees.
// A set scales the user's value to the processor, applies it and, when the chip
// took it, stores the user's value in the settings store; a get reads it back.
#pragma once

extern "C" {

// 0, or the processor's refusal (16).
int tk_img_set_brightness(int value);   // 0..250
int tk_img_set_contrast(int value);     // 0..192
int tk_img_set_saturation(int value);   // 0..329
int tk_img_set_sharpness(int value);    // 0..625
int tk_img_set_hlc(int value);          // 0..100
int tk_img_set_anti_flicker(int value); // 0 off, 1 50 Hz, 2 60 Hz, 3 auto
int tk_img_set_mirroring(int mode);     // 0 normal, 1 diagonal, 2 horizontal, 3 vertical
int tk_img_set_white_balance(int mode);
int tk_img_set_exposure_mode(int mode);
int tk_img_set_region_compensation(int mode);
int tk_img_set_night_enhancement(int value);
int tk_img_set_night_gain(int value);
int tk_img_set_night_face_enhancement(int value);
int tk_img_set_license_plate_seen(int value);
int tk_img_set_wd_compensation(int value);

// The stored value (def != 0: the factory default), or -1 when it cannot be read.
int tk_img_get_brightness(int def);
int tk_img_get_contrast(int def);
int tk_img_get_saturation(int def);
int tk_img_get_sharpness(int def);
int tk_img_get_hlc(int def);
int tk_img_get_anti_flicker(int def);
int tk_img_get_mirroring(int def);
int tk_img_get_white_balance(int def);
int tk_img_get_exposure_mode(int def);
int tk_img_get_region_compensation(int def);
int tk_img_get_night_enhancement(int def);
int tk_img_get_night_gain(int def);
int tk_img_get_night_face_enhancement(int def);
int tk_img_get_license_plate_seen(int def);
int tk_img_get_wd_compensation(int def);

// The cloud hears of a new mirror mode through this hook (default: logged).
void tk_img_mirror_report_register(void (*fn)(int mode));

} // extern "C"
