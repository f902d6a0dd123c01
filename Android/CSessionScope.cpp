#include "Android/CSessionScope.h"

#include <atomic>
#include <mutex>

#include "Android/BindingLog.h"
#include "Android/JNIHelpers.h"
#include "PAL/CRdpAutoLock.h"
#include "PAL/CRdpConditionVar.h"
#include "PAL/CRdpMutex.h"
#include "Session/CRdpConnecter.h"
#include "Session/IRdpSocket.h"
#include "Session/Settings/CRdpSettings.h"

namespace {

using RDP::PAL::CRdpAutoLock;

// Serialises replacing the connection and starting connect; g_prdpConn changes only under it.
RDP::PAL::CRdpMutex g_sessionLock;
std::atomic<bool> g_connectRunning{false};
// Held by a set-up native for its whole call, and by connect while it marks itself running.
std::mutex g_setUpLock;

// The natives inside and whether new ones are let in.
RDP::PAL::CRdpMutex g_gateLock;
RDP::PAL::CRdpConditionVar g_drained(g_gateLock);
int g_inside QEL_GUARDED_BY(g_gateLock) = 0;
bool g_closed QEL_GUARDED_BY(g_gateLock) = false;

// Waits until no native is inside, at most limit; true when none is.
bool Drain(std::chrono::milliseconds limit) QEL_REQUIRES(g_gateLock) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (g_inside > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        g_drained.Wait(static_cast<unsigned>(left.count()) + 1);
    }
    return true;
}

}  // namespace

CSessionScope::CSessionScope(Kind kind) {
    {
        CRdpAutoLock hold(g_gateLock);
        if (g_closed) return;
        ++g_inside;
        m_entered = true;
        m_connecter = g_prdpConn;
    }
    if (kind != kSetUp) return;
    g_setUpLock.lock();
    m_setUp = true;
    if (g_connectRunning) m_connecter = nullptr;
}

CSessionScope::~CSessionScope() {
    if (m_setUp) g_setUpLock.unlock();
    if (!m_entered) return;
    CRdpAutoLock hold(g_gateLock);
    if (--g_inside == 0) g_drained.SignalAll();
}

RDP::CRdpAdvancedSettings* CSessionScope::advanced() const {
    return m_connecter ? &m_connecter->getRdpSettings().getRdpAdvancedSettings() : nullptr;
}

bool CSessionScope::ReplaceConnection(const char* what, void (*reset)(JNIEnv*), JNIEnv* env) {
    CRdpAutoLock session(g_sessionLock);
    if (g_connectRunning) {
        BindingLogInfo("%s refused: a session is running", what);
        return false;
    }
    {
        CRdpAutoLock gate(g_gateLock);
        g_closed = true;
    }
    // A native stalled on the transport returns once it is closed; the session is over (or never
    // began), so nothing else sends on it.
    if (RDP::CRdpConnecter* connecter = g_prdpConn) {
        RDP::IRdpSocket* socket = connecter->getSocket();
        if (socket && socket->IsConnected()) socket->CloseSocket();
    }
    {
        CRdpAutoLock gate(g_gateLock);
        if (!Drain(kDrainLimit)) {
            g_closed = false;
            BindingLogInfo("%s refused: a native call did not return", what);
            return false;
        }
    }
    reset(env);
    CRdpAutoLock gate(g_gateLock);
    g_closed = false;
    return true;
}

RDP::CRdpConnecter* CSessionScope::BeginConnect() {
    CRdpAutoLock session(g_sessionLock);
    std::lock_guard<std::mutex> setUp(g_setUpLock);
    RDP::CRdpConnecter* connecter = g_prdpConn;
    if (!connecter || g_connectRunning.exchange(true)) return nullptr;
    return connecter;
}

void CSessionScope::EndConnect() { g_connectRunning = false; }
