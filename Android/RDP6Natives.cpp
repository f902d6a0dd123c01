// The natives of com.qel.client.nativewrappers.RDP6, exported under their JNI names. The Java side
// may declare them static or instance methods: the second argument is never read.
//
// Threads: set-up, settings and connect on Java threads, one session at a time; connect runs the
// whole session on its caller's thread while other Java threads send input, read the status words
// and take the drawing lock. cleanUp and initLibrary are refused while connect runs (they would
// delete the live connection) and wait for the other natives in flight and the drawing lock, both
// within a deadline (CSessionScope); every native that needs the connection answers false or 0
// without one (setDesktopImage -1).
#include <jni.h>

#include <chrono>

#include "Android/AndroidPlatformApi.h"
#include "Android/AndroidString.h"
#include "Android/BindingLog.h"
#include "Android/CAndroidHelpers.h"
#include "Android/CRdpAndroidGraphics.h"
#include "Android/CRdpEventHandler.h"
#include "Android/CRdpSocket.h"
#include "Android/CSessionScope.h"
#include "Android/CThreadLock.h"
#include "Android/JNIHelpers.h"
#include "Android/JavaCalls.h"
#include "Android/RDP6ChannelNatives.h"
#include "Android/RDP6Settings.h"
#include "Session/CRdpConnecter.h"
#include "Session/Settings/CRdpSettings.h"
#include "Session/RdpInputEvents.h"
#include "Utils/ErrorInfo.h"

namespace {

using RDP::RdpString;

void CleanUpSession(JNIEnv* env) {
    delete g_prdpConn;
    g_prdpConn = nullptr;
    g_rdpSock.CleanUp();
    g_rdpGraphX.CleanUp();
    CleanUpSeamlessManager(env);
    CleanUpSound();
    CleanUpClipboard();
    CleanUpDeviceManager();
    g_rdpEventHandler.CleanUp();
}

void NewSession(JNIEnv* env) {
    CleanUpSession(env);
    // The transport is the connection's from its start, never set later: the teardowns and forced
    // closes that read it need no lock of setRdpSocket's.
    g_prdpConn = new RDP::CRdpConnecter(g_rdpSock);
}

}  // namespace

RDP::RdpString FromJava(JNIEnv* env, jobject text) {
    AndroidString storage(env, text);
    RDP::RdpString out;
    out.setFromPlatformString(&storage);
    return out;
}

// ---- set-up ----

RDP6(jint, setEnvironment)(JNIEnv* env, jobject) { return SetEnv(env); }

RDP6(jboolean, initLibrary)(JNIEnv* env, jobject) {
    return CSessionScope::ReplaceConnection("initLibrary", NewSession, env) ? JNI_TRUE : JNI_FALSE;
}

RDP6(jboolean, cleanUp)(JNIEnv* env, jobject) {
    return CSessionScope::ReplaceConnection("cleanUp", CleanUpSession, env) ? JNI_TRUE : JNI_FALSE;
}

// ---- platform objects ----

RDP6(jboolean, setRdpSocket)(JNIEnv* env, jobject, jobject socket) {
    CSessionScope session(CSessionScope::kSetUp, "setRdpSocket");
    RDP::CRdpConnecter* connecter = session.connecter();
    if (!connecter) return JNI_FALSE;
    // Without a peer the transport has nothing to attach: connect then says setRdpSocket is missing.
    return g_rdpSock.SetInstance(env, socket) ? JNI_TRUE : JNI_FALSE;
}

RDP6(jboolean, setUserGraphics)(JNIEnv* env, jobject, jobject graphics) {
    // It drops the desktop Bitmap, which the drawing lock guards; a Java thread may hold that for as
    // long as it likes, so this waits as long as a teardown would, from its start.
    const auto deadline = std::chrono::steady_clock::now() + CSessionScope::kDrainLimit;
    CSessionScope session(CSessionScope::kSetUp, "setUserGraphics", deadline);
    RDP::CRdpConnecter* connecter = session.connecter();
    if (!connecter) return JNI_FALSE;
    CThreadLockHold drawing(g_DrawingLock, deadline, "setUserGraphics");
    if (!drawing.held()) {
        BindingLogInfo("setUserGraphics refused: another thread holds the drawing lock: %s", drawing.heldBy());
        return JNI_FALSE;
    }
    const bool ok = g_rdpGraphX.SetInstance(env, graphics);
    connecter->setUserGraphics(ok ? &g_rdpGraphX : nullptr);
    return ok ? JNI_TRUE : JNI_FALSE;
}

