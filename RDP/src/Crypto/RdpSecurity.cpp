/*
 * Builds the key-derivation hashes and the packet MAC of standard RDP security from MD5 and SHA-1
 * objects local to each call. The steps are chained with &&, so the first failing digest skips the
 * rest and the caller gets false. SecHash48 and SecSign finish their result in a local array and
 * copy it out only on success, while SecHash16 lets MD5 write straight to the output.
 */
#include "Crypto/RdpSecurity.h"

#include <cstring>

#include <openssl/crypto.h>

#include "Crypto/CryptoMD5_openssl.h"
#include "Crypto/CryptoSHA1_openssl.h"

namespace RDP {

namespace {

constexpr size_t kPad54Length = 40;
constexpr size_t kPad92Length = 48;

template <size_t N>
struct Pad {
    unsigned char bytes[N];
    explicit Pad(unsigned char value) { std::memset(bytes, value, N); }
};

const Pad<kPad54Length>& Pad54Bytes() {
    // A local static is initialised once even when several threads arrive together, and is only
    // read afterwards.
    static const Pad<kPad54Length> pad(0x36);
    return pad;
}

const Pad<kPad92Length>& Pad92Bytes() {
    static const Pad<kPad92Length> pad(0x5C);
    return pad;
}

}  // namespace

RdpReader RdpSecurity::Pad54() {
    return RdpReader(Pad54Bytes().bytes, kPad54Length);
}

RdpReader RdpSecurity::Pad92() {
    return RdpReader(Pad92Bytes().bytes, kPad92Length);
}

bool RdpSecurity::SecHash16(unsigned char* out, const RdpReader& key, const tagRdpSecRandom& r1,
                            const tagRdpSecRandom& r2) {
    Crypto::MD5 md5;
    return out && md5.Update(key, 16) && md5.Update(r1.data, sizeof r1.data) && md5.Update(r2.data, sizeof r2.data) &&
           md5.Final(out);
}

bool RdpSecurity::SecHash48(tagRdpSecHashData48& out, const tagRdpSecHashData48& secret, const tagRdpSecRandom& r1,
                            const tagRdpSecRandom& r2, unsigned char salt) {
    // Built apart and copied at the end, so that out may be the secret it reads three times.
    unsigned char result[sizeof out.data];
    for (unsigned i = 0; i < 3; ++i) {
        unsigned char pad[3];
        // Round i hashes i + 1 copies of salt + i: salt 'A' gives "A", "BB" and "CCC".
        std::memset(pad, salt + i, i + 1);
        unsigned char s[Crypto::SHA1::DigestLength];
        Crypto::SHA1 sha1;
        Crypto::MD5 md5;
        // SHA-1 must finish s before MD5 reads it. The three MD5 results land at offsets 0, 16 and
        // 32.
        bool ok = sha1.Update(pad, i + 1) && sha1.Update(secret.data, sizeof secret.data) &&
                  sha1.Update(r1.data, sizeof r1.data) && sha1.Update(r2.data, sizeof r2.data) && sha1.Final(s) &&
                  md5.Update(secret.data, sizeof secret.data) && md5.Update(s, sizeof s) &&
                  md5.Final(result + Crypto::MD5::DigestLength * i);
        if (!ok) {
            OPENSSL_cleanse(result, sizeof result);
            return false;
        }
    }
    std::memcpy(out.data, result, sizeof result);
    OPENSSL_cleanse(result, sizeof result);
    out.cursor = RdpBuffer(out.data + 2 * Crypto::MD5::DigestLength, out.data + sizeof out.data);
    return true;
}

bool RdpSecurity::SecSign(RdpBuffer* out, unsigned outLen, const RdpReader& key, unsigned keyLen,
                          const RdpBinaryDataList& data) {
    // A null entry list is accepted when the count is 0; the MAC then covers a length of zero and
    // no data.
    if (!out || outLen > MacLength || !out->has(outLen) || !key.has(keyLen) || (data.count && !data.entries))
        return false;
    // Summed in 64 bits so that it cannot wrap: two entries of 0x80000000 bytes give 0x100000000
    // and are refused, where a 32-bit sum would be 0.
    uint64_t total = 0;
    for (uint32_t i = 0; i < data.count; ++i) {
        if (!data.entries[i].data.has(data.entries[i].length)) return false;
        total += data.entries[i].length;
    }
    if (total > 0xFFFFFFFFu) return false;
    unsigned char length[4];
    // Least significant byte first whatever the host's byte order: a total of 258 becomes 02 01 00
    // 00.
    for (int i = 0; i < 4; ++i) length[i] = static_cast<unsigned char>(total >> (8 * i));

    Crypto::SHA1 sha1;
    unsigned char s[Crypto::SHA1::DigestLength];
    bool ok = sha1.Update(key, keyLen) && sha1.Update(Pad54(), kPad54Length) && sha1.Update(length, sizeof length);
    for (uint32_t i = 0; ok && i < data.count; ++i) ok = sha1.Update(data.entries[i].data, data.entries[i].length);
    ok = ok && sha1.Final(s);

    Crypto::MD5 md5;
    unsigned char mac[MacLength];
    ok = ok && md5.Update(key, keyLen) && md5.Update(Pad92(), kPad92Length) && md5.Update(s, sizeof s) && md5.Final(mac);
    // The full 16-byte MAC is computed whatever outLen is; an outLen of 8 keeps its first 8 bytes,
    // and 0 succeeds without writing.
    if (ok && outLen) std::memcpy(out->out_ptr(), mac, outLen);
    return ok;
}

}  // namespace RDP
