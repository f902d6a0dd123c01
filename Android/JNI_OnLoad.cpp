#include <jni.h>

#include "Android/JNIHelpers.h"
#include "Android/JavaCalls.h"
#include "Android/QelSockVars.h"

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void* reserved) {
    (void)reserved;
    JNIHelpers_Initalize(vm);
    // A failure is logged; a session that asks for TLS then fails, it never runs without.
    AndroidClient_InitializeSSL();
    JNIEnv* env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK || !env) return -1;
    if (!Android_NativeQELSocketBase_registerNatives(env) || !Android_NativeQELSocket_registerNatives(env) ||
        !Android_NativeQELSSLSocket_registerNatives(env)) {
        BindingLogInfo("JNI_OnLoad: the socket natives could not be registered");
        return -1;
    }
    return JNI_VERSION_1_6;
}
