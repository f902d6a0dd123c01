#pragma once
// The channel adapters' side of the RDP6 natives. Each channel's adapter has a file of its own
// here (RDP6SeamlessNatives.cpp, RDP6ClipboardSoundNatives.cpp, RDP6DeviceNatives.cpp,
// RDP6TouchNatives.cpp) with its natives and its part of cleanUp; until a channel exists its natives
// take nothing and answer false (or do nothing), and sessions run without it. Every native holds a
// CSessionScope for its whole call; one that needs the connection or its channel answers false
// without it.
#include <jni.h>

#include "Android/CSessionScope.h"
#include "Utils/RdpString.h"

#define RDP6(ret, name) extern "C" JNIEXPORT ret JNICALL Java_com_qel_client_nativewrappers_RDP6_##name

// The adapters' parts of cleanUp, run in this order after the surface's and before the event
// handler's. Each drops its Java peer and its back pointer to its channel.
void CleanUpSeamlessManager(JNIEnv* env);
void CleanUpSound();
void CleanUpClipboard();
void CleanUpDeviceManager();

// The text of a Java AndroidString (null: the empty text).
RDP::RdpString FromJava(JNIEnv* env, jobject text);

// Audio mode 1 (no audio): the sound adapter refuses the server's formats.
void DenySoundFormats();
