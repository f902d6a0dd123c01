#pragma once
// The event loops of one connection, created, started, paused, drained and ended together. It owns
// the loops (not their handlers).
//
// Threads: the connection's own thread only.
#include <functional>
#include <memory>
#include <vector>

namespace RDP {
namespace Utils {

class CEventLoop;
class IEventLoopHandler;

class CEventLoopManager {
public:
    CEventLoopManager();
    ~CEventLoopManager();  // ClearAll
    CEventLoopManager(const CEventLoopManager&) = delete;
    CEventLoopManager& operator=(const CEventLoopManager&) = delete;

    // Creates a loop (not started) with handler registered on it. Null when memory ran out; the
    // handler then stays without a loop and handles its messages inline.
    CEventLoop* CreateEventLoop(unsigned queueLimit, const char* name, IEventLoopHandler& handler);
    void StartAll();
    void PauseAll();
    void ResumeAll();
    // Drains the loops one after the other.
    void WaitUntilAllEventsProcessed();
    // Waits until every loop has done what was queued on it before the call (handled it, or dropped
    // it when it ended), at most ms in all, and only while keepWaiting() holds (asked every few
    // milliseconds while a loop is behind). True when they have; with nothing outstanding it takes no
    // lock and asks nothing. With `only`, that one loop of the list alone is waited for.
    bool WaitUntilQueuedDone(unsigned ms, const std::function<bool()>& keepWaiting, const CEventLoop* only = nullptr);
    // Asks every loop to exit first (so they wind down together), then joins and deletes them one by
    // one; their handlers are left without a loop.
    void ClearAll();

    size_t getCount() const { return m_loops.size(); }

private:
    std::vector<std::unique_ptr<CEventLoop>> m_loops;  // in creation order
};

}  // namespace Utils
}  // namespace RDP
