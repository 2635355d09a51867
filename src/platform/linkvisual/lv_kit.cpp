// The live-view kit's life: init and deinit, the thread "lv_kit" that raises the
// callbacks, the service table and the trace file.
#include "lv_kit_internal.h"
#include "lvsim.h"

#include "tk_root.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <sys/prctl.h>
#include <sys/stat.h>

namespace {

std::mutex g_life; // guards g_kit (the pointer, not the kit)
std::shared_ptr<lv_kit> g_kit;
// Serialises appends to kit.log across threads.
std::mutex g_trace_mu;
// Lets lv_deinit tell that it is called from a callback, which would join its own thread.
thread_local bool t_on_kit_thread = false;

// Runs queued jobs one at a time; busy covers the running job, so lvsim_sync can tell both that
// the queue is empty and that the last job has finished.
void worker_main(lv_kit *kit)
{
    prctl(PR_SET_NAME, "lv_kit");
    t_on_kit_thread = true;
    std::unique_lock<std::mutex> lock(kit->mu);
    for (;;) {
        kit->cv.wait(lock, [kit] { return kit->stop || !kit->queue.empty(); });
        // Stop is checked before the queue, so jobs still queued when lv_deinit asks are dropped,
        // not run.
        if (kit->stop)
            break;
        std::function<void()> job = std::move(kit->queue.front());
        kit->queue.pop_front();
        kit->busy = true;
        lock.unlock();
        // The lock is released so a callback can call back into the kit (post, look up services)
        // without deadlock.
        job(); // a callback: no lock of the kit held
        lock.lock();
        kit->busy = false;
        // Wakes lvsim_sync waiters, which wait for the queue to drain.
        kit->cv.notify_all();
    }
    kit->queue.clear();
}

bool config_ok(const lv_config *c)
{
    // Every callback and all three credentials are required; an empty credential string is
    // refused.
    return c && c->product_key[0] && c->device_name[0] && c->device_secret[0] && c->start_push_streaming_cb &&
           c->stop_push_streaming_cb && c->on_push_streaming_cmd_cb && c->start_voice_intercom_cb &&
           c->stop_voice_intercom_cb && c->voice_intercom_receive_metadata_cb &&
           c->voice_intercom_receive_data_cb && c->query_storage_record_cb &&
           c->query_storage_record_by_month_cb && c->trigger_pic_capture_cb && c->trigger_record_cb;
}

} // namespace

std::string lvsim_path(const char *name) { return tk_path("/tmp/lvsim/") + name; }

std::shared_ptr<lv_kit> lv_kit_get(void)
{
    std::lock_guard<std::mutex> lock(g_life);
    return g_kit;
}

std::shared_ptr<lv_service> lv_kit_service(lv_kit &kit, int service_id)
{
    std::lock_guard<std::mutex> lock(kit.mu);
    auto it = kit.services.find(service_id);
    // Null for an unknown id; the returned pointer keeps the service alive even if it is removed
    // meanwhile.
    return it == kit.services.end() ? nullptr : it->second;
}

bool lv_kit_post(lv_kit &kit, std::function<void()> job)
{
    std::lock_guard<std::mutex> lock(kit.mu);
    // Once stopping, the job is dropped and the caller learns it from false.
    if (kit.stop)
        return false;
    kit.queue.push_back(std::move(job));
    kit.cv.notify_all();
    return true;
}

void lv_service_close(lv_service &s)
{
    // Afterwards both sinks are null and closed is set; lv_sink_close ignores null, so closing
    // twice does no harm.
    std::lock_guard<std::mutex> lock(s.mu);
    lv_sink_close(s.sink);
    lv_sink_close(s.talk);
    s.sink = s.talk = nullptr;
    s.started = false;
    s.closed = true;
}

void lv_kit_service_end(lv_kit &kit, int service_id)
{
    std::shared_ptr<lv_service> s;
    {
        std::lock_guard<std::mutex> lock(kit.mu);
        auto it = kit.services.find(service_id);
        if (it == kit.services.end())
            return;
        s = it->second;
        // Erased under kit.mu but closed after releasing it, keeping the rule that kit.mu is not
        // held while a service's mu is taken.
        kit.services.erase(it);
    }
    lv_service_close(*s);
    lv_kit_trace("end %d", service_id);
}

