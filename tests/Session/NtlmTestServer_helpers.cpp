/*
 * Plays the server's end of one NTLMv2 session, with state carried from call to call. Challenge()
 * is rebuilt from the public fields on each call, so serverChallenge, flags and targetInfo must
 * not change between sending it and calling Accept(), which hashes it again for the MIC. A
 * successful Accept() leaves the signing keys and two RC4 streams that WrapToClient() and
 * UnwrapFromClient() go on using. Those streams and the sequence numbers carry over between
 * messages, so messages have to be handled once and in order.
 */
#include "NtlmTestServer_helpers.h"

#include <cstring>

namespace NtlmTest {

using namespace ReferenceCrypto;

namespace {

uint16_t U16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b.at(at) | (b.at(at + 1) << 8)); }
uint32_t U32(const Bytes& b, size_t at) { return U16(b, at) | (static_cast<uint32_t>(U16(b, at + 2)) << 16); }

// Reads the 16-bit length at `at` and the 32-bit offset four bytes on; the maximum length between
// them is ignored. An empty result means a zero length or a range past the end.
Bytes Field(const Bytes& msg, size_t at) {
    const uint16_t len = U16(msg, at);
    const uint32_t offset = U32(msg, at + 4);
    if (len == 0) return Bytes();
    // Summed in 64 bits: offset 0xFFFFFFF0 with length 0x20 would wrap to 0x10 in 32 bits and
    // pass.
    if (static_cast<uint64_t>(offset) + len > msg.size()) return Bytes();
    return Bytes(msg.begin() + offset, msg.begin() + offset + len);
}

// The terminating zero is kept because NTLM hashes it as part of each magic constant.
Bytes Constant(const char* text) { return Bytes(text, text + std::strlen(text) + 1); }

Bytes U16Bytes(uint16_t v) { return Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }

}  // namespace

Bytes AvPair(uint16_t id, const Bytes& value) {
    return Cat({U16Bytes(id), U16Bytes(static_cast<uint16_t>(value.size())), value});
}

Bytes AvEol() { return Bytes(4, 0); }

Server::Server(std::string upperUser, std::string password, std::string domain, uint32_t f, Bytes info)
    : flags(f), targetInfo(std::move(info)), upperUser_(std::move(upperUser)), password_(std::move(password)),
      domain_(std::move(domain)) {}

Bytes Server::Challenge() const {
    const Bytes name = Utf16("Server");
    // The payload starts after the fixed part: 8 + 4 + 8 + 4 + 8 + 8 + 8 + 8 = 56, which relies on
    // an 8-byte serverChallenge.
    const uint32_t nameOffset = 56;
    const uint32_t infoOffset = nameOffset + static_cast<uint32_t>(name.size());
    return Cat({Bytes{'N', 'T', 'L', 'M', 'S', 'S', 'P', 0}, Le32(2),
                U16Bytes(static_cast<uint16_t>(name.size())), U16Bytes(static_cast<uint16_t>(name.size())),
                Le32(nameOffset), Le32(flags), serverChallenge, Bytes(8, 0),
                U16Bytes(static_cast<uint16_t>(targetInfo.size())), U16Bytes(static_cast<uint16_t>(targetInfo.size())),
                Le32(targetInfo.empty() ? 0 : infoOffset), Bytes{0x06, 0x00, 0x70, 0x17, 0, 0, 0, 0x0f}, name,
                targetInfo});
}

bool Server::Accept(const Bytes& negotiate, const Bytes& authenticate, std::string* why) {
    if (authenticate.size() < 88 || U32(authenticate, 8) != 3) {
        *why = "not an AUTHENTICATE message";
        return false;
    }
    authenticateFlags = U32(authenticate, 60);
    const Bytes nt = Field(authenticate, 20);
    if (nt.size() < 16 + 28) {
        *why = "NTLMv2 response too short";
        return false;
    }
    const Bytes proof(nt.begin(), nt.begin() + 16);
    ntlmv2Blob.assign(nt.begin() + 16, nt.end());
    const Bytes responseKey = HmacMd5(Md4(Utf16(password_)), Cat({Utf16(upperUser_), Utf16(domain_)}));
    if (HmacMd5(responseKey, Cat({serverChallenge, ntlmv2Blob})) != proof) {
        *why = "NTProofStr does not verify";
        return false;
    }
    const Bytes sessionBaseKey = HmacMd5(responseKey, proof);
    if (authenticateFlags & 0x40000000) {
        Rc4 rc4(sessionBaseKey);
        exportedSessionKey = rc4.Process(Field(authenticate, 52));
        // A missing or out-of-range key field comes back empty from Field() and ends here too.
        if (exportedSessionKey.size() != 16) {
            *why = "no encrypted session key";
            return false;
        }
    } else {
        exportedSessionKey = sessionBaseKey;
    }
    Bytes zeroed = authenticate;
    // The MIC covers the message with its own 16 bytes at offset 72 set to zero.
    std::fill(zeroed.begin() + 72, zeroed.begin() + 88, 0);
    const Bytes mic(authenticate.begin() + 72, authenticate.begin() + 88);
    if (HmacMd5(exportedSessionKey, Cat({negotiate, Challenge(), zeroed})) != mic) {
        *why = "MIC does not verify";
        return false;
    }
    clientSignKey_ = Md5(Cat({exportedSessionKey, Constant("session key to client-to-server signing key magic constant")}));
    serverSignKey_ = Md5(Cat({exportedSessionKey, Constant("session key to server-to-client signing key magic constant")}));
    clientSeal_.SetKey(Md5(Cat({exportedSessionKey, Constant("session key to client-to-server sealing key magic constant")})));
    serverSeal_.SetKey(Md5(Cat({exportedSessionKey, Constant("session key to server-to-client sealing key magic constant")})));
    return true;
}

Bytes Server::WrapToClient(const Bytes& plain) {
    Bytes checksum = HmacMd5(serverSignKey_, Cat({Le32(sendSequence_), plain}));
    checksum.resize(8);
    const bool seal = (authenticateFlags & 0x20) != 0;
    const Bytes body = seal ? serverSeal_.Process(plain) : plain;
    // The body must go through the stream before the checksum, as both draw on the same RC4
    // keystream.
    if (authenticateFlags & 0x40000000) checksum = serverSeal_.Process(checksum);
    return Cat({Le32(1), checksum, Le32(sendSequence_++), body});
}

bool Server::UnwrapFromClient(const Bytes& wrapped, Bytes& plain, std::string* why) {
    if (wrapped.size() < 16 || U32(wrapped, 0) != 1) {
        *why = "bad signature header";
        return false;
    }
    const Bytes body(wrapped.begin() + 16, wrapped.end());
    const bool seal = (authenticateFlags & 0x20) != 0;
    plain = seal ? clientSeal_.Process(body) : body;
    Bytes checksum = HmacMd5(clientSignKey_, Cat({Le32(U32(wrapped, 12)), plain}));
    checksum.resize(8);
    // The expected checksum is encrypted, not the received one decrypted; this uses the 8
    // keystream bytes that follow the body, keeping the stream in step.
    if (authenticateFlags & 0x40000000) checksum = clientSeal_.Process(checksum);
    if (!std::equal(checksum.begin(), checksum.end(), wrapped.begin() + 4)) {
        *why = "checksum does not verify";
        return false;
    }
    // The counter moves on even when the number differs, but not when the checksum has already
    // failed.
    if (U32(wrapped, 12) != receiveSequence_++) {
        *why = "unexpected sequence number";
        return false;
    }
    return true;
}

}  // namespace NtlmTest
