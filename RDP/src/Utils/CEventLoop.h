#pragma once
// A named worker thread that hands queued messages one by one, in order, to its handler and releases
// each message's buffer afterwards. The queue is bounded: a producer blocks while it is full or the
// loop is paused (the loop keeps draining meanwhile). ExitLoop lets queued work finish, then ends the
// thread; pushes after it are discarded. A loop is never restarted.
//
// Threads: PushEvent, Pause, Resume, ExitLoop and WaitUntilAllEventsProcessed from any thread;
// Start, SetHandler and destruction from the owner's thread; Run on the loop's own thread.
#include "PAL/CRdpConditionVar.h"
#include "PAL/CRdpMutex.h"
#include "PAL/CRdpThread.h"
#include "Utils/CRdpEventMsg.h"
#include "Utils/RdpCopyQueue.h"

#include <atomic>
#include <cstdint>

namespace RDP {
namespace Utils {

class IEventLoopHandler;

class CEventLoop : public PAL::CRdpThread {
public:
    CEventLoop(unsigned queueLimit, const char* name);  // a limit of 0 counts as 1
    // Ends and joins a thread that is still started, discards what is queued, and unregisters the
    // handler (its loop pointer becomes null, so later pushes are handled inline).
    ~CEventLoop() override;

    // Marks the loop running before its thread exists, so pushes made right after Start are queued
    // rather than lost. 0 when already started, when the loop has ended, or when no thread could be
    // created (anything queued meanwhile is discarded then).
    int Start() override;
    // Unregisters the previous handler and registers the new one (null: none). Meant for a loop
    // that is not running.
    void SetHandler(IEventLoopHandler* handler);
    IEventLoopHandler* getHandler() const;

    // 1 when queued; 0 when discarded (not running, exiting or out of memory), in which case the
    // handler was told (OnEventDiscarded, work ids only) and the buffer released. The message's buffer
    // is no longer the caller's either way: msg.buffer is cleared.
    int PushEvent(CRdpEventMsg& msg);
    void Pause();
    void Resume();
    // Waits until the queue is empty and no message is inside OnEvent. 1 when drained; 0 when the
    // loop is not running or when called from the loop's own thread (it would wait for itself).
    int WaitUntilAllEventsProcessed();
    // Messages queued so far, and those handled or discarded after being queued: a caller that notes
    // the first can wait for the second to reach it, whatever is queued after. Both wrap around (32
    // bits: the target's atomics), so they are compared by their difference. Any thread.
    uint32_t getQueuedCount() const { return m_queuedCount.load(); }
    uint32_t getDoneCount() const { return m_doneCount.load(); }
    // Whether `count` noted from getQueuedCount is done.
    bool isDone(uint32_t count) const { return static_cast<int32_t>(m_doneCount.load() - count) >= 0; }
    // Waits at most ms until `count` messages are done. 1 when they are, or when the loop is not
    // running (nothing queued will be handled any more); 0 on time-out; -1 on the loop's own thread,
    // which would wait for itself.
    int WaitUntilDone(uint32_t count, unsigned ms);
    // Lets queued work finish, then ends the loop; later pushes are discarded. Does not wait. A second
    // call, or a call on a loop that is not running, does nothing.
    void ExitLoop();

    bool isRunning() const { return m_running.load(); }
    unsigned getQueueLimit() const { return m_queueLimit; }

protected:
    int Run() override;

private:
    // Both with m_mutex held.
    void DiscardEvent_unlocked(CRdpEventMsg& msg) QEL_REQUIRES(m_mutex);
    void DiscardAllEvents_unlocked() QEL_REQUIRES(m_mutex);

    RdpCopyQueue<CRdpEventMsg> m_queue QEL_GUARDED_BY(m_mutex);
    IEventLoopHandler* m_handler QEL_GUARDED_BY(m_mutex) = nullptr;  // borrowed
    mutable PAL::CRdpMutex m_mutex;
    PAL::CRdpConditionVar m_notEmpty;  // a message was queued, or an exit requested
    PAL::CRdpConditionVar m_space;     // the loop took a message, or ended
    PAL::CRdpConditionVar m_resumed;   // the loop was resumed, or is ending
    PAL::CRdpConditionVar m_drained;   // queue empty and nothing in OnEvent, or the loop ended
    PAL::CRdpConditionVar m_progress;  // a queued message was handled or discarded, or the loop ended
    const unsigned m_queueLimit;
    bool m_paused QEL_GUARDED_BY(m_mutex) = false;
    bool m_exiting QEL_GUARDED_BY(m_mutex) = false;  // never cleared
    bool m_busy QEL_GUARDED_BY(m_mutex) = false;     // a message is being handled
    std::atomic<bool> m_running{false};  // from Start until Run leaves; written under m_mutex
    // Written under m_mutex, read without it: a waiter with nothing outstanding takes no lock.
    std::atomic<uint32_t> m_queuedCount{0};
    std::atomic<uint32_t> m_doneCount{0};
};

}  // namespace Utils
}  // namespace RDP
