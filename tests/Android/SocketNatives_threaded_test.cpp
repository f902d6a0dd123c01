// The socket natives from several threads, taken from their registration as the JVM takes them (a
// stand-in environment records the tables): a handle destroyed by several threads at once is
// deleted once, and the other calls find nothing.
#include <gtest/gtest.h>
#include <jni.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Android/QelSockVars.h"

namespace {

// What RegisterNatives was handed, by Java name.
std::vector<JNINativeMethod> g_registered;

jclass JNICALL FindClass(JNIEnv*, const char*) { return reinterpret_cast<jclass>(0x10); }
jint JNICALL RegisterNatives(JNIEnv*, jclass, const JNINativeMethod* methods, jint count) {
    g_registered.insert(g_registered.end(), methods, methods + count);
    return 0;
}
jmethodID JNICALL GetMethodID(JNIEnv*, jclass, const char*, const char*) { return reinterpret_cast<jmethodID>(0x20); }
jobject JNICALL NewGlobalRef(JNIEnv*, jobject obj) { return obj; }
void JNICALL DeleteLocalRef(JNIEnv*, jobject) {}
jboolean JNICALL ExceptionCheck(JNIEnv*) { return JNI_FALSE; }
void JNICALL ExceptionClear(JNIEnv*) {}

JNINativeInterface_ MakeFunctions() {
    JNINativeInterface_ f{};
    f.FindClass = FindClass;
    f.RegisterNatives = RegisterNatives;
    f.GetMethodID = GetMethodID;
    f.NewGlobalRef = NewGlobalRef;
    f.DeleteLocalRef = DeleteLocalRef;
    f.ExceptionCheck = ExceptionCheck;
    f.ExceptionClear = ExceptionClear;
    return f;
}
const JNINativeInterface_ g_functions = MakeFunctions();

void* Registered(const char* name) {
    if (g_registered.empty()) {
        JNIEnv env{};
        env.functions = &g_functions;
        EXPECT_TRUE(Android_NativeQELSocketBase_registerNatives(&env));
        EXPECT_TRUE(Android_NativeQELSocket_registerNatives(&env));
        EXPECT_TRUE(Android_NativeQELSSLSocket_registerNatives(&env));
    }
    for (const JNINativeMethod& m : g_registered)
        if (std::strcmp(m.name, name) == 0) return m.fnPtr;
    ADD_FAILURE() << name << " was not registered";
    return nullptr;
}

}  // namespace

TEST(SocketNativesThreaded, AHandleDestroyedByManyThreadsAtOnceIsDeletedOnce) {
    auto create = reinterpret_cast<jlong (*)(JNIEnv*, jobject)>(Registered("nativeCreateSocket"));
    auto createTls = reinterpret_cast<jlong (*)(JNIEnv*, jobject)>(Registered("nativeCreateSSLSocket"));
    auto destroy = reinterpret_cast<void (*)(JNIEnv*, jobject, jlong)>(Registered("nativeDestroySocket"));
    ASSERT_TRUE(create && createTls && destroy);

    for (int round = 0; round < 100; ++round) {
        const jlong handle = round % 2 ? create(nullptr, nullptr) : createTls(nullptr, nullptr);
        ASSERT_NE(FindSockVars(handle), nullptr);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                ++ready;
                while (ready < 4) std::this_thread::yield();
                destroy(nullptr, nullptr, handle);
            });
        }
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(FindSockVars(handle), nullptr);
    }
}
