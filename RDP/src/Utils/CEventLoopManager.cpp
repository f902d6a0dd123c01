#include "Utils/CEventLoopManager.h"

#include "Utils/CEventLoop.h"

#include <new>

namespace RDP {
namespace Utils {

CEventLoopManager::CEventLoopManager() = default;

CEventLoopManager::~CEventLoopManager() { ClearAll(); }

CEventLoop* CEventLoopManager::CreateEventLoop(unsigned queueLimit, const char* name, IEventLoopHandler& handler) {
    std::unique_ptr<CEventLoop> loop(new (std::nothrow) CEventLoop(queueLimit, name));
    if (!loop) return nullptr;
    loop->SetHandler(&handler);
    m_loops.push_back(std::move(loop));
    return m_loops.back().get();
}

void CEventLoopManager::StartAll() {
    for (auto& loop : m_loops) loop->Start();
}

void CEventLoopManager::PauseAll() {
    for (auto& loop : m_loops) loop->Pause();
}

void CEventLoopManager::ResumeAll() {
    for (auto& loop : m_loops) loop->Resume();
}

void CEventLoopManager::WaitUntilAllEventsProcessed() {
    for (auto& loop : m_loops) loop->WaitUntilAllEventsProcessed();
}

void CEventLoopManager::ClearAll() {
    for (auto& loop : m_loops) loop->ExitLoop();
    for (auto& loop : m_loops) {
        loop->Join();
        loop.reset();
    }
    m_loops.clear();
}

}  // namespace Utils
}  // namespace RDP