RDP6(jint, setDesktopImage)(JNIEnv* env, jobject, jobject bitmap) {
    CSessionScope session;
    if (!session.entered()) {
        // Nothing taken, as for a Bitmap this surface cannot draw: never 0.
        BindingLogInfo("setDesktopImage refused: cleanUp or initLibrary is running");
        return -1;
    }
    return g_rdpGraphX.SetDesktopImage(env, bitmap);
}

RDP6(jboolean, setRdpEventHandler)(JNIEnv*, jobject, jobject handler) {
    CSessionScope session(CSessionScope::kSetUp, "setRdpEventHandler");
    RDP::CRdpAdvancedSettings* advanced = session.advanced();
    if (!advanced) return JNI_FALSE;
    const bool ok = g_rdpEventHandler.SetInstance(handler);
    advanced->setEventHandler(ok ? &g_rdpEventHandler : nullptr);
    return ok ? JNI_TRUE : JNI_FALSE;
}

RDP6(jboolean, setPlatformHelper)(JNIEnv* env, jobject, jobject helper) {
    return GetAndroidHelper()->SetInstance(env, helper) ? JNI_TRUE : JNI_FALSE;
}

// ---- settings ----

RDP6(jboolean, setRdpServerSettings)(JNIEnv* env, jobject, jobject password, jobject server, jobject user,
                                     jobject domain, jobject hostname, jint port, jint colorDepth, jint width,
                                     jint height, jboolean nla, jboolean splitUpn, jint connectionMode) {
    CSessionScope session(CSessionScope::kSetUp, "setRdpServerSettings");
    RDP::CRdpConnecter* connecter = session.connecter();
    if (!connecter) return JNI_FALSE;
    RDP::CRdpSettings& settings = connecter->getRdpSettings();
    settings.getRdpSecuredSettings().requestedProtocols = RequestedProtocols(nla != JNI_FALSE);
    settings.getRdpSecuredSettings().password.setPassword(FromJava(env, password));
    settings.setUser(FromJava(env, user));
    settings.setDomain(FromJava(env, domain));
    settings.setServer(FromJava(env, server));
    settings.setRdpPort(port);
    settings.setHostname(FromJava(env, hostname));
    settings.setUPNSplit(splitUpn ? 1 : 0);
    settings.setConnectionMode(static_cast<unsigned>(connectionMode));
    RDP::CRdpAdvancedSettings& advanced = settings.getRdpAdvancedSettings();
    advanced.setColorDepth(static_cast<short>(colorDepth));
    advanced.setDesktopWidth(static_cast<unsigned short>(static_cast<short>(width)));
    advanced.setDesktopHeight(static_cast<unsigned short>(static_cast<short>(height)));
    return JNI_TRUE;
}

RDP6(jboolean, setGeneralRdpSettings)(JNIEnv* env, jobject, jobject alternateShell, jobject program,
                                      jobject programArguments, jobject workingDir, jboolean desktopSession,
                                      jobject desktopApp, jobject productSettings, jboolean admin, jint audioMode,
                                      jint keyboard) {
    CSessionScope session(CSessionScope::kSetUp, "setGeneralRdpSettings");
    RDP::CRdpAdvancedSettings* advanced = session.advanced();
    if (!advanced) return JNI_FALSE;
    advanced->setAlternateShell(FromJava(env, alternateShell));
    advanced->setDesktopApp(FromJava(env, desktopApp));
    advanced->setDesktopSession(desktopSession ? 1 : 0);
    advanced->setRdpq9Settings(FromJava(env, productSettings));
    advanced->setWorkingDir(FromJava(env, workingDir));
    advanced->setProgram(FromJava(env, program));
    advanced->setProgramArguments(FromJava(env, programArguments));
    advanced->setUsedNewAuth(1);
    if (admin) advanced->ConnectToAdminister(1);
    ApplyAudioMode(*advanced, audioMode);
    ApplyKeyboard(*advanced, keyboard);
    return JNI_TRUE;
}

