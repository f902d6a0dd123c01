#pragma once
// A thread stopped where a test wants it, as a descheduled thread would stop there: once armed with a
// key, the first Pass with that key waits until Release while the test acts (closes, destroys, opens
// connections of its own). Unarmed, or with another key, Pass goes straight on.
//
// Threads: any; the test arms, waits and releases, the stopped thread passes.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qeltest {

template <typename Key = bool>
class StallGate {
public:
    void Arm(Key key = Key()) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_key = std::move(key);
        m_armed = true;
        m_inside = m_released = false;
    }
    void Pass(const Key& key = Key()) {
        std::unique_lock<std::mutex> hold(m_lock);
        if (!m_armed || !(key == m_key)) return;
        m_armed = false;
        m_inside = true;
        m_changed.notify_all();
        m_changed.wait(hold, [&] { return m_released; });
    }
    // Whether a thread stopped within limit.
    bool WaitInside(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, limit, [&] { return m_inside; });
    }
    // The stopped thread goes on; one that has not come yet passes.
    void Release() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_armed = false;
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    Key m_key{};
    bool m_armed = false;
    bool m_inside = false;
    bool m_released = false;
};

}  // namespace qeltest
