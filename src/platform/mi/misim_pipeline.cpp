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

const std::chrono::milliseconds kMaxLag{1000};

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
// this thread woke up, so pictures stay evenly spaced. (The steady clock is the
// monotonic clock the time stamps count.)
void tick(std::chrono::steady_clock::time_point due)
{
    if (!sensor_running() || !vif_running() || !input_bound())
        return;
    uint32_t seq = ++pl().frames;
    auto due_us = std::chrono::duration_cast<std::chrono::microseconds>(due.time_since_epoch());
    ScenePtr scene = scene_next(seq, pts_at_us((uint64_t)due_us.count()));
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
        // A sensor keeps its clock: pictures this thread is late for are still
        // taken, with the time stamps they were due at. Only when the host has
        // held the thread back longer than a sensor's buffers would last are
        // they lost, and the clock starts again from now.
        auto now = clock::now();
        if (now - next > kMaxLag) {
            log("sensor %lld ms behind: pictures lost",
                (long long)std::chrono::duration_cast<std::chrono::milliseconds>(now - next).count());
            next = now;
        }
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
