/*
 * Ties a handler to at most one loop through an atomic pointer and routes pushed messages to that
 * loop or straight to OnEvent.
 */
#include "Utils/IEventLoopHandler.h"

#include "Utils/CEventLoop.h"
#include "Utils/IPoolableRdpBuffer.h"

namespace RDP {
namespace Utils {

IEventLoopHandler::~IEventLoopHandler() {
    CEventLoop* loop = m_loop.load();
    if (loop && loop->getHandler() == this) loop->SetHandler(nullptr);
}

void IEventLoopHandler::OnUnregistered(CEventLoop* loop) {
    // A failed exchange writes the current loop into expected and leaves m_loop as it is.
    CEventLoop* expected = loop;
    m_loop.compare_exchange_strong(expected, nullptr);
}

int IEventLoopHandler::PushEvent(CRdpEventMsg& msg) {
    if (CEventLoop* loop = m_loop.load()) return loop->PushEvent(msg);
    const bool ok = OnEvent(msg);
    IPoolableRdpBuffer::Release(msg.buffer);
    msg.buffer = nullptr;
    return ok ? 1 : 0;
}

}  // namespace Utils
}  // namespace RDP
