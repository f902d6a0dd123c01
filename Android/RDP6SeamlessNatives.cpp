// Seamless applications and printing: the natives of the seamless manager and the print spooler.
#include "Android/BindingLog.h"
#include "Android/CAndroidPrintSpooler.h"
#include "Android/CSeamlessManager.h"
#include "Android/JNIHelpers.h"
#include "Android/RDP6ChannelNatives.h"
#include "Session/Settings/CRdpAdvancedSettings.h"
#include "Session/CRdpConnecter.h"
#include "VChannel/Seamless/CSeamlessVChannel.h"

RDP6(jboolean, setSeamlessMgr)(JNIEnv* env, jobject, jobject manager, jboolean url, jboolean mail, jboolean ftp) {
    CSessionScope session(CSessionScope::kSetUp, "setSeamlessMgr");
    RDP::CRdpAdvancedSettings* advanced = session.advanced();
    if (!advanced) return JNI_FALSE;
    const bool ok = RDP::g_rdpSM.SetInstance(env, manager);
    RDP::g_rdpSM.SetURLCapabilities(url, mail, ftp);
    advanced->setSeamlessWindowManager(ok ? &RDP::g_rdpSM : nullptr);
    return ok ? JNI_TRUE : JNI_FALSE;
}

RDP6(jint, disableKeyboardNotifications)(JNIEnv*, jobject, jboolean disable) {
    CSessionScope session;
    RDP::CRdpConnecter* connecter = session.connecter();
    if (!connecter) return 0;
    // The server's keyboard requests reach the application only through its seamless manager: without
    // one there is nothing to stop, and nothing is kept for a start of the server's seamless side.
    if (!RDP::g_rdpSM.HasPeer()) {
        BindingLogInfo("disableKeyboardNotifications: no seamless manager (setSeamlessMgr was not called or refused "
                       "its object): nothing sent or kept");
        return 0;
    }
    return connecter->DisableKeyboardNotifications(disable ? 1 : 0);
}

RDP6(jboolean, sendStartApplication)(JNIEnv* env, jobject, jobject application, jobject arguments) {
    CSessionScope session;
    RDP::CRdpConnecter* connecter = session.connecter();
    RDP::VChannel::CSeamlessVChannel* channel = connecter ? connecter->getSeamlessChannel() : nullptr;
    if (!channel) return JNI_FALSE;
    return channel->StartRemoteApp(FromJava(env, application), FromJava(env, arguments)) ? JNI_TRUE : JNI_FALSE;
}

RDP6(jboolean, logoff)(JNIEnv*, jobject) {
    CSessionScope session;
    RDP::CRdpConnecter* connecter = session.connecter();
    RDP::VChannel::CSeamlessVChannel* channel = connecter ? connecter->getSeamlessChannel() : nullptr;
    if (!channel) return JNI_FALSE;
    return channel->SendLogoff() ? JNI_TRUE : JNI_FALSE;
}

// The spooler keeps its Java peer across cleanUp: it has no part there.
RDP6(jboolean, setPrintSpooler)(JNIEnv* env, jobject, jobject spooler, jobject directory) {
    CSessionScope session(CSessionScope::kSetUp, "setPrintSpooler");
    RDP::CRdpAdvancedSettings* advanced = session.advanced();
    if (!advanced) return JNI_FALSE;
    const bool ok = RDP::g_PrintSpooler.SetInstance(env, spooler) && RDP::g_PrintSpooler.SetPath(env, directory);
    advanced->setUniversalPrinting(ok ? 1 : 0, ok ? &RDP::g_PrintSpooler : nullptr);
    return ok ? JNI_TRUE : JNI_FALSE;
}

void CleanUpSeamlessManager(JNIEnv* env) { RDP::g_rdpSM.CleanUp(env); }
