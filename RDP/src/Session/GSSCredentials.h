#pragma once
// GSSCredentials: what the security package authenticates with. CredSSP fills it from the connection
// settings; the security context keeps a pointer to it for its whole life.
//
// Threads: the thread that runs the handshake.
#include "Utils/RdpString.h"

namespace RDP {

struct GSSCredentials {
    RdpString user;
    RdpString password;
    RdpString domain;
    RdpString hostname;  // the NTLM workstation name
    RdpString server;    // stands in for an empty domain in the delegated credentials
};

}  // namespace RDP
