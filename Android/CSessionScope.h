#pragma once
// The session natives' hold on the connection and the platform objects. cleanUp and initLibrary
// delete the connection and reset the platform objects while other Java threads may be inside a
// native, so every native that reaches either holds a CSessionScope for its whole call, and
// cleanUp and initLibrary let no native in and wait until none is inside before they change
// anything. A native refused that way answers false or 0.
//
// A native blocked for long must not hold cleanUp for ever: cleanUp first closes the connection's
// transport, which ends a send stalled on it, and gives up (refusing, nothing changed) when another
// teardown has not finished, a native is still inside, or another thread still holds the drawing lock
// (the desktop Bitmap goes with the graphics object), kDrainLimit after it began. connect holds no
// scope: it runs for the whole session, and cleanUp and initLibrary are refused while it runs.
//
// The Java code a native calls (an AndroidString getter, a callback, connect's callbacks such as
// attachNativeImpl) may call natives itself: cleanUp, initLibrary or connect called from it, or a
// set-up native called from a set-up native's, would wait for what its own caller holds, so it is
// refused at once.
//
// Threads: any Java thread.
#include <jni.h>

#include <chrono>

namespace RDP {
class CRdpConnecter;
class CRdpAdvancedSettings;
}  // namespace RDP

class CSessionScope {
public:
    // kSetUp: the platform-object and settings natives, which write the connection's settings. They
    // run one at a time and never beside connect: the scope's connection is null once connect runs,
    // for a set-up native nested in another, and when another does not return in time; each such
    // refusal is logged with the native's name and why.
    enum Kind { kSession, kSetUp };
    static constexpr std::chrono::milliseconds kDrainLimit{3000};

    // name: the native's, for the log line of a kSetUp scope's refusal (every one is logged).
    explicit CSessionScope(Kind kind = kSession, const char* name = "");
    // A set-up native that waits for nothing past deadline (the set-up lock included).
    CSessionScope(Kind kind, const char* name, std::chrono::steady_clock::time_point deadline);
    ~CSessionScope();
    CSessionScope(const CSessionScope&) = delete;
    CSessionScope& operator=(const CSessionScope&) = delete;

    // False while cleanUp or initLibrary runs: the platform objects must not be touched then.
    bool entered() const { return m_entered; }
    // The connection; null without one, when the scope was refused, or (kSetUp) while connect runs.
    RDP::CRdpConnecter* connecter() const { return m_connecter; }
    // Its advanced settings; null without the connection.
    RDP::CRdpAdvancedSettings* advanced() const;

    // cleanUp and initLibrary: with no native inside, none let in and the drawing lock held (by this
    // call or already by its caller), runs reset(env), which may delete and create the connection.
    // False (logged as what, with the reason; nothing run) while connect runs, when called from inside
    // a native, or when a native is still inside or the drawing lock still taken after kDrainLimit.
    static bool ReplaceConnection(const char* what, void (*reset)(JNIEnv*), JNIEnv* env);
    // connect: the connection, now marked running; null when there is none, a connect runs, it is
    // called from inside a native, or a teardown or set-up native does not finish in time.
    static RDP::CRdpConnecter* BeginConnect();
    static void EndConnect();
    // Whether the calling thread is one of the session's own: connect's, while it runs (its
    // callbacks, such as resizeSurface), or one of the engine's (Flush). Their waits for the drawing
    // lock end with the session, which would otherwise wait for them.
    static bool OnSessionThread();

private:
    bool m_entered = false;
    bool m_setUp = false;
    RDP::CRdpConnecter* m_connecter = nullptr;
};
