/*
 * Runs the client side of an NTLMv2 handshake and then signs, encrypts and checks the messages
 * exchanged under it. InitSecContext is called first without input to write the NEGOTIATE message,
 * then with the server's CHALLENGE to write the AUTHENTICATE message. Copies of the first two
 * messages are kept because the MIC in the third covers all three. The handshake ends by deriving
 * separate signing and sealing keys for each direction, and only then do Wrap and UnWrap work.
 * Both depend on running state, an RC4 stream and a sequence number per direction, so messages
 * must be processed exactly once and in the order they travel.
 */
#include "Session/Security/CNTLM.h"

#include <cstring>
#include <initializer_list>
#include <utility>

#include <openssl/crypto.h>

#include "Crypto/CryptoHMAC_openssl.h"
#include "Crypto/CryptoMD4_openssl.h"
#include "Crypto/CryptoMD5_openssl.h"
#include "PAL/RdpPlatformHelpers.h"
#include "PAL/RdpTime.h"
#include "PAL/RdpTrace.h"

namespace RDP {

namespace {

// SIGNKEY and SEALKEY hash these strings including the terminating zero byte, so both the text and
// the terminator are part of the key derivation.
const char kClientSigning[] = "session key to client-to-server signing key magic constant";
const char kServerSigning[] = "session key to server-to-client signing key magic constant";
const char kClientSealing[] = "session key to client-to-server sealing key magic constant";
const char kServerSealing[] = "session key to server-to-client sealing key magic constant";

constexpr unsigned kKeyLength = 16;
// Only the first 8 of the 16 HMAC-MD5 bytes go into a message signature.
constexpr unsigned kChecksumLength = 8;
constexpr unsigned kLmResponseLength = 24;
constexpr unsigned kNtProofLength = 16;
// RespType, HiRespType, six reserved bytes, timestamp, client challenge, four reserved bytes.
constexpr unsigned kBlobHeaderLength = 28;
// Seconds from 1601-01-01 (FILETIME's origin) to 1970-01-01.
constexpr uint64_t kFileTimeEpochSeconds = 11644473600ULL;
// A CHALLENGE comes out of a 1024-byte TSRequest; anything near this is not one.
constexpr size_t kMaxChallengeLength = 0x10000;

// Borrows its bytes, which must stay alive until the Hmac call returns.
struct Span {
    const unsigned char* data;
    size_t length;
};

// HMAC-MD5 over the parts in list order, as if they were one contiguous buffer. Splitting the
// input differently gives the same result, changing the order does not.
bool Hmac(const unsigned char* key, unsigned keyLength, std::initializer_list<Span> parts, unsigned char out[16]) {
    Crypto::HMAC hmac;
    if (!hmac.Init(Crypto::HMAC::HMAC_HASH_MD5, key, static_cast<int>(keyLength))) return false;
    for (const Span& s : parts)
        if (!hmac.Update(s.data, static_cast<unsigned>(s.length))) return false;
    return hmac.Final(out) == static_cast<int>(Crypto::HMAC::MacLength);
}

// The UTF-16LE bytes of a string, without terminator.
std::vector<unsigned char> Utf16(const RdpString& text) {
    // The bytes are copied out of the view so that the caller owns them and can wipe them, as
    // NTOWFv2 does with the password.
    RdpReader view;
    text.ToUnicode(view);
    return std::vector<unsigned char>(view.p, view.p + view.remaining());
}

// Key material on the stack, wiped when it goes.
struct SecretBlock {
    unsigned char bytes[16] = {};
    // OPENSSL_cleanse is used because a plain memset just before the object dies may be optimised
    // away.
    ~SecretBlock() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

// Writes an 8-byte field descriptor: length, maximum length (the same value here) and offset from
// the start of the message. The length is narrowed to 16 bits, so AuthenticateMsg checks the
// 0xFFFF limit before it calls this.
bool WriteField(RdpBuffer& header, size_t length, uint32_t offset) {
    return header.out_uint16_le(static_cast<uint16_t>(length)) && header.out_uint16_le(static_cast<uint16_t>(length)) &&
           header.out_uint32_le(offset);
}

}  // namespace

// Supplies the real random generator and clock. Both are replaceable functions, so a handshake can
// be run with fixed values.
CNTLM::Sources CNTLM::Sources::Platform() {
    Sources s;
    s.random = [](unsigned char* out, unsigned count) { return RdpPlatformHelpers::GetRandom(out, count); };
    s.fileTimeNow = [] {
        const int64_t us = GetTimeInMicroseconds();
        // Shifts Unix microseconds to the 1601 origin, then multiplies by 10 to get 100 ns units.
        // A clock at 0 gives 116444736000000000, and a negative reading is treated as 0.
        return (static_cast<uint64_t>(us < 0 ? 0 : us) + kFileTimeEpochSeconds * 1000000ULL) * 10ULL;
    };
    return s;
}

// Only the pointer to the credentials is stored, so they must outlive the handshake. A null
// pointer makes AuthenticateMsg fail.
CNTLM::CNTLM(const GSSCredentials* credentials, Sources sources)
    : credentials_(credentials), sources_(std::move(sources)) {}

// The signing keys are wiped here because DeleteSecContext leaves them in place.
CNTLM::~CNTLM() {
    DeleteSecContext();
    OPENSSL_cleanse(clientSigningKey_, sizeof clientSigningKey_);
    OPENSSL_cleanse(serverSigningKey_, sizeof serverSigningKey_);
}

// Frees the stored handshake messages, which only the MIC needs. Keys, sequence numbers and the
// established state stay, so Wrap and UnWrap still work afterwards, while a pending handshake can
// no longer accept a CHALLENGE.
void CNTLM::DeleteSecContext() {
    negotiate_.clear();
    negotiate_.shrink_to_fit();
    challenge_.clear();
    challenge_.shrink_to_fit();
}

// Builds the flags of the AUTHENTICATE message from a fixed set the client insists on plus a few
// that follow the server. The fixed set appears even if the server left it out, so a caller that
// needs to know what the server agreed to must look at serverFlags.
uint32_t CNTLM::GenerateAuthNegoFlags(uint32_t serverFlags, bool serverTimestamp) {
    uint32_t flags = NtlmFlag::Unicode | NtlmFlag::RequestTarget | NtlmFlag::Sign | NtlmFlag::Ntlm |
                     NtlmFlag::AlwaysSign | NtlmFlag::ExtendedSessionSecurity | NtlmFlag::Negotiate128;
    flags |= serverFlags & (NtlmFlag::Seal | NtlmFlag::OemDomainSupplied | NtlmFlag::OemWorkstationSupplied |
                            NtlmFlag::KeyExchange);
    // These flags are added only when the server offers extended session security. TargetInfo
    // depends on the timestamp in the CHALLENGE and not on the server's own TargetInfo flag.
    if (serverFlags & NtlmFlag::ExtendedSessionSecurity) {
        flags |= NtlmFlag::Negotiate56;
        if (serverFlags & NtlmFlag::Version) flags |= NtlmFlag::Version;
        if (serverTimestamp) flags |= NtlmFlag::TargetInfo;
    }
    return flags;
}

// Computes the NTLMv2 response key: HMAC-MD5, keyed with the MD4 hash of the UTF-16LE password,
// over the user name followed by the domain. Only the user name is uppercased; the domain goes in
// exactly as given, so its case affects the result.
bool CNTLM::NTOWFv2(const RdpString& password, const RdpString& user, const RdpString& domain,
                    unsigned char out[16]) {
    std::vector<unsigned char> pw = Utf16(password);
    SecretBlock key;
    RdpBuffer pwView(pw.data(), pw.size());
    const bool hashed = Crypto::MD4::GetHash(pwView, static_cast<unsigned>(pw.size()), key.bytes);
    // Wiped before the result is tested, so the password copy is also cleared when hashing fails.
    OPENSSL_cleanse(pw.data(), pw.size());
    if (!hashed) return false;
    RdpString upper;
    user.ToUppercase(upper);
    const std::vector<unsigned char> u = Utf16(upper);
    const std::vector<unsigned char> d = Utf16(domain);
    return Hmac(key.bytes, kKeyLength, {{u.data(), u.size()}, {d.data(), d.size()}}, out);
}

// Signing key for one direction: MD5 of the session key and the direction's constant. Without
// extended session security there is no such key, and the output is zeroed.
bool CNTLM::SIGNKEY(uint32_t flags, const unsigned char sessionKey[16], const char* constant, unsigned char out[16]) {
    if (!(flags & NtlmFlag::ExtendedSessionSecurity)) {
        std::memset(out, 0, kKeyLength);
        return true;
    }
    Crypto::MD5 md5;
    return md5.Update(sessionKey, kKeyLength) &&
           md5.Update(reinterpret_cast<const unsigned char*>(constant), static_cast<unsigned>(std::strlen(constant) + 1)) &&
           md5.Final(out);
}

// Sealing key for one direction. Returns the number of key bytes written to out, or 0 on failure;
// the length matters because it is passed on as the RC4 key length.
unsigned CNTLM::SEALKEY(uint32_t flags, const unsigned char sessionKey[16], const char* constant,
                        unsigned char out[16]) {
    if (flags & NtlmFlag::ExtendedSessionSecurity) {
        // The negotiated strength limits how much of the session key is hashed: 16 bytes for
        // 128-bit, 7 for 56-bit, otherwise 5. The MD5 result is 16 bytes long in each case.
        const unsigned n = (flags & NtlmFlag::Negotiate128) ? 16 : (flags & NtlmFlag::Negotiate56) ? 7 : 5;
        Crypto::MD5 md5;
        const bool ok = md5.Update(sessionKey, n) &&
                        md5.Update(reinterpret_cast<const unsigned char*>(constant),
                                   static_cast<unsigned>(std::strlen(constant) + 1)) &&
                        md5.Final(out);
        return ok ? kKeyLength : 0;
    }
    // The weaker LM key form is 8 bytes long: 7 session key bytes and 0xA0 for 56-bit, or 5
    // session key bytes followed by E5 38 B0.
    if (flags & NtlmFlag::LmKey) {
        static const unsigned char k40[3] = {0xE5, 0x38, 0xB0};
        if (flags & NtlmFlag::Negotiate56) {
            std::memcpy(out, sessionKey, 7);
            out[7] = 0xA0;
        } else {
            std::memcpy(out, sessionKey, 5);
            std::memcpy(out + 5, k40, sizeof k40);
        }
        return 8;
    }
    std::memcpy(out, sessionKey, kKeyLength);
    return kKeyLength;
}

// HMAC-MD5 over the sequence number in little-endian form and then the plaintext, so sequence 1
// contributes 01 00 00 00. Including the number ties a checksum to its place in the stream. It
// writes 16 bytes, of which the callers use the first 8.
bool CNTLM::GenerateMACChecksum(uint32_t sequence, const unsigned char signingKey[16], const RdpReader& message,
                                unsigned len, unsigned char out[16]) {
    if (!message.has(len)) return false;
    unsigned char seq[4];
    RdpBuffer w(seq, sizeof seq);
    w.out_uint32_le(sequence);
    return Hmac(signingKey, kKeyLength, {{seq, sizeof seq}, {message.p, len}}, out);
}

// MD5 over a channel bindings structure whose only filled part is the application data, the prefix
// followed by the certificate hash. An empty endPoint yields 16 zero bytes, and ClientAvPairs
// still sends those as a pair.
bool CNTLM::ChannelBindingsHash(const std::vector<unsigned char>& endPoint, unsigned char out[16]) {
    std::memset(out, 0, kKeyLength);
    if (endPoint.empty()) return true;
    static const char kPrefix[] = "tls-server-end-point:";
    const size_t prefix = sizeof kPrefix - 1;
    // initiator_addrtype, initiator_address length, acceptor_addrtype, acceptor_address length: all 0.
    unsigned char header[20] = {};
    RdpBuffer h(header + 16, 4);
    // The length sits in the last four of the 20 header bytes. A 32-byte hash gives 21 + 32 = 53,
    // and MD5 then covers 73 bytes in total.
    h.out_uint32_le(static_cast<uint32_t>(prefix + endPoint.size()));
    Crypto::MD5 md5;
    return md5.Update(header, sizeof header) &&
           md5.Update(reinterpret_cast<const unsigned char*>(kPrefix), static_cast<unsigned>(prefix)) &&
           md5.Update(endPoint.data(), static_cast<unsigned>(endPoint.size())) && md5.Final(out);
}

// Turns the server's AV pairs into the client's list: the server's pairs first, then flags,
// channel bindings, target name and the terminator. The terminator is not filtered out of
// serverPairs, so the input must come without one; otherwise it would land ahead of the added
// pairs and end the list early.
bool CNTLM::ClientAvPairs(const RdpReader& serverPairs, const unsigned char channelBindings[16],
                          const RdpString& targetName, std::vector<unsigned char>& out) {
    out.clear();
    uint32_t avFlags = 0;
    RdpReader in = serverPairs;
    auto put16 = [&out](uint16_t v) {
        out.push_back(static_cast<unsigned char>(v));
        out.push_back(static_cast<unsigned char>(v >> 8));
    };
    while (!in.empty()) {
        // Remembers where the pair's 4-byte header begins, so that header and value can be copied
        // together.
        const unsigned char* pair = in.p;
        const uint16_t id = in.in_uint16_le();
        const uint16_t len = in.in_uint16_le();
        RdpReader value;
        if (!in.in_sub(value, len)) return false;
        // Flag bits from the server are collected and written once below with the MIC bit added,
        // which avoids a second flags pair in the list.
        if (id == NtlmMessage::kAvFlags) {
            if (len != 4) return false;
            avFlags |= value.in_uint32_le();
        } else if (id != NtlmMessage::kAvTargetName && id != NtlmMessage::kAvChannelBindings) {
            // Copied byte for byte in the server's order. Target name and channel bindings are
            // left out because the client states its own values below.
            out.insert(out.end(), pair, static_cast<const unsigned char*>(in.p));
        }
    }
    avFlags |= NtlmMessage::kAvFlagMicPresent;
    put16(NtlmMessage::kAvFlags);
    put16(4);
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<unsigned char>(avFlags >> shift));
    put16(NtlmMessage::kAvChannelBindings);
    put16(kKeyLength);
    out.insert(out.end(), channelBindings, channelBindings + kKeyLength);
    const std::vector<unsigned char> name = Utf16(targetName);
    if (name.size() > 0xFFFF) return false;
    put16(NtlmMessage::kAvTargetName);
    put16(static_cast<uint16_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
    put16(NtlmMessage::kAvEol);
    put16(0);
    return true;
}

// A null input starts the handshake and yields ContinueNeeded; the next call passes the CHALLENGE
// and yields Complete. A CHALLENGE is refused before NEGOTIATE has been written, since the MIC
// would lack its first message.
int CNTLM::InitSecContext(const RdpReader* input, RdpBuffer& output) {
    if (!input) return NegotiationMsg(output);
    if (negotiate_.empty() || established_) return GSSStatus::Failure;  // one handshake per context
    return AuthenticateMsg(*input, output);
}

int CNTLM::NegotiationMsg(RdpBuffer& output) {
    unsigned char* start = output.out_ptr();
    if (!NtlmMessage::WriteNegotiate(output)) return GSSStatus::Failure;
    // Keeps the exact bytes sent, because the server computes the MIC over what it received.
    negotiate_.assign(start, output.out_ptr());
    flags_ = NtlmMessage::kNegotiateFlags;
    // Narrows output to the message just written, so the caller sends its full extent.
    output = RdpBuffer(start, output.out_ptr());
    return GSSStatus::ContinueNeeded;
}

// Fills the keys for both directions: the client keys serve Wrap, the server keys UnWrap. It reads
// flags_, which must already hold the final negotiated flags. SetKey also starts both RC4 streams,
// so this runs once per handshake.
bool CNTLM::DeriveKeys(const unsigned char exportedSessionKey[16]) {
    SecretBlock clientSealing, serverSealing;
    if (!SIGNKEY(flags_, exportedSessionKey, kClientSigning, clientSigningKey_)) return false;
    if (!SIGNKEY(flags_, exportedSessionKey, kServerSigning, serverSigningKey_)) return false;
    const unsigned clientLength = SEALKEY(flags_, exportedSessionKey, kClientSealing, clientSealing.bytes);
    const unsigned serverLength = SEALKEY(flags_, exportedSessionKey, kServerSealing, serverSealing.bytes);
    return clientLength && serverLength && clientSeal_.SetKey(clientSealing.bytes, static_cast<int>(clientLength)) &&
           serverSeal_.SetKey(serverSealing.bytes, static_cast<int>(serverLength));
}

// HMAC-MD5 under the exported session key over NEGOTIATE, CHALLENGE and AUTHENTICATE in that
// order. The MIC field inside the AUTHENTICATE message must still be zero at this point.
bool CNTLM::ComputeMic(const unsigned char exportedSessionKey[16], const unsigned char* authenticate,
                       unsigned length, unsigned char mic[16]) const {
    return Hmac(exportedSessionKey, kKeyLength,
                {{negotiate_.data(), negotiate_.size()}, {challenge_.data(), challenge_.size()}, {authenticate, length}},
                mic);
}

// Answers the CHALLENGE. It builds the NTLMv2 response first, since its size fixes the layout,
// then checks that everything fits, derives the keys, writes the message and finally patches in
// the MIC. The context counts as established only if every step succeeds.
int CNTLM::AuthenticateMsg(const RdpReader& challengeMessage, RdpBuffer& output) {
    if (!credentials_ || challengeMessage.remaining() > kMaxChallengeLength) return GSSStatus::Failure;
    NtlmChallenge challenge;
    if (!NtlmChallenge::Parse(challengeMessage, challenge)) {
        RdpTrace::print(1, "NTLM: malformed CHALLENGE message\n");
        return GSSStatus::Failure;
    }
    // This result contains Sign whatever the server sent, which is why the signing and sealing
    // test below looks at challenge.flags instead.
    const uint32_t flags = GenerateAuthNegoFlags(challenge.flags, challenge.hasTimestamp);
    const bool keyExchange = (flags & NtlmFlag::KeyExchange) != 0;

    const std::vector<unsigned char> domain = Utf16(credentials_->domain);
    const std::vector<unsigned char> user = Utf16(credentials_->user);
    const std::vector<unsigned char> workstation = Utf16(credentials_->hostname);
    const bool withDomain = (flags & NtlmFlag::OemDomainSupplied) || !domain.empty();
    const bool withWorkstation = (flags & NtlmFlag::OemWorkstationSupplied) || !workstation.empty();

    // Without signing and sealing the credentials and the key binding would travel unprotected.
    if ((challenge.flags & (NtlmFlag::Sign | NtlmFlag::Seal)) != (NtlmFlag::Sign | NtlmFlag::Seal)) {
        RdpTrace::print(1, "NTLM: the CHALLENGE drops signing or sealing (flags 0x%08X)\n", challenge.flags);
        return GSSStatus::Failure;
    }

    // The NTLMv2 response behind NTProofStr: header, the AV pairs with MsvAvEOL, four zero bytes.
    unsigned char clientChallenge[8];
    unsigned char timestamp[8];
    // This test for a missing random source also covers the second use below, where the session
    // key is drawn.
    if (!sources_.random || !sources_.random(clientChallenge, sizeof clientChallenge)) return GSSStatus::Failure;
    // The server's timestamp is repeated when there is one; the local clock is only the fallback.
    if (challenge.hasTimestamp) {
        std::memcpy(timestamp, challenge.timestamp, sizeof timestamp);
    } else {
        RdpBuffer t(timestamp, sizeof timestamp);
        t.out_uint64_le(sources_.fileTimeNow ? sources_.fileTimeNow() : 0);
    }
    unsigned char bindings[16];
    std::vector<unsigned char> pairs;
    if (!ChannelBindingsHash(credentials_->tlsServerEndPoint, bindings) ||
        !ClientAvPairs(challenge.avPairs, bindings, credentials_->targetName, pairs)) {
        return GSSStatus::Failure;
    }
    // With no server pairs and an empty target name the list takes 8 + 20 + 4 + 4 = 36 bytes, so
    // the blob is 28 + 36 + 4 = 68 bytes and the whole NT response 84.
    std::vector<unsigned char> blob(kBlobHeaderLength + pairs.size() + 4, 0);
    {
        RdpBuffer b(blob.data(), blob.size());
        b.out_uint8(1);
        b.out_uint8(1);
        b.out_fill(0, 6);
        b.out_copy(timestamp, sizeof timestamp);
        b.out_copy(clientChallenge, sizeof clientChallenge);
        b.out_fill(0, 4);
        b.out_copy(pairs.data(), pairs.size());
        // The trailing four zero bytes stay as the vector was filled.
    }

    // Sizes are summed in 64 bits and checked against the field and buffer limits before anything
    // is narrowed to 16 or 32 bits.
    const uint64_t ntLength = kNtProofLength + blob.size();
    const uint64_t keyLength = keyExchange ? kKeyLength : 0;
    const uint64_t payload = kLmResponseLength + ntLength + (withDomain ? domain.size() : 0) + user.size() +
                             (withWorkstation ? workstation.size() : 0) + keyLength;
    const uint64_t total = NtlmMessage::kAuthenticateHeaderLength + payload;
    if (ntLength > 0xFFFF || domain.size() > 0xFFFF || user.size() > 0xFFFF || workstation.size() > 0xFFFF ||
        total > output.remaining()) {
        RdpTrace::print(1, "NTLM: the AUTHENTICATE message does not fit (%u bytes)\n", static_cast<unsigned>(total));
        return GSSStatus::Failure;
    }

    SecretBlock responseKey, ntProof, sessionBaseKey, exportedSessionKey;
    if (!NTOWFv2(credentials_->password, credentials_->user, credentials_->domain, responseKey.bytes)) {
        return GSSStatus::Failure;
    }
    // The proof covers the server's challenge and the complete blob, so the blob must not change
    // after this. The session base key is then an HMAC of the proof under the same response key.
    if (!Hmac(responseKey.bytes, kKeyLength, {{challenge.serverChallenge, 8}, {blob.data(), blob.size()}},
              ntProof.bytes) ||
        !Hmac(responseKey.bytes, kKeyLength, {{ntProof.bytes, kNtProofLength}}, sessionBaseKey.bytes)) {
        return GSSStatus::Failure;
    }
    // KXKEY is the session base key itself: LM_KEY and NON_NT_SESSION_KEY are never negotiated.
    unsigned char encryptedSessionKey[16] = {};
    // With key exchange a fresh random key becomes the session key and travels encrypted with RC4
    // under the session base key. Without it the base key itself is used and nothing is sent.
    if (keyExchange) {
        if (!sources_.random(exportedSessionKey.bytes, kKeyLength)) return GSSStatus::Failure;
        Crypto::ARC4 rc4;
        // ProcessString encrypts in place, so it works on a copy and the plain key remains for
        // DeriveKeys.
        std::memcpy(encryptedSessionKey, exportedSessionKey.bytes, kKeyLength);
        if (!rc4.SetKey(sessionBaseKey.bytes, kKeyLength) || !rc4.ProcessString(encryptedSessionKey, kKeyLength)) {
            return GSSStatus::Failure;
        }
    } else {
        std::memcpy(exportedSessionKey.bytes, sessionBaseKey.bytes, kKeyLength);
    }

    // Payload offsets, in the order the fields are written.
    uint32_t offset = NtlmMessage::kAuthenticateHeaderLength;
    // With an 88-byte header the LM response starts at 88 and the NT response at 112; an 84-byte
    // NT response puts the domain at 196. The payload writes below must keep this order.
    const uint32_t lmOffset = offset;
    offset += kLmResponseLength;
    const uint32_t ntOffset = offset;
    offset += static_cast<uint32_t>(ntLength);
    const uint32_t domainOffset = offset;
    if (withDomain) offset += static_cast<uint32_t>(domain.size());
    const uint32_t userOffset = offset;
    offset += static_cast<uint32_t>(user.size());
    const uint32_t workstationOffset = offset;
    if (withWorkstation) offset += static_cast<uint32_t>(workstation.size());
    const uint32_t keyOffset = offset;

    unsigned char* start = output.out_ptr();
    RdpBuffer w(start, static_cast<size_t>(total));
    NtlmMessage::WriteSignature(w);
    w.out_uint32_le(3);
    WriteField(w, kLmResponseLength, lmOffset);
    WriteField(w, static_cast<size_t>(ntLength), ntOffset);
    // An absent field still takes 8 zero bytes, which keeps the later header fields at their fixed
    // positions.
    if (withDomain) WriteField(w, domain.size(), domainOffset); else w.out_fill(0, 8);
    if (!user.empty()) WriteField(w, user.size(), userOffset); else w.out_fill(0, 8);
    if (withWorkstation) WriteField(w, workstation.size(), workstationOffset); else w.out_fill(0, 8);
    if (keyExchange) WriteField(w, kKeyLength, keyOffset); else w.out_fill(0, 8);
    w.out_uint32_le(flags);
    // Version and MIC keep their places (64 and 72) whether or not VERSION was negotiated.
    if (flags & NtlmFlag::Version) NtlmMessage::WriteVersion(w); else w.out_fill(0, 8);
    w.out_fill(0, 16);  // MIC, computed over the finished message
    // The LM response is sent as 24 zero bytes; the proof of the password is in the NT response.
    w.out_fill(0, kLmResponseLength);
    w.out_copy(ntProof.bytes, kNtProofLength);
    w.out_copy(blob.data(), blob.size());
    if (withDomain) w.out_copy(domain.data(), domain.size());
    w.out_copy(user.data(), user.size());
    if (withWorkstation) w.out_copy(workstation.data(), workstation.size());
    if (keyExchange) w.out_copy(encryptedSessionKey, kKeyLength);
    // The single writes above are not checked one by one. This test catches a failed write as well
    // as a layout that disagrees with the computed total.
    if (!w.ok() || w.p != start + total) return GSSStatus::Failure;

    // flags_ and challenge_ must be set before the next calls, as DeriveKeys reads the first and
    // ComputeMic the second.
    flags_ = flags;
    challenge_.assign(challengeMessage.p, challengeMessage.p + challengeMessage.remaining());
    unsigned char mic[16];
    if (!DeriveKeys(exportedSessionKey.bytes) ||
        !ComputeMic(exportedSessionKey.bytes, start, static_cast<unsigned>(total), mic)) {
        return GSSStatus::Failure;
    }
    // Inserted only after the MIC is computed, because the MIC covers the message with this field
    // zeroed.
    std::memcpy(start + NtlmMessage::kMicOffset, mic, sizeof mic);
    sendSequence_ = 0;
    receiveSequence_ = 0;
    established_ = true;
    output = RdpBuffer(start, static_cast<size_t>(total));
    return GSSStatus::Complete;
}

// Writes a 16-byte signature (version 1, 8 checksum bytes, sequence number) followed by the
// message body. The out buffer must have room for both and is narrowed to the result.
int CNTLM::Wrap(const RdpReader& in, RdpBuffer& out) {
    if (!established_) return GSSStatus::Failure;
    const size_t length = in.remaining();
    if (length > 0xFFFFFFF0u || !out.has(length + kSignatureLength)) return GSSStatus::Failure;
    unsigned char* start = out.out_ptr();
    if (!(flags_ & (NtlmFlag::Sign | NtlmFlag::Seal))) {
        if (length) std::memmove(start, in.p, length);
        out = RdpBuffer(start, length);
        return GSSStatus::Complete;
    }
    unsigned char checksum[16];
    // The checksum is taken over the plaintext before the body is moved and encrypted, since in
    // and out may overlap.
    if (!GenerateMACChecksum(sendSequence_, clientSigningKey_, in, static_cast<unsigned>(length), checksum)) {
        return GSSStatus::Failure;
    }
    unsigned char* body = start + kSignatureLength;
    if (length) std::memmove(body, in.p, length);
    if ((flags_ & NtlmFlag::Seal) && !clientSeal_.ProcessString(body, static_cast<unsigned>(length))) {
        return GSSStatus::Failure;
    }
    // The checksum is encrypted after the body with the same RC4 stream, so a 100-byte message
    // advances the stream by 108 bytes. UnWrap keeps the same order; swapping the two steps would
    // garble both.
    if ((flags_ & NtlmFlag::KeyExchange) && !clientSeal_.ProcessString(checksum, kChecksumLength)) {
        return GSSStatus::Failure;
    }
    RdpBuffer signature(start, kSignatureLength);
    signature.out_uint32_le(1);
    signature.out_copy(checksum, kChecksumLength);
    signature.out_uint32_le(sendSequence_);
    ++sendSequence_;
    out = RdpBuffer(start, length + kSignatureLength);
    return GSSStatus::Complete;
}

// Reverses Wrap for messages from the server. Decryption moves the RC4 stream on even if a later
// check fails, so a rejected message cannot simply be tried again. The plaintext is written to out
// before it is verified and may be used only when the result is Complete.
int CNTLM::UnWrap(const RdpReader& in, RdpBuffer& out) {
    if (!established_) return GSSStatus::Failure;
    const size_t total = in.remaining();
    if (!(flags_ & (NtlmFlag::Sign | NtlmFlag::Seal))) {
        if (!out.has(total)) return GSSStatus::Failure;
        if (total) std::memmove(out.out_ptr(), in.p, total);
        out = RdpBuffer(out.out_ptr(), total);
        return GSSStatus::Complete;
    }
    // A signature with no body is refused too: the shortest message accepted is 17 bytes.
    if (total <= kSignatureLength) return GSSStatus::Failure;
    RdpReader signature(in.p, kSignatureLength);
    if (signature.in_uint32_le() != 1) return GSSStatus::Failure;
    unsigned char received[kChecksumLength];
    signature.in_copy(received, sizeof received);
    const uint32_t sequence = signature.in_uint32_le();
    const size_t length = total - kSignatureLength;
    if (!out.has(length)) return GSSStatus::Failure;

    RdpReader sealed(in.p + kSignatureLength, length);
    RdpBuffer plain(out.out_ptr(), length);
    if (flags_ & NtlmFlag::Seal) {
        if (!serverSeal_.ProcessString(sealed, static_cast<unsigned>(length), plain)) return GSSStatus::Failure;
    } else {
        std::memmove(plain.out_ptr(), sealed.p, length);
    }
    unsigned char expected[16];
    // Uses the sequence number carried in the signature, so a matching checksum also vouches for
    // that number. Whether it is the one expected is tested separately below.
    if (!GenerateMACChecksum(sequence, serverSigningKey_, plain, static_cast<unsigned>(length), expected)) {
        return GSSStatus::Failure;
    }
    // Encrypts the expected checksum instead of decrypting the received one. The comparison is
    // equivalent, and the stream advances by the same 8 bytes as the sender's.
    if ((flags_ & NtlmFlag::KeyExchange) && !serverSeal_.ProcessString(expected, kChecksumLength)) {
        return GSSStatus::Failure;
    }
    // CRYPTO_memcmp takes the same time wherever the first difference lies, so timing does not
    // reveal how many bytes matched.
    if (CRYPTO_memcmp(expected, received, kChecksumLength) != 0) {
        RdpTrace::print(1, "NTLM: the signature of a wrapped message does not match\n");
        return GSSStatus::BadSignature;
    }
    // Numbers must arrive without gaps or repeats: if 4 is due, an authentic message numbered 5 is
    // still rejected.
    if (sequence != receiveSequence_) {
        RdpTrace::print(1, "NTLM: wrapped message %u arrived where %u was due\n", sequence, receiveSequence_);
        return GSSStatus::BadSignature;
    }
    // Advances only after every check has passed, so a rejected message leaves the expected number
    // unchanged.
    ++receiveSequence_;
    out = RdpBuffer(out.out_ptr(), length);
    return GSSStatus::Complete;
}

}  // namespace RDP
