/*
 * Fetches device and time-zone names by calling a Java helper object through a CJavaPeer. The
 * Method value is the index into kMethods, both for the method id the peer returns and for the
 * name passed to CallStringMethod, so the enum and the table must keep the same order.
 */
#include "Android/CAndroidHelpers.h"

#include "Android/JNIHelpers.h"
#include "Android/JavaCalls.h"

CAndroidHelpers* GetAndroidHelper() { return &g_androHelp; }

namespace {
constexpr const char* kNameSignature = "()Lcom/qel/client/nativewrappers/AndroidString;";
constexpr JavaMethodSpec kMethods[] = {
    {"playSound", "(II)V"},
    {"GetTimeZoneName", kNameSignature},
    {"GetPlatform", kNameSignature},
    {"GetVendor", kNameSignature},
    {"GetModel", kNameSignature},
};
}  // namespace

CAndroidHelpers::CAndroidHelpers() : m_peer(kMethods, sizeof kMethods / sizeof kMethods[0]) {}

bool CAndroidHelpers::SetInstance(JNIEnv* env, jobject helper) { return m_peer.Set(env, helper); }

bool CAndroidHelpers::GetName(Method which, RDP::RdpString& out) {
    // This entry returns void, so its id must not reach a call that expects an object.
    if (which == Method::PlaySound) return false;  // not a name method
    JNIEnv* env = GetEnv();
    jmethodID method = nullptr;
    jobject helper = m_peer.Acquire(env, static_cast<unsigned>(which), &method);
    bool ok = helper && CallStringMethod(env, helper, method, kMethods[static_cast<unsigned>(which)].name, out);
    if (helper) env->DeleteLocalRef(helper);
    if (!ok) out.setFromUtf8("");
    return ok;
}
