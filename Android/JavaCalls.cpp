/*
 * Wraps JNI calls so that callers see a plain failure value instead of a pending Java exception.
 * The call wrappers pass through ClearException, which logs and clears, while CJavaFrame bounds
 * the life of local references by scope.
 */
#include "Android/JavaCalls.h"

#include "Android/AndroidString.h"
#include "Utils/RdpBuffer.h"

#include <vector>

bool ClearException(JNIEnv* env, const char* what) {
    if (!env || !env->ExceptionCheck()) return false;
    env->ExceptionClear();
    BindingLogInfo("Java exception in %s", what ? what : "a call");
    return true;
}

jmethodID LookupMethod(JNIEnv* env, jclass cls, const char* name, const char* signature) {
    if (!env || !cls) return nullptr;
    jmethodID id = env->GetMethodID(cls, name, signature);
    if (!id) {
        env->ExceptionClear();
        BindingLogInfo("Java method %s%s is missing", name, signature);
    }
    return id;
}

bool CallStringMethod(JNIEnv* env, jobject obj, jmethodID method, const char* name, RDP::RdpString& out) {
    if (!env || !obj || !method) return false;
    jobject result = env->CallObjectMethod(obj, method);
    if (ClearException(env, name)) {
        if (result) env->DeleteLocalRef(result);
        return false;
    }
    if (!result) return false;
    AndroidString text(env, result);
    env->DeleteLocalRef(result);
    out.setFromPlatformString(&text);
    return true;
}

jstring NewJavaString(JNIEnv* env, const RDP::RdpString& text) {
    RdpReader bytes;
    text.ToUnicode(bytes);
    // Two bytes make one UTF-16 unit; an odd last byte would be dropped, so 5 bytes give 2 units.
    const size_t units = bytes.remaining() / 2;
    std::vector<jchar> chars(units);
    // Low byte first: the bytes 0x34 0x12 become the unit 0x1234.
    for (size_t i = 0; i < units; ++i) chars[i] = static_cast<jchar>(bytes.p[2 * i] | bytes.p[2 * i + 1] << 8);
    jstring out = env->NewString(chars.data(), static_cast<jsize>(units));
    if (ClearException(env, "NewString")) return nullptr;
    return out;
}

CJavaFrame::CJavaFrame(JNIEnv* env, jint capacity) : m_env(env) {
    if (!env) return;
    m_pushed = env->PushLocalFrame(capacity) == 0;
    if (!m_pushed) ClearException(env, "PushLocalFrame");
}

CJavaFrame::~CJavaFrame() {
    // Only a frame that was really pushed is popped, otherwise the caller's frame would go. Local
    // references made inside the frame are invalid from here on.
    if (m_pushed) m_env->PopLocalFrame(nullptr);
}
