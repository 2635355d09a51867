// Task table: names, the 80-slot limit, stack and priority, kernel names,
// cooperative stop and the two orders of ending and destroying.
#include "tk_os.h"
#include "tk_test_root.h"

#include <atomic>
#include <dirent.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <set>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

std::atomic<bool> release{false};

// Entry used by most tests: it holds its slot until the test sets release or the task is asked to
// stop, checking every 5 ms.
void block_until_released(void *)
{
    while (!release && !tk_task_stop_requested())
        tk_sleep_ms(5);
}

// tk_task_snapshot's return value serves as the count of occupied slots; the view array is only a
// buffer big enough for every slot.
int used_slots(void)
{
    tk_task_view v[TK_TASK_MAX];
    return tk_task_snapshot(v, TK_TASK_MAX);
}

// Ended tasks free their slots on their own thread, so this polls up to 400 times at 5 ms (about
// two seconds) before asserting that the table is empty.
void wait_table_empty(void)
{
    for (int i = 0; i < 400 && used_slots() != 0; i++)
        usleep(5000);
    ASSERT_EQ(used_slots(), 0);
}

// Collects the kernel name of every thread of this process from its comm file, dropping the
// trailing newline so names compare directly with task names.
std::set<std::string> kernel_thread_names(void)
{
    std::set<std::string> names;
    DIR *d = opendir("/proc/self/task");
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::string comm = tk_test_read(std::string("/proc/self/task/") + e->d_name + "/comm");
        if (!comm.empty() && comm.back() == '\n')
            comm.pop_back();
        names.insert(comm);
    }
    closedir(d);
    return names;
}

class TaskTest : public testing::Test {
protected:
    void SetUp() override { release = false; }
    // Releases every blocked task and waits for the table to drain, so no slot or name leaks into
    // the next test, which counts from zero.
    void TearDown() override
    {
        release = true;
        wait_table_empty();
    }
};

TEST_F(TaskTest, NameRules)
{
    long id = 0;
    // 59 characters are accepted and 60 refused, which puts the name limit between them.
    std::string n59(59, 'a'), n60(60, 'b');
    EXPECT_EQ(tk_task_create(&id, n59.c_str(), block_until_released, nullptr, 0, 0, 64), TK_OK);
    EXPECT_GT(id, 0);
    EXPECT_EQ(tk_task_create(&id, n60.c_str(), block_until_released, nullptr, 0, 0, 64), TK_ERR_PARAM);
    EXPECT_EQ(tk_task_create(&id, nullptr, block_until_released, nullptr, 0, 0, 64), TK_ERR_PARAM);
    EXPECT_EQ(tk_task_create(nullptr, "x", block_until_released, nullptr, 0, 0, 64), TK_ERR_PARAM);

    long dup = 0;
    ASSERT_EQ(tk_task_create(&dup, "twin", block_until_released, nullptr, 0, 0, 64), TK_OK);
    long again = 0;
    // A second live task with an existing name is refused, and the id is set to -1.
    EXPECT_EQ(tk_task_create(&again, "twin", block_until_released, nullptr, 0, 0, 64), TK_ERR_PARAM);
    EXPECT_EQ(again, -1);

    // Once the first "twin" has ended and freed its slot, its name can be taken again.
    release = true;
    wait_table_empty();
    long reused = 0;
    EXPECT_EQ(tk_task_create(&reused, "twin", block_until_released, nullptr, 0, 0, 64), TK_OK);
    EXPECT_GT(reused, dup) << "task ids are never reused";
}

TEST_F(TaskTest, EightyRunAndTheEightyFirstIsRefused)
{
    // Fills all TK_TASK_MAX slots; the next create gets TK_ERR_FAIL, which tells a full table
    // apart from bad arguments (TK_ERR_PARAM).
    for (int i = 0; i < TK_TASK_MAX; i++) {
        long id = 0;
        std::string name = "worker_" + std::to_string(i);
        ASSERT_EQ(tk_task_create(&id, name.c_str(), block_until_released, nullptr, 0, 0, 64), TK_OK) << name;
    }
    long id = 0;
    EXPECT_EQ(tk_task_create(&id, "one_too_many", block_until_released, nullptr, 0, 0, 64), TK_ERR_FAIL);
    EXPECT_EQ(id, -1);

    // Kernel thread names carry the task names (cut to 15 characters).
    // Each thread names itself when it starts: wait until all have.
    auto all_named = [](const std::set<std::string> &names) {
        for (int i = 0; i < TK_TASK_MAX; i++)
            if (!names.count("worker_" + std::to_string(i)))
                return false;
        return true;
    };
    std::set<std::string> names;
    // Re-reads the names until every worker appears or 400 tries pass; the assignment inside the
    // condition keeps the last read for the checks below.
    for (int i = 0; i < 400 && !all_named(names = kernel_thread_names()); i++)
        usleep(5000);
    for (int i = 0; i < TK_TASK_MAX; i++)
        EXPECT_TRUE(names.count("worker_" + std::to_string(i))) << i;
}

