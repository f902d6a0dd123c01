// Seamless applications and printing: the natives of the seamless manager and the print spooler.
// Answered false until the seamless channel and the spooler exist.
#include "Android/RDP6ChannelNatives.h"

RDP6(jboolean, setSeamlessMgr)(JNIEnv*, jobject, jobject, jboolean, jboolean, jboolean) { return JNI_FALSE; }
RDP6(jboolean, sendStartApplication)(JNIEnv*, jobject, jobject, jobject) { return JNI_FALSE; }
RDP6(jboolean, logoff)(JNIEnv*, jobject) { return JNI_FALSE; }
// The spooler keeps its Java peer across cleanUp: it has no part there.
RDP6(jboolean, setPrintSpooler)(JNIEnv*, jobject, jobject, jobject) { return JNI_FALSE; }

void CleanUpSeamlessManager() {}
