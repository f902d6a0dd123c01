#include "Android/JavaCalls.h"

#include "Android/AndroidString.h"

jmethodID LookupMethod(JNIEnv* env, jclass cls, const char* name, const char* signature) {
    if (!env || !cls) return nullptr;
    jmethodID id = env->GetMethodID(cls, name, signature);
    if (!id) env->ExceptionClear();
    return id;
}

bool CallStringMethod(JNIEnv* env, jobject obj, jmethodID method, RDP::RdpString& out) {
    if (!env || !obj || !method) return false;
    jobject result = env->CallObjectMethod(obj, method);
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        if (result) env->DeleteLocalRef(result);
        return false;
    }
    if (!result) return false;
    AndroidString text(env, result);
    env->DeleteLocalRef(result);
    out.setFromPlatformString(&text);
    return true;
}
