// The image sensor (probe, driver, orientation) and the image signal processor
// (tuning files, picture adjustments, exposure limits, exposure and white-balance
// figures). Every operation answers 0, or 16 when the chip refused.
#pragma once

#include <cstdint>

extern "C" {

enum {
    TK_SENSOR_GC2053 = 0,
    TK_SENSOR_SC3335 = 1,
    TK_SENSOR_SP2306 = 2,
    TK_SENSOR_SC200AI = 3,
    TK_SENSOR_GC4653 = 4,
};

#define TK_HDI_IQ_USER_KEY 0x54564951u // carried by every tuning file of the camera
#define TK_HDI_IQ_COUNT 20

/* Sensor */
// Probes the sensor on I2C bus 1, keeps its type and loads its driver; answers
// the driver command's result.
int tk_hdi_i2c_read_sensor_type(void);
int tk_hdi_sensor_type_get(int *type);
// The register read tool: texts tool, bus, 8-bit device address, first register
// [, last register, register width, data width, register step]. 0, or -1.
int i2c_read(int argc, const char *const *argv, unsigned *first, unsigned *last);
// Mirror mode 0 normal, 1 diagonal, 2 horizontal, 3 vertical.
int tk_hdi_i2c_mirror_flip(int ignored, int mode);
int tk_hdi_set_viattr(int x, int y);

/* Processor */
// Loads tuning file 0..19 of the camera's table (any other index: 0, nothing loaded).
int tk_hdi_isp_set_iq(int index);
int tk_hdi_isp_set_sharpness(int value);  // 0..100
int tk_hdi_isp_set_contrast(int value);   // 0..100
int tk_hdi_isp_set_brightness(int value); // 0..100
int tk_hdi_isp_set_lightness(int value);  // saturation 0..100
int tk_hdi_isp_set_Hlc(int value);        // highlight 0..255
int tk_hdi_isp_set_SetColorToGray(int grey);
int tk_hdi_isp_set_ae(int shutter_us); // longest shutter
int tk_hdi_isp_set_flicker(int type);
int tk_hdi_isp_set_drc(int ignored, int enable, int level);
int tk_hdi_isp_query_exposure_info(int *dark, int *gain, int *bv);
int tk_hdi_isp_get_white_balance_statistics(int *rg_hi, int *rg_lo, int *bg_hi, int *bg_lo);

// Brightness, sharpness, lightness (saturation), contrast; each 0..100.
struct tk_api_isp_parm {
    uint8_t brightness;
    uint8_t sharpness;
    uint8_t lightness;
    uint8_t contrast;
};
// Applies contrast, brightness, sharpness, lightness in that order.
int tk_api_isp_parm(const struct tk_api_isp_parm *parm);

} // extern "C"
