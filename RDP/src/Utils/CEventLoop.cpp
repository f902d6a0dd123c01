#include "Utils/CEventLoop.h"

#include "PAL/CRdpAutoLock.h"
#include "PAL/RdpTime.h"
#include "PAL/RdpTrace.h"
#include "Utils/IEventLoopHandler.h"
#include "Utils/IPoolableRdpBuffer.h"
#include "Utils/StreamPosition.h"

namespace RDP {
namespace Utils {

namespace {
// The loop whose Run executes on this thread, so a loop can tell when it is asked to wait for itself.
thread_local const CEventLoop* t_currentLoop = nullptr;
}  // namespace

CEventLoop::CEventLoop(unsigned queueLimit, const char* name)
    : PAL::CRdpThread(name),
      m_notEmpty(m_mutex),
      m_space(m_mutex),
      m_resumed(m_mutex),
      m_drained(m_mutex),
      m_progress(m_mutex),
      m_queueLimit(queueLimit ? queueLimit : 1) {
    // Reserving the whole bound now keeps pushes from allocating; a failure here only means the
    // queue grows on demand later.
    m_queue.Reserve(m_queueLimit);
}

CEventLoop::~CEventLoop() {
    if (isStarted()) {
        ExitLoop();
        Join();
    }
    IEventLoopHandler* handler;
    {
        PAL::CRdpAutoLock lock(m_mutex);
        DiscardAllEvents_unlocked();
        handler = m_handler;
        m_handler = nullptr;
    }
    if (handler) handler->OnUnregistered(this);
}

int CEventLoop::Start() {
    {
        PAL::CRdpAutoLock lock(m_mutex);
        if (m_running.load() || m_exiting) return 0;
        m_running.store(true);
    }
    if (PAL::CRdpThread::Start()) return 1;
    PAL::CRdpAutoLock lock(m_mutex);
    m_running.store(false);
    DiscardAllEvents_unlocked();
    m_space.SignalAll();
    m_resumed.SignalAll();
    m_drained.SignalAll();
    m_progress.SignalAll();
    return 0;
}

void CEventLoop::SetHandler(IEventLoopHandler* handler) {
    IEventLoopHandler* previous;
    {
        PAL::CRdpAutoLock lock(m_mutex);
        previous = m_handler;
        m_handler = handler;
    }
    if (previous) previous->OnUnregistered(this);
    if (handler) handler->OnRegistered(this);
}

IEventLoopHandler* CEventLoop::getHandler() const {
    PAL::CRdpAutoLock lock(m_mutex);
    return m_handler;
}

int CEventLoop::PushEvent(CRdpEventMsg& msg) {
    // The loop's own thread never waits for room or a resume: only it could make either happen.
    const bool fromLoopThread = t_currentLoop == this;
    bool yield;
    {
        PAL::CRdpAutoLock lock(m_mutex);
        RdpTrace::print(8, "Event Loop %s: want to push event (msg.id = %u)", getNameUtf8(), msg.id);
        // Both the bound and the pause are checked after every wake-up, so a pause that ends never
        // lets a producer past a queue that filled up meanwhile.
        while (!fromLoopThread && m_running.load() && !m_exiting) {
            if (m_queue.size() >= m_queueLimit) {
                RdpTrace::print(8, "Event Loop %s: reached queue size, waiting for a message to be processed",
                                getNameUtf8());
                m_space.Wait(PAL::CRdpConditionVar::kInfinite);
            } else if (m_paused) {
                RdpTrace::print(8, "Event Loop %s: loop is paused, waiting for the loop to resume", getNameUtf8());
                m_resumed.Wait(PAL::CRdpConditionVar::kInfinite);
            } else {
                break;
            }
        }
        msg.position = CurrentStreamPosition();
        if (!m_running.load() || m_exiting || !m_queue.Push(msg)) {
            DiscardEvent_unlocked(msg);
            return 0;
        }
        RdpTrace::print(6, "Event Loop %s: pushing event (msg.id = %u)", getNameUtf8(), msg.id);
        msg.buffer = nullptr;
        m_queuedCount.store(m_queuedCount.load() + 1);
        m_notEmpty.Signal();
        const size_t size = m_queue.size();
        yield = size > m_queueLimit || m_queueLimit - size < m_queueLimit / 2;
    }
    // Past half full: let the consumer catch up before the queue fills.
    if (yield) PAL::CRdpThread::YieldTimeSlice();
    return 1;
}

void CEventLoop::Pause() {
    PAL::CRdpAutoLock lock(m_mutex);
    RdpTrace::print(2, "Event Loop %s: Pausing", getNameUtf8());
    m_paused = true;
}

void CEventLoop::Resume() {
    PAL::CRdpAutoLock lock(m_mutex);
    RdpTrace::print(2, "Event Loop %s: Resuming", getNameUtf8());
    m_paused = false;
    m_resumed.SignalAll();
}

int CEventLoop::WaitUntilAllEventsProcessed() {
    // Not a bug: work a loop runs may reach code that drains every loop, its own included.
    if (t_currentLoop == this) {
        RdpTrace::print(3, "Event loop %s asked to wait for itself\n", getNameUtf8());
        return 0;
    }
    PAL::CRdpAutoLock lock(m_mutex);
    if (!m_running.load()) {
        RdpTrace::print(2, "Event Loop %s: not running, FlushEvents() ignored", getNameUtf8());
        return 0;
    }
    while ((!m_queue.empty() || m_busy) && m_running.load()) {
        RdpTrace::print(8, "Event Loop %s: waiting for the queue to become empty", getNameUtf8());
        m_drained.Wait(PAL::CRdpConditionVar::kInfinite);
    }
    RdpTrace::print(2, "Event Loop %s: all events Flushed", getNameUtf8());
    return 1;
}

int CEventLoop::WaitUntilDone(uint32_t count, unsigned ms) {
    if (isDone(count) || !m_running.load()) return 1;
    if (t_currentLoop == this) return -1;
    const uint64_t deadline = GetTimeInMilliseconds() + ms;
    PAL::CRdpAutoLock lock(m_mutex);
    while (!isDone(count) && m_running.load()) {
        const uint64_t now = GetTimeInMilliseconds();
        if (now >= deadline) return 0;
        m_progress.Wait(static_cast<unsigned>(deadline - now));
    }
    return 1;
}

void CEventLoop::ExitLoop() {
    PAL::CRdpAutoLock lock(m_mutex);
    if (!m_running.load() || m_exiting) return;
    RdpTrace::print(8, "Event Loop %s: entering exiting mode", getNameUtf8());
    // The flag stands for an exit message behind everything queued: Run ends once it finds the queue
    // empty. Producers blocked on a full or paused queue give up now.
    m_exiting = true;
    m_notEmpty.SignalAll();
    m_space.SignalAll();
    m_resumed.SignalAll();
}

void CEventLoop::DiscardEvent_unlocked(CRdpEventMsg& msg) {
    if (msg.isWork() && m_handler) m_handler->OnEventDiscarded(msg);
    // Loop-internal messages carry no buffer; should one have, it is released all the same.
    IPoolableRdpBuffer::Release(msg.buffer);
    msg.buffer = nullptr;
}

void CEventLoop::DiscardAllEvents_unlocked() {
    CRdpEventMsg msg;
    while (m_queue.Pop(msg)) {
        DiscardEvent_unlocked(msg);
        m_doneCount.store(m_doneCount.load() + 1);
    }
    m_progress.SignalAll();
}

int CEventLoop::Run() {
    t_currentLoop = this;
    PAL::CRdpAutoLock lock(m_mutex);
    for (;;) {
        m_space.SignalAll();
        bool leave = false;
        while (m_queue.empty()) {
            if (m_exiting) {
                leave = true;
                break;
            }
            RdpTrace::print(8, "Event Loop %s: queue is empty, sleeping", getNameUtf8());
            m_drained.SignalAll();
            m_notEmpty.Wait(PAL::CRdpConditionVar::kInfinite);
        }
        if (leave) break;

        CRdpEventMsg msg;
        m_queue.Pop(msg);
        if (msg.id == EventMsgId::MsgExitLoop) {
            IPoolableRdpBuffer::Release(msg.buffer);
            m_doneCount.store(m_doneCount.load() + 1);
            break;
        }
        IEventLoopHandler* handler = m_handler;
        m_busy = true;
        bool ok = true;
        {
            // Senders and Pause must not wait for a handler.
            PAL::CRdpAutoUnlock unlocked(m_mutex);
            RdpTrace::print(6, "Event Loop %s: got a message (msg.id = %u)", getNameUtf8(), msg.id);
            // What the handler finds wrong is ordered by the PDU the message came from.
            SetCurrentStreamPosition(msg.position);
            if (handler) ok = handler->OnEvent(msg);
            SetCurrentStreamPosition(0);
            IPoolableRdpBuffer::Release(msg.buffer);
        }
        m_busy = false;
        m_doneCount.store(m_doneCount.load() + 1);
        m_progress.SignalAll();
        if (!ok) break;
    }
    // Leaving, with the mutex held: nothing queued now will ever be handled.
    m_exiting = true;
    m_busy = false;
    m_resumed.SignalAll();
    m_space.SignalAll();
    DiscardAllEvents_unlocked();
    m_running.store(false);
    m_drained.SignalAll();
    m_progress.SignalAll();
    t_currentLoop = nullptr;
    return 0;
}

}  // namespace Utils
}  // namespace RDP
