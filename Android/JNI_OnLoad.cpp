#include <jni.h>

#include "Android/JNIHelpers.h"

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void* reserved) {
    (void)reserved;
    JNIHelpers_Initalize(vm);
    return JNI_VERSION_1_6;
}
