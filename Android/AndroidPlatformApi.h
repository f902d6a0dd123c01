#pragma once
// The platform's bitmap and log calls the binding uses, declared from what the binding needs of
// them. On the phone they come from the platform's own libraries; on a build machine a test shim
// of ours provides them (tests/jni/shim), as a shared library of its own so that libqelrdp.so keeps
// exporting nothing but its JNI entry points.
#include <jni.h>

#include <cstdint>

extern "C" {

// What the bitmap library reports of a Java Bitmap. Field order is the platform's ABI.
struct AndroidBitmapInfo {
    uint32_t width;
    uint32_t height;
    uint32_t stride;  // bytes per row
    int32_t format;
    uint32_t flags;
};

int AndroidBitmap_getInfo(JNIEnv* env, jobject bitmap, AndroidBitmapInfo* info);
int AndroidBitmap_lockPixels(JNIEnv* env, jobject bitmap, void** pixels);
int AndroidBitmap_unlockPixels(JNIEnv* env, jobject bitmap);
int __android_log_print(int priority, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // extern "C"

namespace QelAndroid {
// The platform's values the binding compares with.
constexpr int32_t kBitmapFormatRgba8888 = 1;
constexpr int kBitmapResultSuccess = 0;
constexpr int kLogInfo = 4;
}  // namespace QelAndroid
