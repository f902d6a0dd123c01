#include "Android/CSessionScope.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "Android/BindingLog.h"
#include "Android/CThreadLock.h"
#include "Android/JNIHelpers.h"
#include "PAL/CRdpAutoLock.h"
#include "PAL/CRdpConditionVar.h"
#include "PAL/CRdpMutex.h"
#include "Session/CRdpConnecter.h"
#include "Session/IRdpSocket.h"
#include "Session/Settings/CRdpSettings.h"

namespace {

using RDP::PAL::CRdpAutoLock;
using Clock = std::chrono::steady_clock;

// How long a thread waits for the session or set-up lock. A teardown holds the session lock for at
// most kDrainLimit of waiting and then its reset, so this outlasts one that gives up; a set-up native
// holds its lock only while it runs the application's getters.
constexpr auto kLockWaitLimit = 2 * CSessionScope::kDrainLimit;

// Serialises replacing the connection and starting connect; g_prdpConn changes only under it.
std::mutex g_sessionLock;
std::atomic<bool> g_connectRunning{false};
// Held by a set-up native for its whole call, and by connect while it marks itself running.
std::mutex g_setUpLock;

// The natives inside and whether new ones are let in.
RDP::PAL::CRdpMutex g_gateLock;
RDP::PAL::CRdpConditionVar g_drained(g_gateLock);
int g_inside QEL_GUARDED_BY(g_gateLock) = 0;
bool g_closed QEL_GUARDED_BY(g_gateLock) = false;

// This thread's natives in progress: a native that the Java code of another calls (an
// AndroidString getter, a callback) must not wait for what its caller holds or drains.
thread_local int t_scopes = 0;
thread_local bool t_setUp = false;
// This thread runs connect: its callbacks (attachNativeImpl, the credential prompt) are Java code too.
thread_local bool t_connecting = false;

const char kNested[] = "called from inside another native's Java call";

long long Milliseconds(Clock::duration d) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Locks lock unless deadline passes first. It polls: a timed wait on a mutex would follow the wall
// clock, and only a refusal path ever waits long.
bool LockBefore(std::mutex& lock, Clock::time_point deadline) {
    while (!lock.try_lock()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Waits until no native is inside, at most until deadline; true when none is.
bool Drain(Clock::time_point deadline) QEL_REQUIRES(g_gateLock) {
    while (g_inside > 0) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        g_drained.Wait(static_cast<unsigned>(left.count()));
    }
    return true;
}

void OpenGate() {
    CRdpAutoLock gate(g_gateLock);
    g_closed = false;
}

// A thread that holds the drawing lock and waits here (for the session, the set-up lock, the natives
// in flight) may wait for a teardown that waits for the drawing lock: that one gives way at once.
class GivingWay {
public:
    GivingWay() : m_holder(g_DrawingLock.HeldByCaller()) {
        if (m_holder) g_DrawingLock.GiveWayToHolder(true);
    }
    ~GivingWay() {
        if (m_holder) g_DrawingLock.GiveWayToHolder(false);
    }
    GivingWay(const GivingWay&) = delete;
    GivingWay& operator=(const GivingWay&) = delete;

private:
    const bool m_holder;
};

}  // namespace

CSessionScope::CSessionScope(Kind kind, const char* name) : CSessionScope(kind, name, Clock::now() + kLockWaitLimit) {}

CSessionScope::CSessionScope(Kind kind, const char* name, Clock::time_point deadline) {
    const auto start = Clock::now();
    {
        CRdpAutoLock hold(g_gateLock);
        if (g_closed) {
            if (kind == kSetUp) BindingLogInfo("%s refused: cleanUp or initLibrary is running", name);
            return;
        }
        ++g_inside;
        m_entered = true;
        m_connecter = g_prdpConn;
    }
    ++t_scopes;
    if (kind != kSetUp) return;
    if (t_setUp) {
        // The set-up lock is this thread's own: waiting for it would never end.
        BindingLogInfo("%s refused: %s", name, kNested);
        m_connecter = nullptr;
        return;
    }
    bool setUpLocked;
    {
        GivingWay givingWay;
        setUpLocked = LockBefore(g_setUpLock, deadline);
    }
    if (!setUpLocked) {
        BindingLogInfo("%s refused: another set-up native did not return within %lld ms", name,
                       Milliseconds(deadline - start));
        m_connecter = nullptr;
        return;
    }
    m_setUp = t_setUp = true;
    if (g_connectRunning) {
        BindingLogInfo("%s refused: a session is running (connect)", name);
        m_connecter = nullptr;
    } else if (!m_connecter) {
        BindingLogInfo("%s refused: initLibrary was not called", name);
    }
}

CSessionScope::~CSessionScope() {
    if (m_setUp) {
        t_setUp = false;
        g_setUpLock.unlock();
    }
    if (!m_entered) return;
    --t_scopes;
    CRdpAutoLock hold(g_gateLock);
    if (--g_inside == 0) g_drained.SignalAll();
}

RDP::CRdpAdvancedSettings* CSessionScope::advanced() const {
    return m_connecter ? &m_connecter->getRdpSettings().getRdpAdvancedSettings() : nullptr;
}

bool CSessionScope::ReplaceConnection(const char* what, void (*reset)(JNIEnv*), JNIEnv* env) {
    // One deadline, from the call's start, for everything this waits for: a teardown queued behind
    // another answers as soon as one that is not.
    const auto deadline = Clock::now() + kDrainLimit;
    if (t_scopes > 0 || t_connecting) {
        // It would wait for its own caller to leave.
        BindingLogInfo("%s refused: %s", what, kNested);
        return false;
    }
    GivingWay givingWay;
    if (!LockBefore(g_sessionLock, deadline)) {
        BindingLogInfo("%s refused: another cleanUp, initLibrary or connect did not finish within %lld ms", what,
                       Milliseconds(kDrainLimit));
        return false;
    }
    std::lock_guard<std::mutex> session(g_sessionLock, std::adopt_lock);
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
    bool drained;
    {
        CRdpAutoLock gate(g_gateLock);
        drained = Drain(deadline);
    }
    if (!drained) {
        OpenGate();
        BindingLogInfo("%s refused: a native call did not return", what);
        return false;
    }
    {
        // The desktop Bitmap goes with the graphics object. A Java thread may hold the drawing lock
        // for as long as it likes (and may be waiting for this one): the same deadline, and the
        // caller's own hold is enough.
        CThreadLockHold drawing(g_DrawingLock, deadline, what);
        if (!drawing.held()) {
            OpenGate();
            BindingLogInfo("%s refused: another thread holds the drawing lock: %s", what, drawing.heldBy());
            return false;
        }
        reset(env);
    }
    OpenGate();
    return true;
}

RDP::CRdpConnecter* CSessionScope::BeginConnect() {
    const auto deadline = Clock::now() + kLockWaitLimit;
    if (t_scopes > 0 || t_connecting) {
        BindingLogInfo("connect refused: %s", kNested);
        return nullptr;
    }
    if (!LockBefore(g_sessionLock, deadline)) {
        BindingLogInfo("connect refused: cleanUp or initLibrary did not finish");
        return nullptr;
    }
    std::lock_guard<std::mutex> session(g_sessionLock, std::adopt_lock);
    if (!LockBefore(g_setUpLock, deadline)) {
        BindingLogInfo("connect refused: a set-up native did not return");
        return nullptr;
    }
    std::lock_guard<std::mutex> setUp(g_setUpLock, std::adopt_lock);
    RDP::CRdpConnecter* connecter = g_prdpConn;
    if (!connecter) {
        BindingLogInfo("connect refused: initLibrary was not called");
        return nullptr;
    }
    if (g_connectRunning.exchange(true)) {
        BindingLogInfo("connect refused: a session is running");
        return nullptr;
    }
    t_connecting = true;
    return connecter;
}

void CSessionScope::EndConnect() {
    t_connecting = false;
    g_connectRunning = false;
}

bool CSessionScope::OnSessionThread() { return t_connecting || AttachedByLibrary(); }
