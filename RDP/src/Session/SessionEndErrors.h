#pragma once
// Error-info codes of how a session ended when no published value says it: the server ending it
// without a reason, and a connection step the server did not answer in time.
//
// Threads: constants only.

namespace RDP {

struct SessionEndError {
    enum xcode_enum : unsigned {
        // The server ended the session (closed the connection, deactivated it or sent its Disconnect
        // Provider Ultimatum) without an error info, and the client had not asked to disconnect.
        EndedByServer = 0x20040,
        // A read of the connection sequence (before the session was active) ran out of time.
        ConnectTimedOut = 0x20041,
    };
};

}  // namespace RDP
