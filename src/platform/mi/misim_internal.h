// Inner state of the simulated chip, shared by its units. One recursive mutex
// (sim_mutex) guards the unit tables; encoder channels and port queues have
// their own locks, taken after it, never before.
#pragma once

#include "mi_common.h"
#include "mi_sys.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace misim {

std::recursive_mutex &sim_mutex();

// Injected failure of the calling function, or 0. Every MI_ call starts with it.
MI_S32 fault_check(const char *call);
#define MISIM_ENTER()                                                                              \
    do {                                                                                           \
        if (MI_S32 misim_fault_ = misim::fault_check(__func__))                                    \
            return misim_fault_;                                                                   \
    } while (0)

void log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* The world in front of the lens */
struct Object {
    int id;
    int kind;
    double x, y, w, h; // 1920 x 1080 space
    double vx, vy;
    float confidence;
};

// What one sensor picture shows, with the processing that shapes it.
struct Scene {
    uint32_t seq = 0;
    uint64_t pts_us = 0;
    float light = 0.8f;
    int tint_red = 100, tint_blue = 100;
    bool occluded = false;
    int occ_x = 0, occ_y = 0, occ_w = 0, occ_h = 0;
    bool ir_night = false; // IR-cut filter out of the light path
    int ir_level = 0;
    int white_level = 0;
    std::vector<Object> objects;
    bool mirror = false, flip = false;
    bool grey = false;
    int brightness = 50, contrast = 50, saturation = 50;
    int grain = 0; // sensor noise, standard deviation in luma steps
    bool barcode = true; // the frame-counter barcode along the bottom
};
using ScenePtr = std::shared_ptr<const Scene>;

// Takes the next sensor picture's scene: moves the objects, reads board and ISP.
ScenePtr scene_next(uint32_t seq, uint64_t pts_us);
// The scene as it stands, without moving anything (statistics, tests).
ScenePtr scene_now(void);
// Effective light on the sensor, 0..2 (infrared light adds to daylight).
float scene_light(const Scene &s);
// An object's rectangle in a w x h picture, after mirror and flip.
void scene_object_rect(const Scene &s, const Object &o, int w, int h, int *x0, int *y0, int *x1, int *y1);

/* Pictures */
struct Frame {
    Frame() = default;
    Frame(const Frame &) = default;
    ~Frame(); // its buffer goes back to the pool render draws in
    int w = 0, h = 0;
    std::vector<uint8_t> nv12; // stride = w; luma then interleaved UV
    uint64_t pts_us = 0;
    uint32_t seq = 0;
    ScenePtr scene;
    uint8_t *y() { return nv12.data(); }
    uint8_t *uv() { return nv12.data() + (size_t)w * h; }
    const uint8_t *y() const { return nv12.data(); }
    const uint8_t *uv() const { return nv12.data() + (size_t)w * h; }
};
using FramePtr = std::shared_ptr<Frame>;

// Draws the scene at w x h (even sizes).
FramePtr render(const ScenePtr &scene, int w, int h);
// Overlays and covers attached to a pre-processing port, blended in.
void rgn_blend(int vpe_chn, int vpe_port, Frame &f);

/* Binding and delivery */
bool port_equal(const MI_SYS_ChnPort_t &a, const MI_SYS_ChnPort_t &b);
// Hands a picture from src to every bound unit (with frame-rate reduction) and to
// the caller queue of src.
void deliver(const MI_SYS_ChnPort_t &src, const FramePtr &f);
// True when something takes pictures from src (a binding or caller depth).
bool port_wanted(const MI_SYS_ChnPort_t &src);
void port_queue_push(const MI_SYS_ChnPort_t &port, const FramePtr &f);
void port_queue_clear(const MI_SYS_ChnPort_t &port);
// The held picture whose buffer contains addr (frames given to callers), or null.
FramePtr held_frame_at(const void *addr, size_t *offset);
uint64_t pts_now_us(void);
// The time stamp of a moment of the monotonic clock (microseconds).
uint64_t pts_at_us(uint64_t monotonic_us);

// Unit entry points for delivered pictures.
void venc_push(MI_U32 chn, const FramePtr &f);
void divp_push(MI_U32 chn, const FramePtr &f);
void vdf_push(MI_U32 chn, const FramePtr &f);

/* Sensor pipeline */
void pipeline_start(void);
void pipeline_stop(void);
// Sensor facts for the other units.
struct SensorMode {
    int width, height, fps;
};
SensorMode sensor_mode(void);
bool sensor_running(void);
bool vif_running(void);
bool vpe_port_size(MI_U32 port, int *w, int *h); // enabled port of a started channel
void isp_picture(Scene &s);                       // fills grey, brightness, contrast, saturation
void sensor_orientation(bool *mirror, bool *flip);

// Tags packed RGB or luma buffers with the picture they were cut from, so the
// person network can tell which scene objects they show.
struct Cutout {
    ScenePtr scene;
    int frame_w, frame_h;
    int x, y, w, h;
};
void cutout_tag(const void *addr, const Cutout &c);
bool cutout_find(const void *addr, Cutout *out);
void cutout_forget(const void *addr, size_t size);

// Board state seen by the chip (IR-cut, lights); from the board files.
void board_ir_state(bool *night, int *ir_level, int *white_level);

} // namespace misim
