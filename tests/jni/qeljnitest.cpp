// Test-only JNI library: the natives of com.qel.client.jnitest.JniSmokeTest, built from the same
// engine objects as libqelrdp.so (whose exports are JNI entry points only). Its JNI_OnLoad is the
// library's own.
#include <jni.h>

#include "Android/AndroidString.h"
#include "Android/CAndroidHelpers.h"
#include "Android/CRdpEventHandler.h"
#include "Android/JNIHelpers.h"
#include "PAL/RdpPlatformHelpers.h"
#include "Utils/RdpString.h"

#include <cstring>
#include <string>
#include <thread>
#include <vector>

using RDP::RdpString;

namespace {

// Bridges a Java object to the engine's string type: the AndroidString wraps the reference for
// this call and setFromPlatformString reads the text through it. The other natives here take their
// Java text in this way.
RdpString FromJava(JNIEnv* env, jobject javaString) {
    AndroidString storage(env, javaString);
    RdpString s;
    s.setFromPlatformString(&storage);
    return s;
}

// Rebuilds UTF-16 units from the engine's byte pairs, low byte first, so the result does not
// depend on host byte order: bytes AC 20 become 0x20AC. Length() is taken as the number of 16-bit
// units, so a character outside the BMP counts as two. The local copy gives ToUnicode a non-const
// object to work on.
jstring ToJava(JNIEnv* env, const RdpString& s) {
    RdpString copy(s);
    const unsigned char* bytes = copy.ToUnicode();
    std::vector<jchar> units(copy.Length());
    for (size_t i = 0; i < units.size(); ++i) units[i] = static_cast<jchar>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return env->NewString(units.data(), static_cast<jsize>(units.size()));
}

// -Xcheck:jni wants every Java call followed by an exception check.
bool Threw(JNIEnv* env) {
    if (!env->ExceptionCheck()) return false;
    // Printed before clearing, or the trace would be lost. Clearing is required because few JNI
    // functions may be called while an exception is pending.
    env->ExceptionDescribe();
    env->ExceptionClear();
    return true;
}

// Builds one result string that Java can split on the bar. A bar goes in before every part but the
// first, so three parts give five pointers: part, bar, part, bar, part. The list only borrows the
// strings, which must live until Join returns.
RdpString Joined(std::initializer_list<const RdpString*> parts) {
    const RdpString bar("|");
    std::vector<const RdpString*> items;
    for (const RdpString* p : parts) {
        if (!items.empty()) items.push_back(&bar);
        items.push_back(p);
    }
    RdpString out;
    RdpString::Join(out, items.data(), static_cast<unsigned>(items.size()));
    return out;
}

}  // namespace

