#pragma once
// Small checked JNI calls shared by the platform objects. None leaves a Java exception pending:
// a failed lookup or a throwing Java method is a failure result, and the exception is logged.
#include <jni.h>

#include "Android/BindingLog.h"
#include "Utils/RdpString.h"

// True when a Java exception was pending: it is logged with what and cleared.
bool ClearException(JNIEnv* env, const char* what);

// The method id, or null (exception cleared, logged) when the class has no such method.
jmethodID LookupMethod(JNIEnv* env, jclass cls, const char* name, const char* signature);

// Calls the method named name, returning com/qel/client/nativewrappers/AndroidString, on obj and
// stores its text in out. False, out unchanged, when anything is missing, the method throws (logged
// with its name) or returns null.
bool CallStringMethod(JNIEnv* env, jobject obj, jmethodID method, const char* name, RDP::RdpString& out);

// A new Java string with the text's UTF-16 (never modified UTF-8); null (exception cleared) on failure.
jstring NewJavaString(JNIEnv* env, const RDP::RdpString& text);

// A local-reference frame around one call into Java. Engine threads that the library attached
// never return to Java, and the session thread stays in connect for the whole session, so every
// local reference a callback makes must go with the callback.
class CJavaFrame {
public:
    explicit CJavaFrame(JNIEnv* env, jint capacity = 16);
    ~CJavaFrame();
    CJavaFrame(const CJavaFrame&) = delete;
    CJavaFrame& operator=(const CJavaFrame&) = delete;
    // The environment, null when there is none or no frame could be had.
    JNIEnv* env() const { return m_pushed ? m_env : nullptr; }

private:
    JNIEnv* m_env;
    bool m_pushed = false;
};
