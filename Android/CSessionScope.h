#pragma once
// The session natives' hold on the connection and the platform objects. cleanUp and initLibrary
// delete the connection and reset the platform objects while other Java threads may be inside a
// native, so every native that reaches either holds a CSessionScope for its whole call, and
// cleanUp and initLibrary let no native in and wait until none is inside before they change
// anything. A native refused that way answers false or 0.
//
// A native blocked for long must not hold cleanUp for ever: cleanUp first closes the connection's
// transport, which ends a send stalled on it, and gives up (refusing, nothing changed) when a native
// is still inside after kDrainLimit. connect holds no scope: it runs for the whole session, and
// cleanUp and initLibrary are refused while it runs.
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
    // run one at a time and never beside connect: the scope's connection is null once connect runs.
    enum Kind { kSession, kSetUp };
    static constexpr std::chrono::milliseconds kDrainLimit{3000};

    explicit CSessionScope(Kind kind = kSession);
    ~CSessionScope();
    CSessionScope(const CSessionScope&) = delete;
    CSessionScope& operator=(const CSessionScope&) = delete;

    // False while cleanUp or initLibrary runs: the platform objects must not be touched then.
    bool entered() const { return m_entered; }
    // The connection; null without one, when the scope was refused, or (kSetUp) while connect runs.
    RDP::CRdpConnecter* connecter() const { return m_connecter; }
    // Its advanced settings; null without the connection.
    RDP::CRdpAdvancedSettings* advanced() const;

    // cleanUp and initLibrary: with no native inside and none let in, runs reset(env), which may
    // delete and create the connection. False (logged as what, nothing run) while connect runs or
    // when a native is still inside after kDrainLimit.
    static bool ReplaceConnection(const char* what, void (*reset)(JNIEnv*), JNIEnv* env);
    // connect: the connection, now marked running; null when there is none or a connect runs.
    static RDP::CRdpConnecter* BeginConnect();
    static void EndConnect();

private:
    bool m_entered = false;
    bool m_setUp = false;
    RDP::CRdpConnecter* m_connecter = nullptr;
};