RDP6(jboolean, setRdpExperienceSettings)(JNIEnv*, jobject, jboolean wallpaper, jboolean fontSmoothing,
                                         jboolean menuAnimations, jboolean composition, jboolean fullWindowDrag,
                                         jboolean themes, jboolean /*unread*/, jboolean compression,
                                         jboolean wallpaperAllowed, jboolean autoFit, jint connectionType,
                                         jint codecMode) {
    CSessionScope session(CSessionScope::kSetUp, "setRdpExperienceSettings");
    RDP::CRdpAdvancedSettings* advanced = session.advanced();
    if (!advanced) return JNI_FALSE;
    advanced->setPerformanceFlags(PerformanceFlags({wallpaper != 0, fontSmoothing != 0, menuAnimations != 0,
                                                    composition != 0, fullWindowDrag != 0, themes != 0,
                                                    wallpaperAllowed != 0}));
    advanced->setCompression(compression ? 1 : 0);
    advanced->setAutoFit(autoFit ? 1 : 0);
    advanced->setConnectionType(static_cast<RDP::RdpConnectionType>(connectionType));
    ApplyCodecMode(*advanced, codecMode);
    return JNI_TRUE;
}

RDP6(jboolean, setWorkAreaSettings)(JNIEnv*, jobject, jint width, jint height) {
    CSessionScope session(CSessionScope::kSetUp, "setWorkAreaSettings");
    RDP::CRdpAdvancedSettings* advanced = session.advanced();
    if (!advanced) return JNI_FALSE;
    // as resizeWorkarea does: a negative side is the caller's mistake, not a request for the largest
    if (width < 0 || height < 0) {
        BindingLogInfo("setWorkAreaSettings refused: a negative side (%d x %d)", static_cast<int>(width),
                       static_cast<int>(height));
        return JNI_FALSE;
    }
    advanced->setWorkAreaWidth(static_cast<unsigned>(width));
    advanced->setWorkAreaHeight(static_cast<unsigned>(height));
    return JNI_TRUE;
}

// ---- connect ----

RDP6(jboolean, connect)(JNIEnv*, jobject) {
    RDP::CRdpConnecter* connecter = CSessionScope::BeginConnect();
    if (!connecter) return JNI_FALSE;
    bool clean = false;
    // First: what a forced close of an earlier session still does would otherwise land in this one.
    const char* refusal = nullptr;
    const bool begun = g_rdpSock.BeginSession(&refusal);
    g_rdpEventHandler.TakeRefusal();
    // A new attempt: the last session's end no longer cuts this one's waits for the drawing lock short.
    g_rdpGraphX.SetDrawingStopped(false);
    // The session never starts without a transport: say why, not the previous session's reason.
    if (!g_rdpSock.HasPeer()) {
        connecter->setErrorInfo(RDP::ErrorInfo::NoTransport, "no transport: setRdpSocket was not called or refused its object");
    } else if (!begun || !g_rdpSock.AttachNativeQELSocket(&refusal)) {
        connecter->setErrorInfo(RDP::ErrorInfo::NoTransport, refusal);
    } else {
        clean = connecter->Connect() && connecter->getErrorInfo() == 0;
    }
    if (!clean) {
        const unsigned code = connecter->getErrorInfo();
        const char* name = RDP::ErrorInfoName(code);
        // The engine knows only that the prompt gave nothing; the prompt knows what was missing.
        const char* prompt = code == RDP::ErrorInfo::CredentialsDeclined ? g_rdpEventHandler.TakeRefusal() : nullptr;
        BindingLogInfo("connect: ended with 0x%08x (%s): %s", code, name ? name : RDP::ErrorInfoMeaning(code),
                       prompt ? prompt : connecter->getErrorReason());
    }
    // Read before the end is marked: cleanUp may delete the connection from then on. The session's
    // value is over before connect returns.
    g_rdpSock.EndSession();
    CSessionScope::EndConnect();
    return clean ? JNI_TRUE : JNI_FALSE;
}

RDP6(void, disconnect)(JNIEnv*, jobject) {
    CSessionScope session;
    RDP::CRdpConnecter* connecter = session.connecter();
    if (!connecter) return;
    // The request holds the drawing (the surface's SetDrawingStopped among it), so what the session's
    // threads wait for in the Java side's hold gives up now, as after a close.
    connecter->DisconnectSession();
    connecter->setInitialized(0);
}

// ---- input and display ----

