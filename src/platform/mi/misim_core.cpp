// The simulated chip's shared state: its lock, injected failures, call counts,
// the scene that tests and the control socket shape, and the picture tags that
// let the person network know what a buffer shows.
#include "misim.h"
#include "misim_internal.h"

#include "board_sim.h"
#include "tk_root.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

namespace misim {

// Holds the simulated chip's shared state in one Control block that is never destroyed: injected
// failures that fault_check hands back while it counts every call by name, the scene settings and
// objects that the extern C functions edit, the IR override, and cutout tags keyed by buffer
// address. Every access takes Control's mutex. scene_next and scene_now copy that state into a
// fresh Scene; scene_next first moves each object by its velocity. Both then fill in IR, ISP and
// sensor orientation after the lock is released, so each caller works on its own copy. sim_mutex
// is a separate recursive mutex created on first use.
std::recursive_mutex &sim_mutex()
{
    static std::recursive_mutex mu;
    return mu;
}

namespace {

// An injected result for one call name: code is what fault_check returns, and left is how many
// more calls get it.
struct Fault {
    MI_S32 code;
    int left; // -1: until cleared
};

struct Control {
    std::mutex mu; // scene, faults, counts, tags: leaf lock, nothing is called under it
    std::map<std::string, Fault> faults;
    std::map<std::string, unsigned long> calls;
    Scene scene;
    std::vector<Object> objects;
    // While true, snapshot uses ir_night and ir_level from here and skips the board query.
    bool ir_override = false;
    int ir_night = 0, ir_level = 0;
    std::map<uintptr_t, Cutout> cutouts;
};

Control &ctl()
{
    static Control &c = *new Control; // outlives threads still running at exit
    return c;
}

// The pointer stays valid only while c.mu is held and objects is unchanged. Ids are unique because
// misim_object_set updates an existing id instead of adding another.
Object *find_object(Control &c, int id)
{
    for (auto &o : c.objects)
        if (o.id == id)
            return &o;
    return nullptr;
}

} // namespace

// Every call is counted, whether it is faulted or not. A fault set with count 3 returns its code
// on three calls: left goes 3, 2, 1, 0, the entry is erased on the third call, and the fourth call
// gets 0. With left -1 the decrement is skipped, so the fault stays.
MI_S32 fault_check(const char *call)
{
    Control &c = ctl();
    std::lock_guard<std::mutex> lock(c.mu);
    c.calls[call]++;
    auto it = c.faults.find(call);
    if (it == c.faults.end())
        return 0;
    MI_S32 code = it->second.code;
    if (it->second.left > 0 && --it->second.left == 0)
        c.faults.erase(it);
    return code;
}

void log(const char *fmt, ...)
{
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    fprintf(stderr, "[misim] %s\n", line);
}

namespace {

// The scene with board, processor and sensor state; advance moves the objects first.
std::shared_ptr<Scene> snapshot(bool advance)
{
    auto s = std::make_shared<Scene>();
    bool ir_override;
    {
        Control &c = ctl();
        std::lock_guard<std::mutex> lock(c.mu);
        // Objects move once per advancing snapshot: with vx 4, x grows by 100 over 25 frames.
        if (advance)
            for (auto &o : c.objects) {
                o.x += o.vx;
                o.y += o.vy;
            }
        *s = c.scene;
        s->objects = c.objects;
        ir_override = c.ir_override;
        s->ir_night = c.ir_night;
        s->ir_level = c.ir_level;
    }
    // These queries run after the block ends, so none of them is called while c.mu is held.
    if (!ir_override)
        board_ir_state(&s->ir_night, &s->ir_level, &s->white_level);
    isp_picture(*s);
    sensor_orientation(&s->mirror, &s->flip);
    return s;
}

} // namespace

ScenePtr scene_next(uint32_t seq, uint64_t pts_us)
{
    std::shared_ptr<Scene> s = snapshot(true);
    s->seq = seq;
    s->pts_us = pts_us;
    return s;
}

ScenePtr scene_now(void)
{
    return snapshot(false);
}

float scene_light(const Scene &s)
{
    // Example: light 0.5, white_level 20 and, at night, ir_level 80 give 0.5 + 0.2 + 0.8 = 1.5.
    // Any sum above 2 is capped at 2.
    float l = s.light + s.white_level / 100.0f;
    // Without the IR-cut filter the sensor also sees the infrared light.
    if (s.ir_night)
        l += s.ir_level / 100.0f;
    return l > 2.0f ? 2.0f : l;
}

void cutout_tag(const void *addr, const Cutout &c)
{
    Control &k = ctl();
    std::lock_guard<std::mutex> lock(k.mu);
    k.cutouts[(uintptr_t)addr] = c;
}

bool cutout_find(const void *addr, Cutout *out)
{
    Control &k = ctl();
    std::lock_guard<std::mutex> lock(k.mu);
    auto it = k.cutouts.find((uintptr_t)addr);
    if (it == k.cutouts.end())
        return false;
    *out = it->second;
    return true;
}

// Erases every tag whose key lies in [addr, addr + size): for addr 0x1000 and size 0x100, that is
// keys 0x1000 through 0x10ff.
void cutout_forget(const void *addr, size_t size)
{
    Control &k = ctl();
    std::lock_guard<std::mutex> lock(k.mu);
    uintptr_t a = (uintptr_t)addr;
    k.cutouts.erase(k.cutouts.lower_bound(a), k.cutouts.lower_bound(a + size));
}

void board_ir_state(bool *night, int *ir_level, int *white_level)
{
    int n = 0, ir = 0, white = 0;
    board_sim_state(&n, &ir, &white);
    *night = n != 0;
    *ir_level = ir;
    *white_level = white;
}

} // namespace misim

