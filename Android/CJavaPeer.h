#pragma once
// CJavaPeer: a platform object's JNI global reference to its Java peer together with the ids of
// the peer's methods, looked up on the peer's own class whenever the peer is set. The natives
// replace or drop the peer on a Java thread while engine threads call through it, so a caller takes
// a local reference and the method id together (Acquire) and calls Java with those: the call in
// flight keeps its object alive, and an id always belongs to the object it is used on.
//
// The destructor does not release the global reference: it runs at process exit, when the VM may
// already be going away and a call into it can hang or crash; the reference dies with the VM.
//
// Threads: any thread, under the peer's own lock.
#include <jni.h>

#include <mutex>

struct JavaMethodSpec {
    const char* name;
    const char* signature;
};

class CJavaPeer {
public:
    static constexpr unsigned kMaxMethods = 32;

    // methods must outlive the peer (a static table); at most kMaxMethods are used.
    CJavaPeer(const JavaMethodSpec* methods, unsigned count);
    CJavaPeer(const CJavaPeer&) = delete;
    CJavaPeer& operator=(const CJavaPeer&) = delete;

    // Replaces the peer by obj and looks its methods up on obj's class; null drops the peer. An
    // object that lacks one of the methods is refused (logged): the peer is dropped and the result
    // is false, as it is for null or when no global reference could be made.
    bool Set(JNIEnv* env, jobject obj);
    void Clear(JNIEnv* env) { Set(env, nullptr); }
    // A new local reference to the peer (the caller deletes it) and the id of method `index`; null
    // when there is no peer or the peer lacks that method.
    jobject Acquire(JNIEnv* env, unsigned index, jmethodID* id);
    // The same for every method at once: ids receives the peer's method count of ids (null where
    // the peer lacks a method), all belonging to the returned object.
    jobject AcquireAll(JNIEnv* env, jmethodID* ids);
    bool IsSet();

private:
    const JavaMethodSpec* m_specs;
    unsigned m_count;
    std::mutex m_lock;
    jobject m_global = nullptr;           // guarded by m_lock
    jmethodID m_ids[kMaxMethods] = {};    // guarded by m_lock
};
