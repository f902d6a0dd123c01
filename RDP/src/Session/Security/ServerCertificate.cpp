/*
 * Extracts an RSA public key from either of two certificate formats. Parse clears the result,
 * reads the version and hands the rest to the proprietary or the X.509 branch; the first ends in
 * ParseRsaKeyBlob, the second in ParseRsaPublicKey. Those two convert their input to big-endian
 * numbers, apply the same size limits and fill the result only once both numbers have passed. The
 * key bytes are copied, so the result does not depend on the certificate buffer.
 */
#include "Session/Security/ServerCertificate.h"

#include <algorithm>
#include <memory>

#include "Crypto/CryptoX509_openssl.h"
#include "PAL/RdpTrace.h"
#include "Utils/BER.h"

namespace RDP {

namespace {

constexpr uint32_t kCertChainVersion1 = 1;  // proprietary
constexpr uint32_t kCertChainVersion2 = 2;  // X.509
constexpr uint32_t kTemporaryFlag = 0x80000000u;
constexpr uint16_t kBlobRsaKey = 6;
constexpr uint16_t kBlobRsaSignature = 8;
constexpr uint32_t kRsaMagic = 0x31415352;  // "RSA1"
constexpr unsigned kModulusPadding = 8;

// Strips leading zeros; false for a value that is zero or too long once stripped.
bool TakeNumber(const unsigned char* bytes, size_t length, size_t maxBytes, std::vector<unsigned char>& out) {
    const unsigned char* first = std::find_if(bytes, bytes + length, [](unsigned char b) { return b != 0; });
    const size_t significant = static_cast<size_t>(bytes + length - first);
    // An all-zero or empty value leaves nothing after stripping. The limit applies to the stripped
    // length, so padding zeros do not count against it.
    if (significant == 0 || significant > maxBytes) return false;
    out.assign(first, bytes + length);
    return true;
}

// The exponent must exceed 1: e = 1 would send the client random as it is.
bool UsableExponent(const std::vector<unsigned char>& e) {
    return e.size() > 1 || (e.size() == 1 && e[0] > 1);
}

}  // namespace

bool ServerCertificate::Parse(const RdpReader& certificate, RSAParams& out) {
    out = RSAParams();
    RdpReader c = certificate;
    const uint32_t version = c.in_uint32_le() & ~kTemporaryFlag;
    if (!c.ok()) return false;
    if (version == kCertChainVersion1) {
        if (!c.in_skip(8)) return false;  // dwSigAlgId, dwKeyAlgId
        return ParseProprietary(c, out);
    }
    if (version == kCertChainVersion2) return ParseX509Chain(c, out);
    RdpTrace::print(1, "Unknown server certificate version %u\n", version);
    return false;
}

bool ServerCertificate::ParseProprietary(RdpReader blobs, RSAParams& out) {
    bool haveKey = false;
    // The walk must end exactly at the last blob: one to three stray bytes fail the header read.
    // Unknown types are traced and skipped. A second key blob fails the certificate although out
    // already holds the first key, so callers must go by the return value.
    while (!blobs.empty()) {
        const uint16_t type = blobs.in_uint16_le();
        const uint16_t length = blobs.in_uint16_le();
        RdpReader blob;
        if (!blobs.ok() || !blobs.in_sub(blob, length)) return false;
        if (type == kBlobRsaKey) {
            if (haveKey || !ParseRsaKeyBlob(blob, out)) return false;
            haveKey = true;
        } else if (type != kBlobRsaSignature) {
            RdpTrace::print(3, "UNKNOWN crypt tag 0x%x\n", type);
        }
    }
    return haveKey;
}

bool ServerCertificate::ParseRsaKeyBlob(RdpReader blob, RSAParams& out) {
    const uint32_t magic = blob.in_uint32_le();
    const uint32_t keylen = blob.in_uint32_le();
    blob.in_skip(8);  // bitlen, datalen
    const uint32_t exponent = blob.in_uint32_le();
    if (!blob.ok()) return false;
    if (magic != kRsaMagic) {
        RdpTrace::print(1, "Bad RSA magic 0x%x\n", magic);
        return false;
    }
    // The lower bound is tested first, which keeps the subtraction in the second test from
    // wrapping below zero. Lengths from 72 to 2056 pass; 264, for instance, means a 256-byte
    // modulus, or 2048 bits.
    if (keylen < kModulusPadding + kMinModulusBytes || keylen - kModulusPadding > kMaxModulusBytes) {
        RdpTrace::print(1, "Bad server public key size (%u bits)\n", keylen < 8 ? 0u : (keylen - 8) * 8);
        return false;
    }
    if (blob.remaining() != keylen) return false;  // the blob ends after the modulus and its padding
    const unsigned modulusLength = keylen - kModulusPadding;
    std::vector<unsigned char> modulus(blob.p, blob.p + modulusLength);
    std::reverse(modulus.begin(), modulus.end());  // little-endian on the wire
    // The modulus keeps its full width: every encrypted random has exactly that many bytes.
    // A modulus with leading zero bytes is a smaller key than it claims: it must still have 512 bits.
    const size_t significant = static_cast<size_t>(
        modulus.end() - std::find_if(modulus.begin(), modulus.end(), [](unsigned char b) { return b != 0; }));
    if (significant < kMinModulusBytes) return false;
    // Spelled out in big-endian order so that TakeNumber can strip the front: 65537 becomes 00 01
    // 00 01 and is kept as 01 00 01.
    const unsigned char e[4] = {static_cast<unsigned char>(exponent >> 24), static_cast<unsigned char>(exponent >> 16),
                                static_cast<unsigned char>(exponent >> 8), static_cast<unsigned char>(exponent)};
    std::vector<unsigned char> exp;
    if (!TakeNumber(e, sizeof e, kMaxExponentBytes, exp) || !UsableExponent(exp)) return false;
    out.modulus = std::move(modulus);
    out.exponent = std::move(exp);
    return true;
}

bool ServerCertificate::ParseX509Chain(RdpReader chain, RSAParams& out) {
    const uint32_t count = chain.in_uint32_le();
    if (!chain.ok()) return false;
    // The loop below decodes the last but one certificate as the issuer, so a chain of one has
    // nothing to fill that place.
    if (count < 2) {
        RdpTrace::print(1, "Server didn't send enough X509 certificates\n");
        return false;
    }
    RdpReader der;
    // The count comes from the server but needs no upper limit: each pass consumes at least the
    // four length bytes, so an inflated count fails as soon as the data runs out.
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t length = chain.in_uint32_le();
        if (!chain.ok() || !chain.in_sub(der, length)) return false;
        // With three certificates this is the pass with i = 1. The issuer only has to decode; it
        // is dropped again at the end of the block.
        if (i + 2 == count) {
            std::unique_ptr<Crypto::X509> issuer(Crypto::X509::Decode(der, length));
            if (!issuer) {
                RdpTrace::print(1, "Couldn't load CA Certificate from server\n");
                return false;
            }
        }
    }
    // After the loop der still spans the last certificate read, which is the server's.
    std::unique_ptr<Crypto::X509> server(Crypto::X509::Decode(der, static_cast<unsigned>(der.remaining())));
    if (!server) {
        RdpTrace::print(1, "Couldn't load Certificate from server\n");
        return false;
    }
    RdpReader key;
    if (server->GetPublicKeyAsDER(key) <= 0) return false;
    // The numbers are copied into out before the DER bytes are released, and the release happens
    // whether or not parsing succeeded.
    const bool ok = ParseRsaPublicKey(key, out);
    Crypto::X509::ReleasePublicKey(key);
    if (!ok) RdpTrace::print(1, "The server certificate holds no usable RSA key\n");
    return ok;
}

