// Drive redirection: the device manager's native. Answered false until the device channel exists.
#include "Android/RDP6ChannelNatives.h"

RDP6(jboolean, setDeviceManager)(JNIEnv*, jobject, jobject, jobject, jboolean) { return JNI_FALSE; }

void CleanUpDeviceManager() {}
