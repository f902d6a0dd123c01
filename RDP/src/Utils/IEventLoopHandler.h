#pragma once
// The consumer of an event loop's messages. A handler registered with a loop gets its messages on the
// loop's thread; one without a loop handles a pushed message at once on the producer's thread.
//
// Threads: OnEvent on the loop's thread (or inline on the producer's); OnEventDiscarded on whichever
// thread discards, with the loop's mutex held; registration on the connection's own thread while the
// loop is not running.
#include "Utils/CRdpEventMsg.h"

#include <atomic>

namespace RDP {
namespace Utils {

class CEventLoop;

class IEventLoopHandler {
public:
    IEventLoopHandler() = default;
    // Leaves a loop that still points at this handler without one.
    virtual ~IEventLoopHandler();
    IEventLoopHandler(const IEventLoopHandler&) = delete;
    IEventLoopHandler& operator=(const IEventLoopHandler&) = delete;

    // Handles one message. False means the consumer failed (and reported it): its loop ends.
    virtual bool OnEvent(CRdpEventMsg& msg) = 0;
    // A work message that will never reach OnEvent; its buffer is released right after. Called with
    // the loop's mutex held: it must not push to the same loop.
    virtual void OnEventDiscarded(CRdpEventMsg& msg) {}
    virtual void OnRegistered(CEventLoop* loop) { m_loop.store(loop); }
    // Forgets the loop only when it is the one this handler is registered with now, so an old loop
    // going away does not undo a newer registration.
    virtual void OnUnregistered(CEventLoop* loop);

    // Queues msg on the handler's loop (1 queued, 0 discarded; the loop released the buffer). Without
    // a loop, runs OnEvent at once on the caller's thread, releases the buffer and returns OnEvent's
    // result. Either way the message's buffer is no longer the caller's: msg.buffer is cleared.
    virtual int PushEvent(CRdpEventMsg& msg);

    CEventLoop* getEventLoop() const { return m_loop.load(); }

private:
    std::atomic<CEventLoop*> m_loop{nullptr};
};

}  // namespace Utils
}  // namespace RDP