using namespace misim;

extern "C" {

int misim_object_set(int id, int kind, int x, int y, int w, int h, float confidence)
{
    // Accepts only ids 0 to 63, so at most 64 objects exist. It also needs a box or person kind
    // and a positive size; anything else gets -1 before the lock is taken.
    if (id < 0 || id > 63 || w <= 0 || h <= 0 || (kind != MISIM_OBJ_BOX && kind != MISIM_OBJ_PERSON))
        return -1;
    Control &c = ctl();
    std::lock_guard<std::mutex> lock(c.mu);
    Object *o = find_object(c, id);
    if (!o) {
        // A new object starts with zero velocity, so it stands still until misim_object_velocity
        // is called. An existing object keeps its velocity.
        c.objects.push_back(Object{id, kind, 0, 0, 0, 0, 0, 0, 0});
        o = &c.objects.back();
    }
    o->kind = kind;
    o->x = x;
    o->y = y;
    o->w = w;
    o->h = h;
    o->confidence = confidence;
    return 0;
}

int misim_object_velocity(int id, int vx, int vy)
{
    Control &c = ctl();
    std::lock_guard<std::mutex> lock(c.mu);
    Object *o = find_object(c, id);
    if (!o)
        return -1;
    o->vx = vx;
    o->vy = vy;
    return 0;
}

int misim_object_remove(int id)
{
    Control &c = ctl();
    std::lock_guard<std::mutex> lock(c.mu);
    for (auto it = c.objects.begin(); it != c.objects.end(); ++it)
        if (it->id == id) {
            c.objects.erase(it);
            return 0;
        }
    return -1;
}

void misim_object_clear(void)
{
    Control &c = ctl();
    std::lock_guard<std::mutex> lock(c.mu);
    c.objects.clear();
}

void misim_set_light(float level)
{
    Control &c = ctl();
    std::lock_guard<std::mutex> lock(c.mu);
    c.scene.light = level < 0 ? 0 : level > 1 ? 1 : level;
}

int misim_set_grain(int level)
{
    if (level < 0 || level > MISIM_GRAIN_MAX)
        return -1;
    Control &c = ctl();
    std::lock_guard<std::mutex> lock(c.mu);
    c.scene.grain = level;
    return 0;
}

void misim_set_barcode(int on)
{
    Control &c = ctl();
    std::lock_guard<std::mutex> lock(c.mu);
    c.scene.barcode = on != 0;
}

void misim_set_tint(int red_pct, int blue_pct)
{
    Control &c = ctl();
    std::lock_guard<std::mutex> lock(c.mu);
    c.scene.tint_red = red_pct;
    c.scene.tint_blue = blue_pct;
}

void misim_set_occlusion(int on, int x, int y, int w, int h)
{
    Control &c = ctl();
    std::lock_guard<std::mutex> lock(c.mu);
    c.scene.occluded = on != 0;
    // A missing or empty rectangle means the whole 1920x1080 picture. The on flag is stored either
    // way, so switching off with zeros also resets the rectangle.
    if (w <= 0 || h <= 0) {
        x = y = 0;
        w = 1920;
        h = 1080;
    }
    c.scene.occ_x = x;
    c.scene.occ_y = y;
    c.scene.occ_w = w;
    c.scene.occ_h = h;
}

void misim_set_ir(int night, int ir_level)
{
    Control &c = ctl();
    std::lock_guard<std::mutex> lock(c.mu);
    c.ir_override = true;
    c.ir_night = night;
    c.ir_level = ir_level;
}

void misim_clear_ir_override(void)
{
    Control &c = ctl();
    std::lock_guard<std::mutex> lock(c.mu);
    // The stored night and level stay but are ignored, so the next snapshot asks the board again.
    c.ir_override = false;
}

int misim_fail(const char *call, MI_S32 code, int count)
{
    // Refuses a null name, a name not starting with MI_, and a count of 0. Code 0 removes the
    // call's fault. Any other code replaces an earlier fault for that name, and a negative count
    // means until cleared.
    if (!call || strncmp(call, "MI_", 3) != 0 || count == 0)
        return -1;
    Control &c = ctl();
    std::lock_guard<std::mutex> lock(c.mu);
    if (code == 0)
        c.faults.erase(call);
    else
        c.faults[call] = Fault{code, count < 0 ? -1 : count};
    return 0;
}

void misim_fail_clear(void)
{
    Control &c = ctl();
    std::lock_guard<std::mutex> lock(c.mu);
    c.faults.clear();
}

unsigned long misim_call_count(const char *call)
{
    Control &c = ctl();
    std::lock_guard<std::mutex> lock(c.mu);
    // Names never checked answer 0. misim_fail_clear does not reset these counts.
    auto it = c.calls.find(call);
    return it == c.calls.end() ? 0 : it->second;
}

const char *misim_sensor_model(void)
{
    static std::string model;
    static std::once_flag once;
    // Read once, on first use, as the first whitespace-separated word of the board's sensor file;
    // gc2053 is used when nothing can be read. The returned pointer stays valid because model
    // never changes afterwards.
    std::call_once(once, [] {
        std::ifstream in(tk_path("/tmp/board/sensor"));
        if (!(in >> model))
            model = "gc2053";
    });
    return model.c_str();
}

} // extern "C"
