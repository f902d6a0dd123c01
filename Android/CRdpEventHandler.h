#pragma once
// CRdpEventHandler: the platform's credential prompt over a Java event-handler object, which may
// show a dialog and answer with a new user name and password.
//
// Threads: SetInstance and CleanUp on Java threads (the natives); OnUI_RequestCredentialsUpdate on
// the thread that runs the connection, which the Java side may block until the user answers.
#include <jni.h>

#include <atomic>

#include "Android/CJavaPeer.h"
#include "Session/IRdpEventHandler.h"

namespace RDP {

class CRdpEventHandler : public IRdpEventHandler {
public:
    CRdpEventHandler();

    // Takes the Java handler (replacing any earlier one) and looks its methods up on its class.
    bool SetInstance(jobject handler);
    // Drops the Java handler; afterwards requests answer 0.
    void CleanUp();
    // Asks the Java handler; on a true answer reads the new user name and password into user and
    // password and returns 1. 0, both unchanged, without a handler, on a false answer, or when
    // either text cannot be had.
    int OnUI_RequestCredentialsUpdate(RdpString& user, RdpString& password) override;
    // Why the last request gave no credentials, for the log (null after one that gave them, or
    // when none was made since); clears it.
    const char* TakeRefusal() { return m_refusal.exchange(nullptr); }

private:
    CJavaPeer m_peer;
    std::atomic<const char*> m_refusal{nullptr};
};

}  // namespace RDP

extern RDP::CRdpEventHandler g_rdpEventHandler;
