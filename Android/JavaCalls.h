#pragma once
// Small checked JNI calls shared by the platform objects. None leaves a Java exception pending:
// a failed lookup or a throwing Java method is a failure result.
#include <jni.h>

#include "Utils/RdpString.h"

// The method id, or null (exception cleared) when the class has no such method.
jmethodID LookupMethod(JNIEnv* env, jclass cls, const char* name, const char* signature);

// Calls a method returning com/qel/client/nativewrappers/AndroidString on obj and stores its text in
// out. False, out unchanged, when anything is missing, the method throws or returns null.
bool CallStringMethod(JNIEnv* env, jobject obj, jmethodID method, RDP::RdpString& out);