bool ServerCertificate::ParseRsaPublicKey(RdpReader der, RSAParams& out) {
    BERValue length;
    RdpReader body;
    if (!BER::InSequenceOf(&der, length) || !der.in_sub(body, length.value)) return false;
    std::vector<unsigned char> numbers[2];
    for (std::vector<unsigned char>& number : numbers) {
        BERValue len;
        RdpReader value;
        if (body.in_uint8() != 0x02 || !BER::InLength(&body, len) || !body.in_sub(value, len.value)) return false;
        // DER integers are signed, so a positive number whose top bit is set carries a zero byte
        // in front. A 2048-bit modulus therefore usually arrives as 257 bytes, and TakeNumber
        // brings it back to 256.
        if (!value.empty() && (value.p[0] & 0x80)) return false;  // negative
        if (!TakeNumber(value.p, value.remaining(), kMaxModulusBytes, number)) return false;
    }
    // Both numbers were read under the modulus limit; the tighter exponent limit and the smallest
    // modulus can be applied only here, where it is known which is which.
    if (numbers[0].size() < kMinModulusBytes || numbers[1].size() > kMaxExponentBytes || !UsableExponent(numbers[1])) {
        return false;
    }
    out.modulus = std::move(numbers[0]);
    out.exponent = std::move(numbers[1]);
    return true;
}

}  // namespace RDP
