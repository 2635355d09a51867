// The in-memory link: a downlink queue that tests fill and an uplink list that
// tests read, with switches for a refused connect and a dropped link.
#include "linkkit_mem.h"
#include "linkkit_transport.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

// One shared instance behind link(), so every mem_transport and the test hooks see the same
// queues. All fields are guarded by mutex, and wake is signalled by inject and by drop.
struct mem_link {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::pair<std::string, std::string>> down;
    std::vector<std::pair<std::string, std::string>> up;
    bool refuse = false;
    bool drop = false;
    bool connected = false;
};

// A function-local static, built on first use.
mem_link &link()
{
    static mem_link l;
    return l;
}

class mem_transport : public lk_transport {
public:
    int connect(const lk_identity &) override
    {
        std::lock_guard<std::mutex> lock(link().mutex);
        if (link().refuse)
            return -1;
        // Clears a pending drop so that the new link is not cut at once.
        link().drop = false;
        link().connected = true;
        return 0;
    }

    int publish(const std::string &topic, const std::string &payload) override
    {
        std::lock_guard<std::mutex> lock(link().mutex);
        // Messages published while disconnected are refused, not recorded.
        if (!link().connected)
            return -1;
        link().up.emplace_back(topic, payload);
        return 0;
    }

    int poll(int timeout_ms, const lk_deliver_fn &deliver) override
    {
        std::unique_lock<std::mutex> lock(link().mutex);
        // Wakes early when a message is injected or a drop is requested; after timeout_ms with
        // neither, it returns 0 having delivered nothing.
        link().wake.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [] { return !link().down.empty() || link().drop; });
        // A drop wins over queued messages, which stay queued until a poll after the next connect.
        if (link().drop) {
            link().connected = false;
            return -1;
        }
        auto down = std::move(link().down);
        link().down.clear();
        // Delivery runs unlocked, so a test may inject or publish meanwhile.
        lock.unlock();
        for (auto &m : down)
            deliver(m.first, m.second);
        return 0;
    }

    void close() override
    {
        std::lock_guard<std::mutex> lock(link().mutex);
        link().connected = false;
    }
};

} // namespace

std::unique_ptr<lk_transport> lk_mem_transport_new() { return std::unique_ptr<lk_transport>(new mem_transport); }

void lk_mem_inject(const std::string &topic, const std::string &payload)
{
    std::lock_guard<std::mutex> lock(link().mutex);
    // Accepted even while disconnected; the message waits for a poll on a connected link.
    link().down.emplace_back(topic, payload);
    link().wake.notify_all();
}

std::vector<std::pair<std::string, std::string>> lk_mem_take_uplink()
{
    std::lock_guard<std::mutex> lock(link().mutex);
    auto up = std::move(link().up);
    link().up.clear();
    return up;
}

void lk_mem_refuse_connect(bool refuse)
{
    std::lock_guard<std::mutex> lock(link().mutex);
    link().refuse = refuse;
}

void lk_mem_drop_link()
{
    std::lock_guard<std::mutex> lock(link().mutex);
    // The flag stays set until the next connect clears it.
    link().drop = true;
    link().wake.notify_all();
}
