// Clipboard and sound: the natives of their adapters. Each adapter is handed to the connection's
// settings only when its Java object was taken, so a failed set leaves the session without it.
#include <vector>

#include "Android/CRdpAndroidSound.h"
#include "Android/CRdpClipboard.h"
#include "Android/JNIHelpers.h"
#include "Android/JavaCalls.h"
#include "Android/RDP6ChannelNatives.h"
#include "Session/Settings/CRdpAdvancedSettings.h"
#include "Session/CRdpConnecter.h"
#include "Utils/RdpBuffer.h"

// Works on the set-up scope's settings and changes nothing when there are none. A failed
// SetInstance stores null, which also withdraws an adapter an earlier call had put in.
RDP6(jboolean, setClipboard)(JNIEnv*, jobject, jobject clipboard) {
    CSessionScope session(CSessionScope::kSetUp, "setClipboard");
    RDP::CRdpAdvancedSettings* advanced = session.advanced();
    if (!advanced) return JNI_FALSE;
    const bool ok = g_clipboard.SetInstance(clipboard);
    advanced->setClipboardManager(ok ? &g_clipboard : nullptr);
    return ok ? JNI_TRUE : JNI_FALSE;
}

RDP6(jboolean, sendClipboardData)(JNIEnv* env, jobject, jbyteArray data, jint length) {
    // A length past the array is refused, never read past.
    CSessionScope session;
    // The null test must precede GetArrayLength, which needs a real array. A length of 0 passes
    // and goes on as an empty selection.
    if (!session.connecter() || !data || length < 0 || length > env->GetArrayLength(data)) return JNI_FALSE;
    // One byte more than asked for, so data() points at real storage even for length 0. For length
    // 4, 5 bytes are allocated, but only 4 are copied and sent.
    std::vector<unsigned char> bytes(static_cast<size_t>(length) + 1);
    env->GetByteArrayRegion(data, 0, length, reinterpret_cast<jbyte*>(bytes.data()));
    if (ClearException(env, "sendClipboardData")) return JNI_FALSE;
    RdpBuffer buffer(bytes.data(), static_cast<unsigned>(length));
    return g_clipboard.SendSelection(&buffer, static_cast<unsigned>(length)) ? JNI_TRUE : JNI_FALSE;
}

RDP6(jboolean, onClipboardData)(JNIEnv*, jobject) {
    CSessionScope session;
    if (!session.connecter()) return JNI_FALSE;
    return g_clipboard.OnClientData() ? JNI_TRUE : JNI_FALSE;
}

RDP6(jboolean, setSound)(JNIEnv*, jobject, jobject sound) {
    CSessionScope session(CSessionScope::kSetUp, "setSound");
    RDP::CRdpAdvancedSettings* advanced = session.advanced();
    if (!advanced) return JNI_FALSE;
    const bool ok = g_sound.SetInstance(sound);
    advanced->setSoundManager(ok ? &g_sound : nullptr);
    return ok ? JNI_TRUE : JNI_FALSE;
}

// Returns 0 without a connection; otherwise the adapter's own result passes through unchanged.
RDP6(jint, sendPlayedConfirmation)(JNIEnv*, jobject) {
    CSessionScope session;
    if (!session.connecter()) return 0;
    return g_sound.SendPlayedConfirmation();
}

// CleanUpSession calls this and the next after deleting the connection. As initLibrary takes that
// path too, both also run when no adapter was ever set.
void CleanUpSound() { g_sound.CleanUp(); }
void CleanUpClipboard() { g_clipboard.CleanUp(); }
// Acts on the process-wide adapter, whether or not setSound has been called.
void DenySoundFormats() { g_sound.DenyFormatsList(); }
