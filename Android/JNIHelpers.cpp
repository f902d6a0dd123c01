/*
 * Hands each thread its JNIEnv* from a thread-specific slot, filled on first need from the
 * recorded VM, which attaches the thread if it must. One key caches the environment, and a second
 * marks the threads to detach when they end. Each function that touches the keys first runs their
 * one-time creation, so SetEnv works even before a VM is recorded.
 */
#include "Android/JNIHelpers.h"

#include <atomic>
#include <pthread.h>

RDP::CRdpConnecter* g_prdpConn = nullptr;

namespace {

std::atomic<JavaVM*> g_javaVM{nullptr};
pthread_key_t g_envKey;       // the thread's JNIEnv*
pthread_key_t g_attachedKey;  // set only on threads this library attached; its destructor detaches
pthread_once_t g_envKeyOnce = PTHREAD_ONCE_INIT;
bool g_keysReady = false;

// pthreads calls this at thread end only for a non-null slot. The slot holds the VM itself, so the
// detach still works after g_javaVM was overwritten or cleared.
void destroy_key(void* value) {
    auto* vm = static_cast<JavaVM*>(value);
    if (vm) vm->DetachCurrentThread();
}

void init_once() {
    if (pthread_key_create(&g_envKey, nullptr) != 0) return;
    if (pthread_key_create(&g_attachedKey, destroy_key) != 0) {
        pthread_key_delete(g_envKey);
        return;
    }
    g_keysReady = true;
}

}  // namespace

void JNIHelpers_Initalize(JavaVM* vm) {
    pthread_once(&g_envKeyOnce, init_once);
    g_javaVM.store(vm);
}

JNIEnv* GetEnv() {
    pthread_once(&g_envKeyOnce, init_once);
    if (!g_keysReady) return nullptr;
    if (auto* env = static_cast<JNIEnv*>(pthread_getspecific(g_envKey))) return env;

    JavaVM* vm = g_javaVM.load();
    if (!vm) return nullptr;
    JNIEnv* env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) == JNI_OK && env) {
        pthread_setspecific(g_envKey, env);  // a thread the VM already runs: not ours to detach
        return env;
    }
    env = nullptr;
    if (vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK || !env) return nullptr;
    // Set before the environment is cached, so no attached thread keeps a cached environment
    // without its detach arranged.
    if (pthread_setspecific(g_attachedKey, vm) != 0) {
        vm->DetachCurrentThread();  // could not arrange the detach at thread end: do not stay attached
        return nullptr;
    }
    pthread_setspecific(g_envKey, env);
    return env;
}

int SetEnv(JNIEnv* env) {
    pthread_once(&g_envKeyOnce, init_once);
    if (!g_keysReady) return -1;
    return pthread_setspecific(g_envKey, env);
}

RDP::CRdpConnecter* GetRDPConn() { return g_prdpConn; }

bool AttachedByLibrary() {
    pthread_once(&g_envKeyOnce, init_once);
    return g_keysReady && pthread_getspecific(g_attachedKey) != nullptr;
}
