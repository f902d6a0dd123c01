#pragma once
// Test doubles for event loops: a pool that records which buffers come back, and a handler that
// records what it is given and can hold the loop inside OnEvent.
#include "Utils/CEventLoop.h"
#include "Utils/CRdpEventMsg.h"
#include "Utils/IEventLoopHandler.h"
#include "Utils/IPoolableRdpBuffer.h"
#include "Utils/IRdpBufferPool.h"
#include "tests/TestSupport/Eventually.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qeltest {

// Long enough for a blocked call to have returned if it were not blocked.
inline void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

struct TaggedBuffer : RDP::Utils::IPoolableRdpBuffer {
    explicit TaggedBuffer(uint32_t t) : tag(t) {}
    uint32_t tag;
};

class RecordingPool : public RDP::Utils::IRdpBufferPool {
public:
    RDP::Utils::IPoolableRdpBuffer* GetBuffer(unsigned size) override {
        TaggedBuffer* b = new TaggedBuffer(size);
        b->pool = this;
        return b;
    }
    void ReleaseBuffer(RDP::Utils::IPoolableRdpBuffer* buffer) override {
        if (!buffer) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released.push_back(static_cast<TaggedBuffer*>(buffer)->tag);
        delete buffer;
    }
    std::vector<uint32_t> released() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_released;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<uint32_t> m_released;
};

// A work message whose buffer (from pool) and param1 both carry tag.
inline RDP::Utils::CRdpEventMsg Work(RecordingPool& pool, uint32_t tag,
                                     uint32_t id = RDP::Utils::EventMsgId::MsgChannelData) {
    return RDP::Utils::CRdpEventMsg(pool.GetBuffer(tag), tag, id, 0);
}

class RecordingHandler : public RDP::Utils::IEventLoopHandler {
public:
    bool OnEvent(RDP::Utils::CRdpEventMsg& msg) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_entered.push_back(msg.param1);
        m_threads.push_back(std::this_thread::get_id());
        m_cv.notify_all();
        m_cv.wait(lock, [&] { return m_open; });
        m_handled.push_back(msg.param1);
        return msg.param1 != m_failOn;
    }
    void OnEventDiscarded(RDP::Utils::CRdpEventMsg& msg) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_discarded.push_back(msg.param1);
    }

    // While closed, OnEvent holds the loop after recording that it was entered.
    void Close() { SetOpen(false); }
    void Open() { SetOpen(true); }
    void FailOn(uint32_t tag) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_failOn = tag;
    }

    std::vector<uint32_t> entered() const { return Copy(m_entered); }
    std::vector<uint32_t> handled() const { return Copy(m_handled); }
    std::vector<uint32_t> discarded() const { return Copy(m_discarded); }
    std::vector<std::thread::id> threads() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads;
    }

private:
    void SetOpen(bool open) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = open;
        m_cv.notify_all();
    }
    std::vector<uint32_t> Copy(const std::vector<uint32_t>& v) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return v;
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = true;
    uint32_t m_failOn = 0xFFFFFFFFu;
    std::vector<uint32_t> m_entered, m_handled, m_discarded;
    std::vector<std::thread::id> m_threads;
};

}  // namespace qeltest
