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
    const unsigned m_queueLimit;
    bool m_paused QEL_GUARDED_BY(m_mutex) = false;
    bool m_exiting QEL_GUARDED_BY(m_mutex) = false;  // never cleared
    bool m_busy QEL_GUARDED_BY(m_mutex) = false;     // a message is being handled
    std::atomic<bool> m_running{false};  // from Start until Run leaves; written under m_mutex
};

}  // namespace Utils
}  // namespace RDP
