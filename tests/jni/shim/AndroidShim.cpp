// Test shim for the platform's bitmap and log calls on a build machine. The Java Bitmap is a test
// double (com.qel.client.testsupport.BitmapDouble, or any class with its fields) whose fields the
// shim reads: width, height, stride, format, and its pixels in a direct ByteBuffer of at least
// stride x height bytes that Java reads as well. Log lines are printed to standard error and kept
// for the test's LogDouble.drain() native.
#include <jni.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "Android/AndroidPlatformApi.h"

#define SHIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kBadParameter = -1;
constexpr int kJniException = -2;

std::mutex g_logLock;
std::vector<std::string> g_log;  // guarded by g_logLock

bool Threw(JNIEnv* env) {
    if (!env->ExceptionCheck()) return false;
    env->ExceptionClear();
    return true;
}

// Reads an int field of the double; false when it is missing.
bool IntField(JNIEnv* env, jclass cls, jobject obj, const char* name, jint& out) {
    jfieldID id = env->GetFieldID(cls, name, "I");
    if (!id) {
        env->ExceptionClear();
        return false;
    }
    out = env->GetIntField(obj, id);
    return !Threw(env);
}

jobject PixelBuffer(JNIEnv* env, jclass cls, jobject obj) {
    jfieldID id = env->GetFieldID(cls, "pixels", "Ljava/nio/ByteBuffer;");
    if (!id) {
        env->ExceptionClear();
        return nullptr;
    }
    jobject buffer = env->GetObjectField(obj, id);
    if (Threw(env)) return nullptr;
    return buffer;
}

}  // namespace

SHIM_EXPORT int AndroidBitmap_getInfo(JNIEnv* env, jobject bitmap, AndroidBitmapInfo* info) {
    if (!env || !bitmap || !info) return kBadParameter;
    jclass cls = env->GetObjectClass(bitmap);
    jint w = 0, h = 0, stride = 0, format = 0;
    const bool ok = IntField(env, cls, bitmap, "width", w) && IntField(env, cls, bitmap, "height", h) &&
                    IntField(env, cls, bitmap, "stride", stride) && IntField(env, cls, bitmap, "format", format);
    // A platform Bitmap always holds its rows; a double of the application's own may not, and the
    // renderer would write past its buffer (capacity -1: not a direct buffer).
    jobject buffer = ok ? PixelBuffer(env, cls, bitmap) : nullptr;
    const jlong capacity = buffer ? env->GetDirectBufferCapacity(buffer) : -1;
    if (buffer) env->DeleteLocalRef(buffer);
    env->DeleteLocalRef(cls);
    if (!ok) return kJniException;
    if (w < 0 || h < 0 || stride < 0) return kBadParameter;
    if (capacity < 0 || static_cast<uint64_t>(stride) * static_cast<uint64_t>(h) > static_cast<uint64_t>(capacity))
        return kBadParameter;
    info->width = static_cast<uint32_t>(w);
    info->height = static_cast<uint32_t>(h);
    info->stride = static_cast<uint32_t>(stride);
    info->format = format;
    info->flags = 0;
    return 0;
}

SHIM_EXPORT int AndroidBitmap_lockPixels(JNIEnv* env, jobject bitmap, void** pixels) {
    if (!env || !bitmap) return kBadParameter;
    jclass cls = env->GetObjectClass(bitmap);
    jobject buffer = PixelBuffer(env, cls, bitmap);
    env->DeleteLocalRef(cls);
    if (!buffer) return kBadParameter;
    void* address = env->GetDirectBufferAddress(buffer);
    env->DeleteLocalRef(buffer);
    if (!address) return kBadParameter;
    if (pixels) *pixels = address;
    return 0;
}

SHIM_EXPORT int AndroidBitmap_unlockPixels(JNIEnv* env, jobject bitmap) {
    return env && bitmap ? 0 : kBadParameter;
}

SHIM_EXPORT int __android_log_print(int priority, const char* tag, const char* format, ...) {
    char text[1024] = "";
    int n = 0;
    if (format) {
        va_list args;
        va_start(args, format);
        n = std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
    }
    std::string line = std::to_string(priority) + "/" + (tag ? tag : "") + ": " + text;
    std::fprintf(stderr, "%s\n", line.c_str());
    std::lock_guard<std::mutex> hold(g_logLock);
    g_log.push_back(line);
    return n;
}

// The log lines written since the last call, oldest first.
SHIM_EXPORT jobjectArray Java_com_qel_client_testsupport_LogDouble_drain(JNIEnv* env, jclass) {
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> hold(g_logLock);
        lines.swap(g_log);
    }
    jclass stringClass = env->FindClass("java/lang/String");
    if (!stringClass) return nullptr;
    jobjectArray out = env->NewObjectArray(static_cast<jsize>(lines.size()), stringClass, nullptr);
    env->DeleteLocalRef(stringClass);
    if (!out) return nullptr;
    for (size_t i = 0; i < lines.size(); ++i) {
        jstring s = env->NewStringUTF(lines[i].c_str());
        if (!s) return nullptr;
        env->SetObjectArrayElement(out, static_cast<jsize>(i), s);
        env->DeleteLocalRef(s);
    }
    return out;
}
