#pragma once
// CNTLM: the client side of NTLMv2 behind CredSSP: NEGOTIATE, CHALLENGE and AUTHENTICATE, the
// session keys with extended session security, and the signing and sealing of wrapped messages.
//
// The client challenge and the exported session key are drawn fresh for each handshake; the
// exported key travels encrypted under the key-exchange key. The MIC covers the three messages
// whole. Wrapped messages from the server must carry the next sequence number.
//
// Threads: one handshake on one thread (the connection's receive thread, inside CredSSP).
#include <cstdint>
#include <functional>
#include <vector>

#include "Crypto/CryptoARC4_openssl.h"
#include "Session/Security/IGSSAPI.h"
#include "Session/Security/NtlmMessages.h"

namespace RDP {

class CNTLM : public IGSSAPI {
public:
    // Where the context draws random bytes (client challenge, exported session key) and the time it
    // puts into its response when the server sent none, as a FILETIME (100 ns units since 1601).
    struct Sources {
        std::function<bool(unsigned char*, unsigned)> random;
        std::function<uint64_t()> fileTimeNow;
        // The platform's secure generator and the wall clock.
        static Sources Platform();
    };

    static constexpr unsigned kSignatureLength = 16;

    explicit CNTLM(const GSSCredentials* credentials, Sources sources = Sources::Platform());
    ~CNTLM() override;
    CNTLM(const CNTLM&) = delete;
    CNTLM& operator=(const CNTLM&) = delete;

    // Null input: the NEGOTIATE message (ContinueNeeded). The CHALLENGE message: the AUTHENTICATE
    // message and the session keys (Complete). Failure on anything else.
    int InitSecContext(const RdpReader* input, RdpBuffer& output) override;
    int CompleteSecContext() override { return GSSStatus::Complete; }
    void DeleteSecContext() override;
    int Wrap(const RdpReader& in, RdpBuffer& out) override;
    int UnWrap(const RdpReader& in, RdpBuffer& out) override;
    unsigned GetMinWrapBufferSize(unsigned n) override { return n + kSignatureLength; }

    // The flags of the last message built; the AUTHENTICATE flags govern Wrap and UnWrap.
    uint32_t getNegotiateFlags() const { return flags_; }

    // The flags this client answers a CHALLENGE carrying serverFlags with.
    static uint32_t GenerateAuthNegoFlags(uint32_t serverFlags, bool serverTimestamp);
    // HMAC-MD5 keyed with MD4(UTF-16 password) over UTF-16 upper-case user || UTF-16 domain.
    static bool NTOWFv2(const RdpString& password, const RdpString& user, const RdpString& domain,
                        unsigned char out[16]);
    // MD5(sessionKey || constant with its NUL) with extended session security; 16 zero bytes without.
    static bool SIGNKEY(uint32_t flags, const unsigned char sessionKey[16], const char* constant,
                        unsigned char out[16]);
    // The sealing key and its length (0 on failure).
    static unsigned SEALKEY(uint32_t flags, const unsigned char sessionKey[16], const char* constant,
                            unsigned char out[16]);
    // MsvAvChannelBindings: MD5 of a gss_channel_bindings structure with empty addresses and the
    // application data "tls-server-end-point:" || endPoint; 16 zero bytes without an end point.
    static bool ChannelBindingsHash(const std::vector<unsigned char>& endPoint, unsigned char out[16]);
    // The AV pairs of the NTLMv2 response: the server's pairs (up to its MsvAvEOL) without any
    // MsvAvFlags, MsvAvTargetName or MsvAvChannelBindings of its own, then MsvAvFlags with MIC-present
    // (and the server's flag bits), MsvAvChannelBindings, MsvAvTargetName and MsvAvEOL.
    static bool ClientAvPairs(const RdpReader& serverPairs, const unsigned char channelBindings[16],
                              const RdpString& targetName, std::vector<unsigned char>& out);
    // HMAC-MD5(signingKey, sequence as u32 LE || len bytes at message's p).
    static bool GenerateMACChecksum(uint32_t sequence, const unsigned char signingKey[16], const RdpReader& message,
                                    unsigned len, unsigned char out[16]);

private:
    int NegotiationMsg(RdpBuffer& output);
    int AuthenticateMsg(const RdpReader& challengeMessage, RdpBuffer& output);
    bool DeriveKeys(const unsigned char exportedSessionKey[16]);
    bool ComputeMic(const unsigned char exportedSessionKey[16], const unsigned char* authenticate, unsigned length,
                    unsigned char mic[16]) const;

    const GSSCredentials* credentials_;
    Sources sources_;
    std::vector<unsigned char> negotiate_;  // as sent, for the MIC
    std::vector<unsigned char> challenge_;  // as received, for the MIC
    uint32_t flags_ = 0;
    uint32_t sendSequence_ = 0;
    uint32_t receiveSequence_ = 0;
    bool established_ = false;
    Crypto::ARC4 clientSeal_;
    Crypto::ARC4 serverSeal_;
    unsigned char clientSigningKey_[16] = {};
    unsigned char serverSigningKey_[16] = {};
};

}  // namespace RDP
