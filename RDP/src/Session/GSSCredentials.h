#pragma once
// GSSCredentials: what the security package authenticates with. CredSSP fills it from the connection
// settings; the security context keeps a pointer to it for its whole life.
//
// Threads: the thread that runs the handshake.
#include <vector>

#include "Utils/RdpString.h"

namespace RDP {

struct GSSCredentials {
    RdpString user;
    RdpString password;
    RdpString domain;
    RdpString hostname;  // the NTLM workstation name
    RdpString server;    // stands in for an empty domain in the delegated credentials
    // The service the client means to reach ("TERMSRV/<host>"), sent as MsvAvTargetName.
    RdpString targetName;
    // The TLS server certificate's end-point hash (tls-server-end-point), for MsvAvChannelBindings;
    // empty when the transport gives no certificate.
    std::vector<unsigned char> tlsServerEndPoint;
};

}  // namespace RDP
