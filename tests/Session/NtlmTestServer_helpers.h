#pragma once
// The server side of an NTLMv2 handshake, computed independently of the client code (ReferenceCrypto):
// it builds a CHALLENGE, checks the client's AUTHENTICATE (NTProofStr, MIC, session key) and seals
// and unseals wrapped messages with the server's keys.
#include <string>

#include "ReferenceCrypto_helpers.h"

namespace NtlmTest {

using ReferenceCrypto::Bytes;

Bytes AvPair(uint16_t id, const Bytes& value);
Bytes AvEol();

class Server {
public:
    // user in upper case as the server compares it; targetInfo: the pairs including MsvAvEOL.
    Server(std::string upperUser, std::string password, std::string domain, uint32_t flags, Bytes targetInfo);

    Bytes Challenge() const;
    // Checks the AUTHENTICATE message against the NEGOTIATE and this CHALLENGE; derives the keys.
    bool Accept(const Bytes& negotiate, const Bytes& authenticate, std::string* why);

    Bytes WrapToClient(const Bytes& plain);
    bool UnwrapFromClient(const Bytes& wrapped, Bytes& plain, std::string* why);

    Bytes serverChallenge{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    uint32_t flags;
    Bytes targetInfo;
    Bytes exportedSessionKey;
    Bytes ntlmv2Blob;  // the client's response after NTProofStr
    uint32_t authenticateFlags = 0;

private:
    std::string upperUser_, password_, domain_;
    Bytes clientSignKey_, serverSignKey_;
    ReferenceCrypto::Rc4 clientSeal_, serverSeal_;
    uint32_t sendSequence_ = 0, receiveSequence_ = 0;
};

}  // namespace NtlmTest
