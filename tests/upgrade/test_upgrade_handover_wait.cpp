// The uploaders' wait for tovupgrade's verdict, fed file contents one reading
// at a time: which contents end it and with what errcode, which keep it
// waiting, and what each reading passes on. The once-a-second reading runs on a
// clock 100 times faster.
#include "tk_os.h"
#include "tk_test_clock.h"
#include "tk_test_root.h"
#include "tk_upgrade_handover.h"

#include <atomic>
#include <cstdio>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

const char *const kMissing = nullptr; // the file is not there

struct Reading {
    int progress, errcode, has;
};

class VerdictWait {
public:
    VerdictWait()
    {
        thread_ = std::thread([this] {
            result_ = update_info_wait_verdict(
                [](void *arg, int progress, int errcode, int has) {
                    auto *self = static_cast<VerdictWait *>(arg);
                    std::lock_guard<std::mutex> lock(self->mutex_);
                    self->readings_.push_back({progress, errcode, has});
                },
                this);
            done_ = true;
        });
    }
    ~VerdictWait() { thread_.join(); }

    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return readings_.size();
    }
    Reading last()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return readings_.back();
    }
    // Waits until the wait has read the file n more times (or ended).
    void readings(size_t n)
    {
        size_t until = count() + n;
        for (TestDeadline d(5000); !d.passed() && !done_ && count() < until;)
            usleep(2000);
    }
    bool done() const { return done_; }
    int result() const { return result_; }

private:
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Reading> readings_;
    std::atomic<bool> done_{false};
    std::atomic<int> result_{0};
};

void put_info(const char *text)
{
    std::string path = tk_test_root() + UPDATE_INFO_PATH;
    if (!text) {
        unlink(path.c_str());
        return;
    }
    tk_test_write(path + ".new", std::string(text) + '\0');
    ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
}

} // namespace

TEST(UpgradeHandoverWait, EndsOnSuccessAtOneHundredOrOnAnyFailureCode)
{
    tk_sleep_scale_set(100);
    struct Case {
        std::vector<const char *> contents; // written in turn, each read at least once
        int verdict;                        // -1: still waiting after the last
        Reading last;                       // what the last reading passed on
    } cases[] = {
        {{"{\"progress\":100}"}, -1, {100, -1, UPDATE_INFO_HAS_PROGRESS}},
        {{"{\"progress\":99,\"errcode\":1}"}, -1, {99, 1, UPDATE_INFO_HAS_PROGRESS | UPDATE_INFO_HAS_ERRCODE}},
        {{"{\"progress\":100,\"errcode\":-1}"}, -1, {100, -1, UPDATE_INFO_HAS_PROGRESS | UPDATE_INFO_HAS_ERRCODE}},
        {{kMissing}, -1, {0, -1, 0}},
        {{"{\"size\":123}"}, -1, {0, -1, 0}},
        {{"progress 100"}, -1, {0, -1, 0}},
        {{"{\"progress\":100,\"errcode\":1}"}, 1, {100, 1, UPDATE_INFO_HAS_PROGRESS | UPDATE_INFO_HAS_ERRCODE}},
        {{"{\"progress\":100,\"errcode\":13}"}, 13, {100, 13, UPDATE_INFO_HAS_PROGRESS | UPDATE_INFO_HAS_ERRCODE}},
        // A failure comes without progress 100: its code alone ends the wait.
        {{"{\"progress\":40,\"errcode\":-1}", "{\"errcode\":14}"}, 14, {40, 14, UPDATE_INFO_HAS_ERRCODE}},
        // Values persist from one reading to the next, across a bad file too.
        {{"{\"progress\":100}", "garbage", kMissing, "{\"errcode\":1}"}, 1, {100, 1, UPDATE_INFO_HAS_ERRCODE}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.contents.front() ? c.contents.front() : "(missing)");
        put_info("{\"size\":1000}");
        VerdictWait wait;
        for (const char *text : c.contents) {
            put_info(text);
            wait.readings(2); // the second reading began after the write
        }
        if (c.verdict == -1) {
            wait.readings(3);
            EXPECT_FALSE(wait.done());
        } else {
            for (TestDeadline d(2000); !d.passed() && !wait.done();)
                usleep(2000);
            ASSERT_TRUE(wait.done());
            EXPECT_EQ(wait.result(), c.verdict);
        }
        ASSERT_GT(wait.count(), 0u);
        Reading r = wait.last();
        EXPECT_EQ(r.progress, c.last.progress);
        EXPECT_EQ(r.errcode, c.last.errcode);
        EXPECT_EQ(r.has, c.last.has);
        if (!wait.done())
            put_info("{\"progress\":100,\"errcode\":1}"); // ends it for the next case
    }
    tk_sleep_scale_set(1);
}

// A task asked to stop (the program is ending) leaves the wait at once, with no
// verdict.
TEST(UpgradeHandoverWait, StopRequestEndsTheWaitWithoutVerdict)
{
    put_info("{\"progress\":10,\"errcode\":-1}");
    static std::atomic<int> result{0};
    result = 0;
    long id = 0;
    ASSERT_EQ(tk_task_create(
                  &id, "verdict_wait", [](void *) { result = update_info_wait_verdict(nullptr, nullptr); }, nullptr, 0,
                  0x20000, 64),
              TK_OK);
    usleep(200000); // waiting on the real clock: one reading a second
    int64_t start = tk_test_now_ms();
    ASSERT_EQ(tk_task_cancel(id), TK_OK);
    tk_task_destroy(id);
    EXPECT_LT(tk_test_now_ms() - start, 900) << "ended within its one-second pause";
    EXPECT_EQ(result, -1);
}
