/*
 * Asks a Java object for new credentials and passes them on only as a complete pair. The request
 * method is called first, and the two getters only after it answered true. Each outcome also sets
 * m_refusal, to a string literal on failure and to null on success, and TakeRefusal hands that
 * reason out once.
 */
#include "Android/CRdpEventHandler.h"

#include "Android/JNIHelpers.h"
#include "Android/JavaCalls.h"

namespace RDP {

namespace {
// These index both kMethods and the ids array below, so the order must match.
enum : unsigned { kRequest, kUserName, kPassword };
constexpr JavaMethodSpec kMethods[3] = {
    {"OnUI_RequestCredentialsUpdate", "()Z"},
    {"GetNewUserName", "()Lcom/qel/client/nativewrappers/AndroidString;"},
    {"GetNewPassword", "()Lcom/qel/client/nativewrappers/AndroidString;"},
};
}  // namespace

CRdpEventHandler::CRdpEventHandler() : m_peer(kMethods, sizeof kMethods / sizeof kMethods[0]) {}

bool CRdpEventHandler::SetInstance(jobject handler) { return m_peer.Set(GetEnv(), handler); }

void CRdpEventHandler::CleanUp() { m_peer.Clear(GetEnv()); }

int CRdpEventHandler::OnUI_RequestCredentialsUpdate(RdpString& user, RdpString& password) {
    JNIEnv* env = GetEnv();
    jmethodID ids[3] = {};
    jobject handler = m_peer.AcquireAll(env, ids);
    if (!handler) {
        m_refusal = "no credential prompt (setRdpEventHandler)";
        return 0;
    }
    if (!ids[kRequest]) {
        env->DeleteLocalRef(handler);
        m_refusal = "no credential prompt (setRdpEventHandler)";
        return 0;
    }

    int result = 0;
    const jboolean answer = env->CallBooleanMethod(handler, ids[kRequest]);
    // Checked before the answer, because a call that threw has no meaningful return value.
    if (ClearException(env, kMethods[kRequest].name)) {
        m_refusal = "the credential prompt's OnUI_RequestCredentialsUpdate threw";
    } else if (!answer) {
        m_refusal = "the credential prompt was declined";
    } else {
        // Both are asked for, so the log says which one is missing.
        RdpString newUser, newPass;
        // Read into temporaries first, so a new user name without a password never overwrites half
        // of the caller's pair.
        const bool hasUser = CallStringMethod(env, handler, ids[kUserName], kMethods[kUserName].name, newUser);
        const bool hasPassword = CallStringMethod(env, handler, ids[kPassword], kMethods[kPassword].name, newPass);
        if (hasUser && hasPassword) {
            user.set(newUser);
            password.set(newPass);
            m_refusal = nullptr;
            result = 1;
        } else if (hasPassword) {
            m_refusal = "the credential prompt gave a password but no user name (GetNewUserName answered null or threw)";
        } else if (hasUser) {
            m_refusal = "the credential prompt gave a user name but no password (GetNewPassword answered null or threw)";
        } else {
            m_refusal = "the credential prompt gave neither user name nor password (null, or they threw)";
        }
    }
    // A local reference lasts until native code returns to Java, which a connection thread may not
    // do for long.
    env->DeleteLocalRef(handler);
    return result;
}

}  // namespace RDP
