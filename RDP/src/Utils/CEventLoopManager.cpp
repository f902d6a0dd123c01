#include "Utils/CEventLoopManager.h"

#include "Utils/CEventLoop.h"

#include "PAL/RdpTime.h"

#include <new>

namespace RDP {
namespace Utils {

namespace {
// How often a wait for the loops asks whether it is still wanted.
const unsigned kSliceMs = 10;
}  // namespace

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

bool CEventLoopManager::WaitUntilQueuedDone(unsigned ms, const std::function<bool()>& keepWaiting,
                                            const CEventLoop* only) {
    const auto counted = [only](const std::unique_ptr<CEventLoop>& loop) { return !only || loop.get() == only; };
    bool behind = false;
    for (auto& loop : m_loops) behind = behind || (counted(loop) && !loop->isDone(loop->getQueuedCount()));
    if (!behind) return true;
    // What each loop holds now, before any of them is waited for.
    std::vector<uint32_t> marks;
    marks.reserve(m_loops.size());
    for (auto& loop : m_loops) marks.push_back(loop->getQueuedCount());
    const uint64_t deadline = GetTimeInMilliseconds() + ms;
    bool done = true;
    for (size_t i = 0; i < m_loops.size(); ++i) {
        if (!counted(m_loops[i])) continue;
        int result;
        while ((result = m_loops[i]->WaitUntilDone(marks[i], kSliceMs)) == 0) {
            if (!keepWaiting() || GetTimeInMilliseconds() >= deadline) return false;
        }
        // Asked on a loop's own thread: what that loop holds cannot be waited for there.
        if (result < 0) done = false;
    }
    return done;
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
