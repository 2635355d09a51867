// Draws a scene into an NV12 picture of any size: colour bars over a grey ramp,
// orientation markers (red top-left, green top-right), the scene's objects,
// light, tint, infrared cast, lens cover, the processor's picture settings, the
// sensor's grain, and last a frame-counter barcode that neither mirror nor flip turns, so that a
// decoded picture tells which sensor picture it was.
#include "misim.h"
#include "misim_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <random>

namespace misim {

namespace {

struct Yuv {
    uint8_t y, u, v;
};

// BT.601 limited-range colours.
const Yuv kBars[7] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                      {106, 202, 222}, {81, 90, 240},  {41, 240, 110}};
const Yuv kRed = {81, 90, 240};
const Yuv kGreen = {145, 54, 34};
const Yuv kBoxColour = {152, 50, 188};
const Yuv kPersonColour = {122, 193, 51};
const Yuv kCover = {40, 128, 128};

const int kSceneW = 1920, kSceneH = 1080;
const int kBarsBottom = 810; // bars above, grey ramp below
const int kMarker = 160, kMarkerMargin = 40;
const int kBarcodeBits = 16;

void fill(Frame &f, int x0, int y0, int x1, int y1, Yuv c)
{
    x0 = std::max(0, x0) & ~1;
    y0 = std::max(0, y0) & ~1;
    x1 = std::min(f.w, (x1 + 1) & ~1);
    y1 = std::min(f.h, (y1 + 1) & ~1);
    if (x0 >= x1 || y0 >= y1)
        return;
    for (int y = y0; y < y1; y++)
        memset(f.y() + (size_t)y * f.w + x0, c.y, x1 - x0);
    for (int y = y0 / 2; y < y1 / 2; y++) {
        uint8_t *p = f.uv() + (size_t)y * f.w + x0;
        for (int x = x0; x < x1; x += 2) {
            *p++ = c.u;
            *p++ = c.v;
        }
    }
}

// A rectangle of the 1920 x 1080 scene, scaled to the picture and turned.
void scene_rect(const Scene &s, int w, int h, double sx0, double sy0, double sx1, double sy1, int *x0, int *y0,
                int *x1, int *y1)
{
    if (s.mirror) {
        double t = sx0;
        sx0 = kSceneW - sx1;
        sx1 = kSceneW - t;
    }
    if (s.flip) {
        double t = sy0;
        sy0 = kSceneH - sy1;
        sy1 = kSceneH - t;
    }
    *x0 = (int)(sx0 * w / kSceneW);
    *x1 = (int)(sx1 * w / kSceneW);
    *y0 = (int)(sy0 * h / kSceneH);
    *y1 = (int)(sy1 * h / kSceneH);
}

void fill_scene(Frame &f, const Scene &s, double x0, double y0, double x1, double y1, Yuv c)
{
    int a, b, cc, d;
    scene_rect(s, f.w, f.h, x0, y0, x1, y1, &a, &b, &cc, &d);
    fill(f, a, b, cc, d, c);
}

uint8_t clamp8(int v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); }

// Light, processor settings and casts as tables over each byte of the picture.
struct Tone {
    uint8_t y[256], u[256], v[256];
    bool identity; // the usual case: daylight, neutral settings
    bool operator==(const Tone &o) const
    {
        return memcmp(y, o.y, sizeof y) == 0 && memcmp(u, o.u, sizeof u) == 0 && memcmp(v, o.v, sizeof v) == 0;
    }
    Yuv operator()(Yuv c) const { return Yuv{y[c.y], u[c.u], v[c.v]}; }
};

Tone make_tone(const Scene &s)
{
    Tone t;
    float light = scene_light(s);
    // The exposure loop makes up for dim light down to a quarter of daylight.
    float gain = std::min(1.0f, light / 0.25f);
    int bright = (s.brightness - 50) * 2;
    float contrast = s.contrast / 50.0f, sat = s.saturation / 50.0f;
    int cast_u = (s.tint_blue - 100) / 2, cast_v = (s.tint_red - 100) / 2;
    if (s.ir_night && light > 0) {
        // Without the filter the sensor sees infrared: the infrared light's looks
        // purple, the infrared that daylight carries looks warm (red up, blue
        // down); each cast by its share of the light.
        float ir = std::min(1.0f, s.ir_level / 100.0f / light), visible = 1.0f - ir;
        cast_u += (int)std::lround(12.0f * ir - 56.0f * visible);
        cast_v += (int)std::lround(12.0f * ir + 20.0f * visible);
    }
    for (int i = 0; i < 256; i++) {
        int y = 16 + (int)((i - 16) * gain);
        y = 128 + (int)((y - 128) * contrast) + bright;
        t.y[i] = clamp8(y);
        if (s.grey) {
            t.u[i] = t.v[i] = 128;
        } else {
            t.u[i] = clamp8(128 + (int)((i - 128) * sat * gain) + cast_u);
            t.v[i] = clamp8(128 + (int)((i - 128) * sat * gain) + cast_v);
        }
    }
    t.identity = true;
    for (int i = 0; i < 256; i++)
        t.identity = t.identity && t.y[i] == i && t.u[i] == i && t.v[i] == i;
    return t;
}

