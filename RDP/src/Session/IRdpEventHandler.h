#pragma once
// IRdpEventHandler: the platform's prompt for new credentials.
//
// Threads: called on the thread that runs the connection; the platform may block it until the user
// answers.
#include "Utils/RdpString.h"

namespace RDP {

class IRdpEventHandler {
public:
    virtual ~IRdpEventHandler() = default;

    // Non-zero when the user supplied new credentials, which are then in user and password; 0 (the
    // default) when there are none, leaving both as they were.
    virtual int OnUI_RequestCredentialsUpdate(RdpString& user, RdpString& password) {
        (void)user;
        (void)password;
        return 0;
    }

    // The process-wide handler that never has credentials, for settings the platform gave none.
    static IRdpEventHandler* GetDefault() {
        static IRdpEventHandler handler;
        return &handler;
    }
};

}  // namespace RDP
