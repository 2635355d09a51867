// The engine's workers: whatever may wait (a handler's RPC exchange, the
// upload's stop of the programs and its wait for the verdict) runs here, while
// libmicrohttpd keeps the connection suspended, so the event loop goes on
// serving every other connection. A request record passes to the worker with
// its job and back to the loop when the job is finished; the queue's lock
// orders the two.
#include "webs_internal.h"

#include <condition_variable>
#include <mutex>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace {

struct job {
    webs *wp;
    webs_job_kind kind;
};

// Readable once a job has finished: wakes the loop at once to carry its
// request on (libmicrohttpd's own wake-up on a resume is not seen by a loop that
// waits on its epoll set).
int done_fd = -1;

std::mutex queue_lock;
std::condition_variable queue_changed;
std::deque<job> queue;
std::vector<std::thread> workers;
bool stopping = false;

// Serializes the handlers: routes, actions, users and sessions are theirs.
std::mutex handler_lock;

// The job is done: the request goes back to the loop, which sends its reply.
void job_finish(webs *wp)
{
    std::lock_guard<std::mutex> lock(queue_lock);
    wp->paused_ms += webs_now_ms() - wp->suspended_at_ms;
    MHD_resume_connection(wp->conn);
    uint64_t one = 1;
    if (write(done_fd, &one, sizeof one) != sizeof one) {
        // the counter is full: the loop is already woken
    }
}

void job_run(const job &j)
{
    switch (j.kind) {
    case WEBS_JOB_HEAD: {
        std::lock_guard<std::mutex> lock(handler_lock);
        webs_job_head(j.wp);
        break;
    }
    case WEBS_JOB_ANSWER: {
        if (j.wp->upload_started && webs_state.upload.end)
            webs_state.upload.end(j.wp); // without the lock, as the other hooks
        std::lock_guard<std::mutex> lock(handler_lock);
        webs_job_answer(j.wp);
        void (*after)(void *) = j.wp->after_reply;
        void *arg = j.wp->after_reply_arg;
        job_finish(j.wp); // the request is the loop's from here on
        if (after)
            after(arg);
        return;
    }
    case WEBS_JOB_BLOCK:
        webs_job_block(j.wp);
        break;
    case WEBS_JOB_DONE:
        webs_request_free(j.wp);
        return;
    }
    job_finish(j.wp);
}

void worker_main(void)
{
    std::unique_lock<std::mutex> lock(queue_lock);
    for (;;) {
        queue_changed.wait(lock, [] { return stopping || !queue.empty(); });
        if (queue.empty())
            return;
        job j = queue.front();
        queue.pop_front();
        lock.unlock();
        job_run(j);
        lock.lock();
    }
}

} // namespace

void webs_workers_start(void)
{
    if (done_fd < 0)
        done_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    stopping = false;
    for (int i = 0; i < WEBS_WORKERS; i++)
        workers.emplace_back(worker_main);
}

void webs_workers_stop(void)
{
    std::deque<job> left;
    {
        std::lock_guard<std::mutex> lock(queue_lock);
        stopping = true;
        left.swap(queue);
    }
    queue_changed.notify_all();
    for (std::thread &t : workers)
        t.join();
    workers.clear();
    // Jobs never begun: their requests end without a reply (a done job ends
    // its record here).
    for (const job &j : left) {
        if (j.kind == WEBS_JOB_DONE) {
            webs_request_free(j.wp);
            continue;
        }
        j.wp->replied = false; // closed without a reply
        j.wp->phase = WEBS_ANSWER;
        MHD_resume_connection(j.wp->conn);
    }
}

int webs_jobs_fd(void) { return done_fd; }

void webs_jobs_fd_clear(void)
{
    uint64_t n;
    if (read(done_fd, &n, sizeof n) < 0) {
        // nothing to clear
    }
}

void webs_job_post(webs *wp, webs_job_kind kind)
{
    if (kind != WEBS_JOB_DONE) {
        MHD_suspend_connection(wp->conn);
        wp->suspended_at_ms = webs_now_ms();
    }
    {
        std::lock_guard<std::mutex> lock(queue_lock);
        if (!stopping || kind != WEBS_JOB_DONE) {
            queue.push_back(job{wp, kind});
            queue_changed.notify_one();
            return;
        }
    }
    webs_request_free(wp); // the workers are gone: the done hook runs here
}

void webs_hold_handlers(void (*fn)(void *), void *arg)
{
    std::lock_guard<std::mutex> lock(handler_lock);
    fn(arg);
}
