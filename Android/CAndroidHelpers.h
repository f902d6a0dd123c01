#pragma once
// CAndroidHelpers: the Java platform-helper object behind RDP::RdpPlatformHelpers (device model,
// vendor, platform and time-zone names). The process has one, g_androHelp; its peer survives the
// session's clean-up and may be set before or after the library is initialised.
//
// Threads: SetInstance from a Java thread, GetName from any engine thread.
#include <jni.h>

#include "Android/CJavaPeer.h"
#include "Utils/RdpString.h"

class CAndroidHelpers {
public:
    // In the order of the method table.
    enum class Method { PlaySound, TimeZoneName, Platform, Vendor, Model };

    CAndroidHelpers();
    virtual ~CAndroidHelpers() = default;

    // Takes the helper object (null drops it) and looks its methods up on its class, every call.
    bool SetInstance(JNIEnv* env, jobject helper);
    // out = the text the Java name method returns; false (out empty) without a peer or when the call
    // fails.
    bool GetName(Method which, RDP::RdpString& out);

private:
    CJavaPeer m_peer;
};

extern CAndroidHelpers g_androHelp;
CAndroidHelpers* GetAndroidHelper();