void lv_kit_log(const lv_kit &kit, int level, const char *fmt, ...)
{
    // Logs only with destination 2, a callback and a level up to log_level; e.g. log_level 3
    // passes levels 1 to 3 and skips the level-4 init message.
    if (kit.cfg.log_dest != 2 || !kit.cfg.log_cb || level > kit.cfg.log_level)
        return;
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    // The text goes as an argument to "%s", so a percent sign from a viewer is not read as a
    // format.
    kit.cfg.log_cb(level, "lvsim", 0, "%s", text);
}

void lv_kit_trace(const char *fmt, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    // Texts from viewers (trigger ids) must not start lines of their own.
    for (char *c = text; *c; c++)
        if (*c == '\n' || *c == '\r')
            *c = ' ';
    std::lock_guard<std::mutex> lock(g_trace_mu);
    // Opened per line in append mode ("e": close-on-exec); if it cannot be opened, the line is
    // lost without error.
    FILE *f = fopen(lvsim_path("kit.log").c_str(), "ae");
    if (!f)
        return;
    fprintf(f, "%s\n", text);
    fclose(f);
}

int lv_init(const lv_config *config)
{
    if (!config_ok(config))
        return LV_ERR_PARAM;
    std::lock_guard<std::mutex> lock(g_life);
    if (g_kit)
        return LV_ERR_STATE;
    std::string dir = tk_path("/tmp/lvsim");
    // A folder that already exists is accepted.
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
        return LV_ERR_STATE;
    auto kit = std::make_shared<lv_kit>();
    kit->cfg = *config;
    if (kit->cfg.live_max_num <= 0)
        kit->cfg.live_max_num = 4;
    if (kit->cfg.vod_max_num <= 0)
        kit->cfg.vod_max_num = 2;
    // The thread starts and g_kit is set while g_life is held, so no caller sees a kit without its
    // thread.
    kit->worker = std::thread(worker_main, kit.get());
    g_kit = kit;
    // The device name only: the secret never reaches a log or a file.
    lv_kit_trace("lv_init %s live=%d vod=%d", kit->cfg.device_name, kit->cfg.live_max_num, kit->cfg.vod_max_num);
    lv_kit_log(*kit, 4, "init %s", kit->cfg.device_name);
    return 0;
}

int lv_deinit(void)
{
    if (t_on_kit_thread)
        return LV_ERR_STATE; // the thread cannot wait for itself
    std::shared_ptr<lv_kit> kit;
    {
        std::lock_guard<std::mutex> lock(g_life);
        // g_kit is cleared first, so new calls find no kit; callers already holding the pointer
        // keep the object alive.
        kit.swap(g_kit);
    }
    if (!kit)
        return LV_ERR_STATE;
    {
        std::lock_guard<std::mutex> lock(kit->mu);
        kit->stop = true;
        kit->cv.notify_all();
    }
    // After the join, no callback runs again; jobs still queued were dropped.
    kit->worker.join();
    std::map<int, std::shared_ptr<lv_service>> services;
    {
        std::lock_guard<std::mutex> lock(kit->mu);
        // Services are taken out under kit.mu and closed outside it, raising no callbacks.
        services.swap(kit->services);
    }
    for (auto &entry : services)
        lv_service_close(*entry.second);
    lv_kit_trace("lv_deinit");
    return 0;
}

int lvsim_sync(int timeout_ms)
{
    std::shared_ptr<lv_kit> kit = lv_kit_get();
    if (!kit)
        return 0;
    std::unique_lock<std::mutex> lock(kit->mu);
    // 0 once the queue is empty and no job runs, or the kit is stopping; -1 when timeout_ms passes
    // first. Without a kit it returns 0 at once.
    bool idle = kit->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                 [&] { return kit->stop || (kit->queue.empty() && !kit->busy); });
    return idle ? 0 : -1;
}
