#pragma once
// The CredSSP messages on the wire: the TSRequest the client and server exchange (version 6, raw NTLM
// tokens in negoTokens, no SPNEGO) and the TSCredentials the client delegates. DER throughout.
//
// Threads: any; the functions touch only the cursors they are given.
#include <cstdint>

#include "Utils/RdpBuffer.h"

namespace RDP {

struct TSRequest {
    // A TSRequest never exceeds this, in either direction.
    static constexpr unsigned kMaxLength = 1024;
    static constexpr uint32_t kVersion = 6;
    // From this version on the public key is bound by a hash over the client nonce.
    static constexpr uint32_t kFirstHashVersion = 5;
    static constexpr unsigned kNonceLength = 32;

    uint32_t version = 0;
    RdpReader negoToken;   // the first NegoData item's token (a view into the message)
    RdpReader pubKeyAuth;  // a view into the message
    RdpReader clientNonce;  // a view into the message
    bool hasAuthInfo = false;
    bool hasErrorCode = false;
    uint32_t errorCode = 0;

    // How long the TSRequest beginning at head's p is, from its SEQUENCE header: the total byte count
    // (header included), 0 when more header bytes are needed, -1 when it is no TSRequest or longer
    // than kMaxLength.
    static long FrameLength(const RdpReader& head);
    // Parses exactly one TSRequest at [p, end). Each field must lie inside the SEQUENCE and each part
    // inside its field. A clientNonce is read past; a field with an unknown tag fails; the walk stops
    // behind errorCode.
    static bool Parse(const RdpReader& message, TSRequest& out);

    // Writes {version 6, and each field that is given} at out's p and advances past it. False (nothing
    // written) when it would exceed kMaxLength or the room in out.
    static bool Write(RdpBuffer& out, const RdpReader* negoToken, const RdpReader* pubKeyAuth, const RdpReader* authInfo,
                      const RdpReader* clientNonce = nullptr);
    // TSCredentials holding password credentials (credType 1) with the given UTF-16LE strings.
    static bool WriteCredentials(RdpBuffer& out, const RdpReader& domain, const RdpReader& user,
                                 const RdpReader& password);
};

}  // namespace RDP
