// Control of the simulated chip: the scene it films, its failures and its
// figures. Tests call these in-process; a running program takes the same as text
// commands on its control socket (misim_command, tool misimctl).
#pragma once

#include "mi_common.h"

#ifdef __cplusplus
extern "C" {
#endif

// Scene objects live in a 1920 x 1080 space and are drawn scaled on every port.
enum { MISIM_OBJ_BOX = 0, MISIM_OBJ_PERSON = 1 };

// Adds or moves object id (0..63). confidence is what the person network sees.
int misim_object_set(int id, int kind, int x, int y, int w, int h, float confidence);
// Moves the object by (vx, vy) every sensor picture.
int misim_object_velocity(int id, int vx, int vy);
int misim_object_remove(int id);
void misim_object_clear(void);
// Scene light 0..1 (1 is bright daylight).
void misim_set_light(float level);
// Colour cast: red and blue gain in percent (100, 100 is neutral).
void misim_set_tint(int red_pct, int blue_pct);
// Sensor grain: noise of standard deviation level luma steps (0 off, the
// default; at most MISIM_GRAIN_MAX), new in every picture, so the encoders spend
// bits as on a real sensor's pictures instead of coding a still, flat scene.
// -1 for a level out of range.
#define MISIM_GRAIN_MAX 64
int misim_set_grain(int level);
// The frame-counter barcode along the bottom of every picture (on by default).
// It changes in every picture, so detection tests that need a still scene turn
// it off.
void misim_set_barcode(int on);
// Covers the lens (a 1920 x 1080 rectangle; w or h 0 covers everything).
void misim_set_occlusion(int on, int x, int y, int w, int h);
// Infrared view: IR-cut filter at night and the infrared light level 0..100.
// Normally read from the board; this overrides until misim_clear_ir_override.
void misim_set_ir(int night, int ir_level);
void misim_clear_ir_override(void);
// Fixes the exposure figures instead of deriving them from the scene (on 0).
void misim_set_exposure(int on, MI_U32 gain, MI_S32 bv);
// The processor reports not ready for ms after now.
void misim_isp_not_ready_ms(int ms);
// "iq=PATH grey=0|1 shutter=US": the tuning file loaded last (empty before
// any), the grey mode and the longest shutter, into buf.
void misim_isp_describe(char *buf, size_t len);
// A stalled encoder channel takes pictures but gives nothing out.
int misim_venc_stall(int chn, int on);
// Pictures a channel left unencoded since it was made because its output was
// full (a reader that fell behind); 0 for no channel.
unsigned long misim_venc_dropped(int chn);
// The next picture of an H.264/H.265 channel comes out bytes long in all (its
// packs' lengths added up), padded with a filler-data NAL unit that decoders skip.
int misim_venc_inject_size(int chn, unsigned bytes);
// The size of a private pool as configured (type and unit as in the request).
int misim_pool_size(int type, int module, unsigned dev, unsigned chn, unsigned port, unsigned *size);
// Microphone source: a WAV file (16-bit PCM, looped) or NULL for the tone.
int misim_audio_source(const char *wav_path, int tone_hz);

// The next count calls of the named function (e.g. "MI_VENC_GetStream") fail
// with code; count -1 keeps failing until cleared. code 0 clears that name.
int misim_fail(const char *call, MI_S32 code, int count);
void misim_fail_clear(void);
// Calls made of a function since start.
unsigned long misim_call_count(const char *call);

// Pictures the sensor has taken since start.
MI_U32 misim_frame_counter(void);
// Reads the frame-counter barcode from a luma plane; 0, or -1 when none is found.
int misim_barcode_read(const MI_U8 *luma, int width, int height, int stride, MI_U32 *out);

// The sensor model (gc2053, sc3335, sp2306, sc200ai, gc4653): the root's
// tmp/board/sensor, else gc2053.
const char *misim_sensor_model(void);

// One text command as the control socket takes it ("help" lists them); the
// reply starts with "ok" or "error". Returns 0 for ok.
int misim_command(const char *line, char *reply, unsigned long reply_size);
// Control socket <root>/tmp/board/misim.sock (mode 0600); started by MI_SYS_Init.
int misim_ctl_start(void);
void misim_ctl_stop(void);

#ifdef __cplusplus
}
#endif