void apply_tone(Frame &f, const Tone &t)
{
    if (t.identity)
        return;
    size_t n = (size_t)f.w * f.h;
    uint8_t *y = f.y();
    for (size_t i = 0; i < n; i++)
        y[i] = t.y[y[i]];
    uint8_t *uv = f.uv();
    for (size_t i = 0; i < n / 2; i += 2) {
        uv[i] = t.u[uv[i]];
        uv[i + 1] = t.v[uv[i + 1]];
    }
}

// Two rows of cells at the bottom: the counter's bits, then their inverse.
void draw_barcode(Frame &f, uint32_t value)
{
    int band = std::max(8, f.h / 12) & ~1;
    int top = f.h - band, mid = top + band / 2;
    for (int i = 0; i < kBarcodeBits; i++) {
        bool bit = (value >> (kBarcodeBits - 1 - i)) & 1;
        int x0 = i * f.w / kBarcodeBits, x1 = (i + 1) * f.w / kBarcodeBits;
        Yuv on = {235, 128, 128}, off = {16, 128, 128};
        fill(f, x0, top, x1, mid, bit ? on : off);
        fill(f, x0, mid, x1, f.h, bit ? off : on);
    }
}

// Sensor grain: every luma row takes a window of a table of Gaussian noise at a
// place drawn afresh for each row of each picture, so the grain changes from
// picture to picture and no motion vector predicts it, as with a real sensor's
// noise. The table is made once per thread and strength.
const size_t kGrainTable = 1 << 16;

const std::vector<int16_t> &grain_table(int level)
{
    thread_local int made_for = -1;
    thread_local std::vector<int16_t> table;
    if (made_for != level) {
        std::mt19937 gen(12345);
        std::normal_distribution<float> noise(0.0f, (float)level);
        table.resize(kGrainTable);
        for (int16_t &v : table)
            v = (int16_t)std::lround(std::max(-4.0f * level, std::min(4.0f * level, noise(gen))));
        made_for = level;
    }
    return table;
}

void add_grain(Frame &f, int level, uint32_t seq)
{
    const std::vector<int16_t> &t = grain_table(level);
    uint32_t state = seq * 2654435761u + (uint32_t)f.w * 40503u + 1u;
    for (int y = 0; y < f.h; y++) {
        state ^= state << 13; // xorshift32: the row's window
        state ^= state >> 17;
        state ^= state << 5;
        const int16_t *n = t.data() + state % (kGrainTable - (size_t)f.w);
        uint8_t *p = f.y() + (size_t)y * f.w;
        for (int x = 0; x < f.w; x++)
            p[x] = clamp8(p[x] + n[x]);
    }
}

int patch_mean(const uint8_t *luma, int stride, int cx, int cy, int r)
{
    int sum = 0, n = 0;
    for (int y = cy - r; y <= cy + r; y++)
        for (int x = cx - r; x <= cx + r; x++) {
            sum += luma[(size_t)y * stride + x];
            n++;
        }
    return sum / n;
}

// Picture buffers are reused: a fresh multi-megabyte buffer for every picture
// (zeroed, its pages faulted in) costs more than drawing the picture.
struct BufferPool {
    std::mutex mu;
    std::vector<std::vector<uint8_t>> free;
};
const size_t kPoolBuffers = 32, kPoolMinBytes = 64 * 1024;

BufferPool &pool()
{
    static BufferPool &p = *new BufferPool; // outlives threads still running at exit
    return p;
}

// A buffer of size bytes; its content is left over from an earlier picture.
std::vector<uint8_t> take_buffer(size_t size)
{
    std::vector<uint8_t> b;
    if (size >= kPoolMinBytes) {
        std::lock_guard<std::mutex> lock(pool().mu);
        auto &free = pool().free;
        auto it = std::find_if(free.begin(), free.end(), [size](const std::vector<uint8_t> &v) { return v.size() == size; });
        if (it != free.end()) {
            b.swap(*it);
            free.erase(it);
        }
    }
    b.resize(size);
    return b;
}

// The scene's fixed part (bars over the ramp, the markers) at one size and
// orientation, drawn once per thread and copied into each picture.
struct Background {
    int w, h;
    bool mirror, flip;
    Tone tone;
    std::vector<uint8_t> nv12;
};
const size_t kBackgrounds = 4;

