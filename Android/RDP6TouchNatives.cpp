// Touch input: nothing is sent until the multitouch channel exists.
#include "Android/RDP6ChannelNatives.h"

RDP6(void, sendTouchEvent)(JNIEnv*, jobject) {}
