#include "Android/CRdpEventHandler.h"

#include "Android/JNIHelpers.h"
#include "Android/JavaCalls.h"

namespace RDP {

namespace {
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
    if (!handler) return 0;
    if (!ids[kRequest]) {
        env->DeleteLocalRef(handler);
        return 0;
    }

    int result = 0;
    const jboolean answer = env->CallBooleanMethod(handler, ids[kRequest]);
    if (!ClearException(env, kMethods[kRequest].name) && answer) {
        RdpString newUser, newPass;
        if (CallStringMethod(env, handler, ids[kUserName], kMethods[kUserName].name, newUser) &&
            CallStringMethod(env, handler, ids[kPassword], kMethods[kPassword].name, newPass)) {
            user.set(newUser);
            password.set(newPass);
            result = 1;
        }
    }
    env->DeleteLocalRef(handler);
    return result;
}

}  // namespace RDP
