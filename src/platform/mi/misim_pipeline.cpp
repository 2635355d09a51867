// The sensor's clock: at the sensor frame rate, when sensor, video input and
// pre-processing run and are bound, takes the next scene and hands each wanted
// pre-processing port its picture.
#include "misim.h"
#include "misim_internal.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <thread>

namespace misim {

namespace {

struct Pipeline {
    std::mutex mu;
    std::condition_variable cv;
    bool stop = false;
    std::thread thread;
    std::atomic<uint32_t> frames{0};
};

Pipeline &pl()
{
    static Pipeline &p = *new Pipeline; // outlives threads still running at exit
    return p;
}

bool input_bound(void)
{
    return port_wanted(MI_SYS_ChnPort_t{E_MI_MODULE_ID_VIF, 0, 0, 0});
}

// due: when the picture was due; its time stamp is that moment, not the moment
// this thread woke up, so pictures stay evenly spaced.
void tick(std::chrono::steady_clock::time_point due)
{
    if (!sensor_running() || !vif_running() || !input_bound())
        return;
    uint32_t seq = ++pl().frames;
    auto late = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - due);
    ScenePtr scene = scene_next(seq, pts_now_us() - (uint64_t)std::max<int64_t>(0, late.count()));
    for (MI_U32 port = 0; port < 4; port++) {
        int w, h;
        MI_SYS_ChnPort_t src{E_MI_MODULE_ID_VPE, 0, 0, port};
        if (!vpe_port_size(port, &w, &h) || !port_wanted(src))
            continue;
        FramePtr f = render(scene, w, h);
        rgn_blend(0, port, *f);
        deliver(src, f);
    }
}

void run(void)
{
    using clock = std::chrono::steady_clock;
    auto next = clock::now();
    std::unique_lock<std::mutex> lock(pl().mu);
    while (!pl().stop) {
        int fps = sensor_mode().fps;
        next += std::chrono::microseconds(1000000 / (fps > 0 ? fps : 25));
        // A late picture is not made up for: the sensor just slips.
        if (next < clock::now())
            next = clock::now();
        pl().cv.wait_until(lock, next, [] { return pl().stop; });
        if (pl().stop)
            break;
        lock.unlock();
        tick(next);
        lock.lock();
    }
}

void stop_at_exit(void) { pipeline_stop(); }

} // namespace

void pipeline_start(void)
{
    // The state exists before the exit hook is registered, so the hook runs first.
    static std::once_flag once;
    std::call_once(once, [] {
        pl();
        atexit(stop_at_exit);
    });
    std::lock_guard<std::mutex> lock(pl().mu);
    if (pl().thread.joinable())
        return;
    pl().stop = false;
    pl().thread = std::thread(run);
}

void pipeline_stop(void)
{
    std::thread t;
    {
        std::lock_guard<std::mutex> lock(pl().mu);
        pl().stop = true;
        t.swap(pl().thread);
    }
    pl().cv.notify_all();
    if (t.joinable())
        t.join();
}

} // namespace misim

extern "C" MI_U32 misim_frame_counter(void)
{
    return misim::pl().frames.load();
}