extern "C" {

JNIEXPORT jbyteArray JNICALL Java_com_qel_client_jnitest_JniSmokeTest_copyToUtf8(JNIEnv* env, jclass, jobject s) {
    RdpString text = FromJava(env, s);
    const char* utf8 = text.ToUtf8();
    // Counts bytes, not characters, and stops at the first NUL: a single e-acute gives 2.
    const auto n = static_cast<jsize>(std::strlen(utf8));
    jbyteArray out = env->NewByteArray(n);
    // A null array means the allocation failed with an exception pending, which Java sees once
    // this native returns.
    if (out) env->SetByteArrayRegion(out, 0, n, reinterpret_cast<const jbyte*>(utf8));
    return out;
}

JNIEXPORT jstring JNICALL Java_com_qel_client_jnitest_JniSmokeTest_copyToString(JNIEnv* env, jclass, jobject s) {
    // A round trip through both conversions, so a Java test can compare the output with its input.
    return ToJava(env, FromJava(env, s));
}

JNIEXPORT jint JNICALL Java_com_qel_client_jnitest_JniSmokeTest_length(JNIEnv* env, jclass, jobject s) {
    return static_cast<jint>(FromJava(env, s).Length());
}

JNIEXPORT jstring JNICALL Java_com_qel_client_jnitest_JniSmokeTest_splitUser(JNIEnv* env, jclass, jobject s,
                                                                             jboolean keepUpn) {
    RdpString user, domain;
    // Any nonzero jboolean becomes exactly 1. The two output strings come back as user|domain.
    RDP::RdpStringHelpers::SplitUsernameDomain(FromJava(env, s), user, domain, keepUpn ? 1 : 0);
    return ToJava(env, Joined({&user, &domain}));
}

JNIEXPORT jboolean JNICALL Java_com_qel_client_jnitest_JniSmokeTest_setPlatformHelper(JNIEnv* env, jclass,
                                                                                     jobject helper) {
    return GetAndroidHelper()->SetInstance(env, helper) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jstring JNICALL Java_com_qel_client_jnitest_JniSmokeTest_platformNames(JNIEnv* env, jclass) {
    // Runs on the calling Java thread without setEnvironment: GetEnv must find its environment.
    RdpString model = RDP::RdpPlatformHelpers::GetModel();
    RdpString vendor = RDP::RdpPlatformHelpers::GetVendor();
    RdpString platform = RDP::RdpPlatformHelpers::GetPlatform();
    // Seeded with a marker so that Java can tell whether the call wrote to its output, whatever it
    // returned.
    RdpString zone("stale");
    RdpString rc(RDP::RdpPlatformHelpers::QLRDPGetTimezoneName(zone) ? "1" : "0");
    return ToJava(env, Joined({&model, &vendor, &platform, &rc, &zone}));
}

JNIEXPORT jstring JNICALL Java_com_qel_client_jnitest_JniSmokeTest_requestCredentials(JNIEnv* env, jclass,
                                                                                     jobject handler) {
    SetEnv(env);  // as setEnvironment does for the thread that will run the session
    // A null handler takes out the installed one, so the request below runs with none.
    if (handler) {
        g_rdpEventHandler.SetInstance(handler);
    } else {
        g_rdpEventHandler.CleanUp();
    }
    // Nonempty starting values show in the result whether the request replaced them or left them
    // alone.
    RdpString user("old"), password("oldpw");
    RdpString rc(g_rdpEventHandler.OnUI_RequestCredentialsUpdate(user, password) ? "1" : "0");
    // The handler is process-wide state; without this it would stay installed after the call and
    // reach later tests.
    g_rdpEventHandler.CleanUp();
    return ToJava(env, Joined({&rc, &user, &password}));
}

JNIEXPORT jobjectArray JNICALL Java_com_qel_client_jnitest_JniSmokeTest_runNativeThread(JNIEnv* env, jclass) {
    jobject threadRef = nullptr;
    bool steady = false;
    RdpString model;
    std::thread worker([&] {
        // An engine thread: attached by its first GetEnv, detached by the library when it ends.
        JNIEnv* own = GetEnv();
        // Two calls on one thread must yield the same environment. Leaving here keeps threadRef
        // null, which makes the native return null.
        if (!own || own != GetEnv()) return;
        jclass threadClass = own->FindClass("java/lang/Thread");
        jmethodID current = own->GetStaticMethodID(threadClass, "currentThread", "()Ljava/lang/Thread;");
        jmethodID isAlive = own->GetMethodID(threadClass, "isAlive", "()Z");
        jobject self = own->CallStaticObjectMethod(threadClass, current);
        if (Threw(own) || !self) return;
        // True only if isAlive returned true without an exception and GetEnv still gives the same
        // environment after the Java calls.
        steady = own->CallBooleanMethod(self, isAlive) == JNI_TRUE && !Threw(own) && own == GetEnv();
        // Local references are valid only on the thread that made them, so the Thread object needs
        // a global one to reach the caller.
        threadRef = own->NewGlobalRef(self);
        own->DeleteLocalRef(self);
        own->DeleteLocalRef(threadClass);
        model = RDP::RdpPlatformHelpers::GetModel();
    });
    // The worker writes the captured locals by reference, so they may be read only after the join.
    // By then the thread has ended, and Java can examine the state of its Thread object.
    worker.join();
    if (!threadRef) return nullptr;

    jclass objectClass = env->FindClass("java/lang/Object");
    jobjectArray result = env->NewObjectArray(3, objectClass, nullptr);
    jclass booleanClass = env->FindClass("java/lang/Boolean");
    jmethodID valueOf = env->GetStaticMethodID(booleanClass, "valueOf", "(Z)Ljava/lang/Boolean;");
    // An object array cannot hold a primitive, so the flag is boxed.
    jobject flag = env->CallStaticObjectMethod(booleanClass, valueOf, steady ? JNI_TRUE : JNI_FALSE);
    if (Threw(env)) flag = nullptr;
    jstring modelText = ToJava(env, model);
    env->SetObjectArrayElement(result, 0, threadRef);
    env->SetObjectArrayElement(result, 1, flag);
    env->SetObjectArrayElement(result, 2, modelText);
    // The array now keeps the Thread object reachable, so the global reference can go; kept, it
    // would pin the object for good.
    env->DeleteGlobalRef(threadRef);
    env->DeleteLocalRef(modelText);
    env->DeleteLocalRef(flag);
    env->DeleteLocalRef(booleanClass);
    env->DeleteLocalRef(objectClass);
    return result;
}

}  // extern "C"

// The settings the RDP6 natives of this library wrote into its connection, for the settings tables
// (tests/SettingsNativesTest): {requested protocols, performance flags, codecs, colour depth,
// keyboard layout, input locale, audio mode, administrative session, UPN split, port, desktop
// width, desktop height, work-area width, work-area height, auto-fit, compression, connection type}.
#include "Session/CRdpConnecter.h"
#include "Session/CRdpSettings.h"

extern "C" JNIEXPORT jintArray JNICALL Java_com_qel_client_tests_SettingsNativesTest_settings(JNIEnv* env, jclass) {
    RDP::CRdpConnecter* connecter = GetRDPConn();
    if (!connecter) return nullptr;
    RDP::CRdpSettings& s = connecter->getRdpSettings();
    RDP::CRdpAdvancedSettings& a = s.getRdpAdvancedSettings();
    // The position of each value is the contract with the Java test, so a reordering here must be
    // matched there. Braces reject narrowing conversions, hence the casts.
    const jint values[] = {
        static_cast<jint>(s.getRdpSecuredSettings().requestedProtocols),
        static_cast<jint>(a.getPerformanceFlags()),
        a.getSupportedBitmapCodecs(),
        a.getColorDepth(),
        a.getKeyboardLayout(),
        a.getKeyboardInputLocale(),
        static_cast<jint>(a.getAudioPlaybackMode()),
        a.hasConnectToAdminister(),
        s.getUPNSplit(),
        s.getRdpPort(),
        a.getDesktopWidth(),
        a.getDesktopHeight(),
        static_cast<jint>(a.getWorkAreaWidth()),
        static_cast<jint>(a.getWorkAreaHeight()),
        a.isAutoFit(),
        a.isCompressionEnabled(),
        static_cast<jint>(a.getConnectionType()),
    };
    const jsize n = sizeof values / sizeof values[0];
    jintArray out = env->NewIntArray(n);
    if (out) env->SetIntArrayRegion(out, 0, n, values);
    return out;
}
