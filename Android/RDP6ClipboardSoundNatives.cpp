// Clipboard and sound: the natives of their adapters. Answered false (or 0) until the channels exist.
#include "Android/RDP6ChannelNatives.h"

RDP6(jboolean, setClipboard)(JNIEnv*, jobject, jobject) { return JNI_FALSE; }

RDP6(jboolean, sendClipboardData)(JNIEnv* env, jobject, jbyteArray data, jint length) {
    // A length past the array is refused, never read past.
    if (!data || length < 0 || length > env->GetArrayLength(data)) return JNI_FALSE;
    return JNI_FALSE;
}

RDP6(jboolean, onClipboardData)(JNIEnv*, jobject) { return JNI_FALSE; }
RDP6(jboolean, setSound)(JNIEnv*, jobject, jobject) { return JNI_FALSE; }
RDP6(jint, sendPlayedConfirmation)(JNIEnv*, jobject) { return 0; }

void CleanUpSound() {}
void CleanUpClipboard() {}
void DenySoundFormats() {}