// Filled by probe_task on the task's own thread; done is atomic, so the test polls it without a
// lock and reads stack and nice once it is true.
struct probe {
    size_t stack;
    int nice;
    std::atomic<bool> done;
};

void probe_task(void *arg)
{
    probe *p = static_cast<probe *>(arg);
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &p->stack);
    pthread_attr_destroy(&attr);
    // getpriority can legitimately return -1, so errno is cleared first to tell that value from an
    // error.
    errno = 0;
    p->nice = getpriority(PRIO_PROCESS, 0);
    p->done = true;
}

// Negative nice values need CAP_SYS_NICE (CI runs as root; a user namespace has not).
bool can_raise_priority(void)
{
    // Lowers the nice value by one and restores it; if setpriority refuses, the negative-nice
    // cases are skipped.
    int old = getpriority(PRIO_PROCESS, 0);
    if (setpriority(PRIO_PROCESS, 0, old - 1) != 0)
        return false;
    setpriority(PRIO_PROCESS, 0, old);
    return true;
}

TEST_F(TaskTest, StackIsRaisedAndPriorityMapsToNice)
{
    // The formula gives 20 for 40; the kernel's weakest nice value is 19.
    struct {
        int priority;
        int nice;
    } cases[] = {{10, 19}, {40, 19}, {48, 13}, {56, 6}, {63, 0}, {65, 0}, {72, -6}, {80, -13}, {88, -20}, {100, -20}};
    bool negative_ok = can_raise_priority();
    for (auto &c : cases) {
        if (c.nice < 0 && !negative_ok)
            continue;
        // 99 lies outside the kernel's nice range, so a probe that never wrote the field fails the
        // comparison.
        probe p{0, 99, {false}};
        long id = 0;
        // Asks for only 4096 bytes; the check below expects the stack raised to at least
        // TK_TASK_MIN_STACK.
        ASSERT_EQ(tk_task_create(&id, "probe", probe_task, &p, 0, 4096, c.priority), TK_OK);
        for (int i = 0; i < 400 && !p.done; i++)
            usleep(2000);
        ASSERT_TRUE(p.done);
        EXPECT_GE(p.stack, (size_t)TK_TASK_MIN_STACK);
        EXPECT_EQ(p.nice, c.nice) << "priority " << c.priority;
        // Each probe reuses the name "probe", and duplicate names are refused, so the previous one
        // must be gone first.
        wait_table_empty();
    }
}

std::atomic<int> entry_ended{0};

void run_until_stopped(void *)
{
    // If a stop request did not end tk_sleep_ms, destroy would block for up to 60 s.
    while (!tk_task_stop_requested())
        tk_sleep_ms(60000); // a stop request ends the sleep
    entry_ended++;
}

void return_at_once(void *) { entry_ended++; }

TEST_F(TaskTest, DestroyWhileRunningStopsAndJoins)
{
    entry_ended = 0;
    long id = 0;
    ASSERT_EQ(tk_task_create(&id, "sleeper", run_until_stopped, nullptr, 0, 0, 64), TK_OK);
    // Lets the thread reach its sleep, so destroy interrupts a sleeping task.
    usleep(20000);
    EXPECT_EQ(tk_task_destroy(id), TK_OK);
    EXPECT_EQ(entry_ended, 1) << "destroy returns after the thread ended";
    EXPECT_EQ(used_slots(), 0);
}

TEST_F(TaskTest, CancelThenDestroy)
{
    entry_ended = 0;
    long id = 0;
    ASSERT_EQ(tk_task_create(&id, "cancelled", run_until_stopped, nullptr, 0, 0, 64), TK_OK);
    // Cancel only asks the task to stop, so the test polls until the entry has returned.
    EXPECT_EQ(tk_task_cancel(id), TK_OK);
    for (int i = 0; i < 400 && entry_ended == 0; i++)
        usleep(2000);
    EXPECT_EQ(entry_ended, 1);
    EXPECT_EQ(tk_task_cancel(9999), TK_ERR_PARAM);
    // The result is not checked, because the ended task may already have freed its slot.
    tk_task_destroy(id); // the task may already have freed its slot
    wait_table_empty();
}

TEST_F(TaskTest, DestroyAfterTheEntryReturned)
{
    entry_ended = 0;
    long id = 0;
    ASSERT_EQ(tk_task_create(&id, "short", return_at_once, nullptr, 0, 0, 64), TK_OK);
    wait_table_empty();
    EXPECT_EQ(entry_ended, 1);
    EXPECT_EQ(tk_task_destroy(id), TK_ERR_PARAM) << "the ended task freed its own slot";
}

TEST_F(TaskTest, DestroyRacesTheEntryReturning)
{
    // Whichever ends first, the thread is joined or detached exactly once.
    for (int i = 0; i < 200; i++) {
        long id = 0;
        ASSERT_EQ(tk_task_create(&id, "racer", return_at_once, nullptr, 0, 0, 64), TK_OK);
        int rc = tk_task_destroy(id);
        EXPECT_TRUE(rc == TK_OK || rc == TK_ERR_PARAM) << rc;
        wait_table_empty();
    }
}

} // namespace
