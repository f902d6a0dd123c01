#pragma once
// The per-thread JNI environment of the binding.
//
// Every Java call of the binding starts with GetEnv(). A thread that has an environment stored
// (by SetEnv, or by an earlier GetEnv) gets it back. A thread the VM already knows (a Java thread)
// gets its own environment and is left alone. Any other thread is attached once; the library
// detaches exactly the threads it attached, when they end. Threads that called SetEnv are never
// detached by us.
//
// Threads: any thread; each thread sees only its own environment.
#include <jni.h>

namespace RDP {
class CRdpConnecter;
}

// The session's connection object: created and deleted by the session natives; null without one.
extern RDP::CRdpConnecter* g_prdpConn;

// Records the VM (every call overwrites it; null forgets it) and creates the thread keys once.
void JNIHelpers_Initalize(JavaVM* vm);
// The calling thread's environment; null without a VM or when attaching failed (nothing is stored
// then, so a later call tries again).
JNIEnv* GetEnv();
// Stores a Java thread's own environment so that GetEnv never attaches it; the pthread_setspecific
// result (0 on success).
int SetEnv(JNIEnv* env);
RDP::CRdpConnecter* GetRDPConn();
// Whether the library attached the calling thread to the VM: one of the engine's own threads (its
// loops), never an application's.
bool AttachedByLibrary();