void draw_background(Frame &f, const Scene &s)
{
    for (int i = 0; i < 7; i++)
        fill_scene(f, s, i * kSceneW / 7.0, 0, (i + 1) * kSceneW / 7.0, kBarsBottom, kBars[i]);
    for (int i = 0; i < 16; i++) {
        uint8_t g = (uint8_t)(16 + i * 14);
        fill_scene(f, s, i * kSceneW / 16.0, kBarsBottom, (i + 1) * kSceneW / 16.0, kSceneH, Yuv{g, 128, 128});
    }
    fill_scene(f, s, kMarkerMargin, kMarkerMargin, kMarkerMargin + kMarker, kMarkerMargin + kMarker, kRed);
    fill_scene(f, s, kSceneW - kMarkerMargin - kMarker, kMarkerMargin, kSceneW - kMarkerMargin,
               kMarkerMargin + kMarker, kGreen);
}

// Every pixel of f gets the background, toned: the bars and the ramp cover the
// picture. The tone is a table per byte, so the cache keeps the background toned
// and a picture's own parts are toned as they are drawn: per picture the tone
// costs nothing while light and settings stay.
void copy_background(Frame &f, const Scene &s, const Tone &t)
{
    thread_local std::vector<Background> cache;
    auto it = std::find_if(cache.begin(), cache.end(), [&](const Background &b) {
        return b.w == f.w && b.h == f.h && b.mirror == s.mirror && b.flip == s.flip && b.tone == t;
    });
    if (it == cache.end()) {
        if (cache.size() >= kBackgrounds)
            cache.erase(cache.begin());
        draw_background(f, s);
        apply_tone(f, t);
        cache.push_back(Background{f.w, f.h, s.mirror, s.flip, t, f.nv12});
        return;
    }
    memcpy(f.nv12.data(), it->nv12.data(), f.nv12.size());
}

} // namespace

Frame::~Frame()
{
    if (nv12.size() < kPoolMinBytes)
        return;
    std::lock_guard<std::mutex> lock(pool().mu);
    if (pool().free.size() >= kPoolBuffers)
        pool().free.erase(pool().free.begin()); // the oldest size goes first
    pool().free.push_back(std::move(nv12));
}

void scene_object_rect(const Scene &s, const Object &o, int w, int h, int *x0, int *y0, int *x1, int *y1)
{
    scene_rect(s, w, h, o.x, o.y, o.x + o.w, o.y + o.h, x0, y0, x1, y1);
}

FramePtr render(const ScenePtr &scene, int w, int h)
{
    auto f = std::make_shared<Frame>();
    const Scene &s = *scene;
    f->w = w & ~1;
    f->h = h & ~1;
    f->nv12 = take_buffer((size_t)f->w * f->h * 3 / 2);
    f->seq = s.seq;
    f->pts_us = s.pts_us;
    f->scene = scene;
    Tone tone = make_tone(s);
    copy_background(*f, s, tone);
    for (const Object &o : s.objects)
        fill_scene(*f, s, o.x, o.y, o.x + o.w, o.y + o.h,
                   tone(o.kind == MISIM_OBJ_PERSON ? kPersonColour : kBoxColour));
    if (s.occluded) // a hand on the lens: not turned by mirror or flip
        fill(*f, s.occ_x * f->w / kSceneW, s.occ_y * f->h / kSceneH, (s.occ_x + s.occ_w) * f->w / kSceneW,
             (s.occ_y + s.occ_h) * f->h / kSceneH, kCover);
    if (s.grain > 0)
        add_grain(*f, s.grain, s.seq);
    if (s.barcode)
        draw_barcode(*f, s.seq);
    return f;
}

} // namespace misim

extern "C" int misim_barcode_read(const MI_U8 *luma, int width, int height, int stride, MI_U32 *out)
{
    if (!luma || !out || width < 64 || height < 64)
        return -1;
    int band = std::max(8, height / 12) & ~1;
    int top = height - band;
    int r = std::max(1, std::min(band / 8, width / misim::kBarcodeBits / 6));
    uint32_t v = 0;
    for (int i = 0; i < misim::kBarcodeBits; i++) {
        int cx = (2 * i + 1) * width / (2 * misim::kBarcodeBits);
        int upper = misim::patch_mean(luma, stride, cx, top + band / 4, r);
        int lower = misim::patch_mean(luma, stride, cx, top + 3 * band / 4, r);
        if (std::abs(upper - lower) < 60)
            return -1; // no barcode here
        v = (v << 1) | (upper > lower ? 1u : 0u);
    }
    *out = v;
    return 0;
}
