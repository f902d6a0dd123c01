/*
 * Keeps a global reference to a Java object and the ids of its methods, replaced together under
 * m_lock. Set looks up the methods and makes the new reference before it takes the lock; Acquire
 * and AcquireAll read the ids and make a local reference while holding it. Callers invoke Java
 * afterwards, without the lock.
 */
#include "Android/CJavaPeer.h"

#include "Android/JavaCalls.h"

CJavaPeer::CJavaPeer(const JavaMethodSpec* methods, unsigned count)
    : m_specs(methods), m_count(count < kMaxMethods ? count : kMaxMethods) {}

bool CJavaPeer::Set(JNIEnv* env, jobject obj) {
    // Without an env the present peer stays, whereas a null obj drops it.
    if (!env) return false;
    jmethodID ids[kMaxMethods] = {};
    jobject global = nullptr;
    if (obj) {
        jclass cls = env->GetObjectClass(obj);
        bool complete = cls != nullptr;
        for (unsigned i = 0; i < m_count && complete; ++i) {
            ids[i] = LookupMethod(env, cls, m_specs[i].name, m_specs[i].signature);
            complete = ids[i] != nullptr;
        }
        if (cls) env->DeleteLocalRef(cls);
        // An object without every method is refused whole: a callback must never find a hole.
        if (complete) global = env->NewGlobalRef(obj);
        if (complete && !global) ClearException(env, "NewGlobalRef");
    }
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_global) env->DeleteGlobalRef(m_global);
    m_global = global;
    for (unsigned i = 0; i < m_count; ++i) m_ids[i] = global ? ids[i] : nullptr;
    return global != nullptr;
}

jobject CJavaPeer::Acquire(JNIEnv* env, unsigned index, jmethodID* id) {
    if (id) *id = nullptr;
    if (!env || index >= m_count) return nullptr;
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_global || !m_ids[index]) return nullptr;
    if (id) *id = m_ids[index];
    // Made under the lock, since Set could otherwise delete m_global between reading it and using
    // it.
    return env->NewLocalRef(m_global);
}

jobject CJavaPeer::AcquireAll(JNIEnv* env, jmethodID* ids) {
    std::lock_guard<std::mutex> hold(m_lock);
    for (unsigned i = 0; i < m_count; ++i) ids[i] = m_global ? m_ids[i] : nullptr;
    return env && m_global ? env->NewLocalRef(m_global) : nullptr;
}

bool CJavaPeer::IsSet() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_global != nullptr;
}