RDP6(void, sendKeyboardEvent)(JNIEnv* env, jobject, jint code, jbyteArray character, jboolean down) {
    CSessionScope session;
    RDP::CRdpConnecter* connecter = session.connecter();
    if (!connecter) return;
    RDP::RdpKeyEvent key;
    key.code = static_cast<uint32_t>(code);
    key.down = down ? 1 : 0;
    if (character) {
        // Fewer than two bytes carry no character: refused, never read past.
        if (env->GetArrayLength(character) < 2) return;
        jbyte unit[2] = {0, 0};
        env->GetByteArrayRegion(character, 0, 2, unit);
        if (ClearException(env, "sendKeyboardEvent")) return;
        key.unicode = static_cast<uint16_t>(static_cast<uint8_t>(unit[0]) | static_cast<uint8_t>(unit[1]) << 8);
    }
    connecter->SendEvent(key);
}

RDP6(void, sendMouseEvent)(JNIEnv*, jobject, jint x, jint y, jint button, jboolean down) {
    CSessionScope session;
    RDP::CRdpConnecter* connecter = session.connecter();
    if (!connecter) return;
    RDP::RdpMouseEvent mouse;
    mouse.x = x;
    mouse.y = y;
    mouse.button = button;
    mouse.down = down == 1 ? 1 : 0;
    connecter->SendEvent(mouse);
}

RDP6(jint, sendWheelEvent)(JNIEnv*, jobject, jint delta) {
    CSessionScope session;
    RDP::CRdpConnecter* connecter = session.connecter();
    if (!connecter) return 0;
    RDP::RdpWheelEvent wheel;
    wheel.delta = delta;
    return connecter->SendEvent(wheel);
}

RDP6(void, SuppressDisplayOutput)(JNIEnv*, jobject, jboolean suppress) {
    CSessionScope session;
    if (RDP::CRdpConnecter* connecter = session.connecter()) connecter->SuppressDisplayOutput(suppress & 0xFF);
}

RDP6(jint, resizeWorkarea)(JNIEnv*, jobject, jint width, jint height) {
    CSessionScope session;
    RDP::CRdpConnecter* connecter = session.connecter();
    if (!connecter || width < 0 || height < 0) return 0;
    return connecter->ResizeWorkArea(static_cast<unsigned>(width), static_cast<unsigned>(height));
}

// ---- status ----

RDP6(jboolean, isInitialized)(JNIEnv*, jobject) {
    CSessionScope session;
    RDP::CRdpConnecter* connecter = session.connecter();
    return connecter && connecter->isInitialized() ? JNI_TRUE : JNI_FALSE;
}

#define RDP6_STATUS(name, getter)                                       \
    RDP6(jint, name)(JNIEnv*, jobject) {                                \
        CSessionScope session;                                          \
        RDP::CRdpConnecter* connecter = session.connecter();            \
        return connecter ? static_cast<jint>(connecter->getter()) : 0;  \
    }
RDP6_STATUS(getDisconnectReason, getDisconnectReason)
RDP6_STATUS(getCredSSPErrorCode, getCredSSPErrorCode)
RDP6_STATUS(getDesktopWidth, getDesktopWidth)
RDP6_STATUS(getDesktopHeight, getDesktopHeight)
RDP6_STATUS(getColorDepth, getColorDepth)
RDP6_STATUS(getCodec, getCodec)
RDP6_STATUS(getFailedUpdateCount, getFailedUpdateCount)
RDP6_STATUS(getSecurityProtocol, getSecurityProtocol)

RDP6(jint, getArchitecture)(JNIEnv*, jobject) { return 16; }

// ---- drawing lock and version ----

// The Java side holds the drawing lock from one call to the other, which the analysis cannot follow.
RDP6(jint, lock)(JNIEnv*, jobject) QEL_NO_THREAD_SAFETY_ANALYSIS { return g_rdpGraphX.LockForJava(); }
RDP6(jint, unlock)(JNIEnv*, jobject) QEL_NO_THREAD_SAFETY_ANALYSIS { return g_DrawingLock.Unlock(); }
RDP6(void, setDrawingLock)(JNIEnv*, jobject) {}

RDP6(jboolean, checkLibVersion)(JNIEnv*, jobject, jint major, jint minor, jint build) {
    __android_log_print(QelAndroid::kLogInfo, "Trace", "LIB GETS MAJOR < %d MINOR < %d BUILD < %d)", major, minor, build);
    __android_log_print(QelAndroid::kLogInfo, "Trace", "LIB SENDS MAJOR < %d MINOR < %d BUILD < %d)", kLibMajor, kLibMinor,
                        kLibBuild);
    return major == kLibMajor && minor == kLibMinor && build == kLibBuild ? JNI_TRUE : JNI_FALSE;
}
