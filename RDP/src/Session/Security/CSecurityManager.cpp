/*
 * Turns the server's level, method, random and certificate into session keys, then signs,
 * encrypts, decrypts and checks PDUs with them. SetServerSecurityData comes first: it loads the
 * RSA key, draws and encrypts the client random and has InitCiphers derive the MAC key and the two
 * RC4 keys; WriteSecurityExchange then hands the same random to the server. Outgoing PDUs go
 * through Sign before EncryptOutgoing, since the MAC covers the plaintext; incoming ones go from
 * DecryptData to DecryptFastPath, which decrypts and then verifies. m_keyed gates all cipher use,
 * and m_macKey.length is the key length of the MAC and of both ciphers.
 */
#include "Session/Security/CSecurityManager.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include <openssl/crypto.h>

#include "Crypto/CryptoMD5_openssl.h"
#include "Crypto/CryptoSHA1_openssl.h"
#include "PAL/RdpPlatformHelpers.h"
#include "PAL/RdpTrace.h"
#include "Utils/ErrorInfo.h"
#include "Session/Security/ServerCertificate.h"

namespace RDP {

namespace {

// Bits of the first 16-bit word of the basic security header. They combine: 0x0808 is an encrypted
// PDU with the salted checksum.
constexpr uint16_t kSecExchangePkt = 0x0001;
constexpr uint16_t kSecTransportReq = 0x0002;
constexpr uint16_t kSecEncrypt = 0x0008;
constexpr uint16_t kSecLicensePkt = 0x0080;
constexpr uint16_t kSecLicenseEncryptCs = 0x0200;
constexpr uint16_t kSecRedirectionPkt = 0x0400;
constexpr uint16_t kSecSecureChecksum = 0x0800;
constexpr uint16_t kSecAutodetectReq = 0x1000;
constexpr uint16_t kSecHeartbeat = 0x4000;
// Each random gives its first 24 of 32 bytes, which fills the 48-byte premaster secret.
constexpr unsigned kPremasterHalf = 24;

void PutLe32(unsigned char* out, uint32_t v) {
    RdpBuffer w(out, 4);
    w.out_uint32_le(v);
}

}  // namespace

CSecurityManager::CSecurityManager()
    : m_random([](unsigned char* out, unsigned count) { return RdpPlatformHelpers::GetRandom(out, count); }) {}

// Calls the non-virtual Forget, not ResetState, so nothing here depends on virtual dispatch during
// destruction.
CSecurityManager::~CSecurityManager() {
    Forget();
}

// Only reports; it changes no state, so the caller must still return its own failure value.
void CSecurityManager::Fail(unsigned code, const char* why) {
    RdpTrace::print(1, "Standard security: %s\n", why);
    if (m_errorSink) m_errorSink(code, why);
}

void CSecurityManager::setEncryptionMethod(unsigned method) {
    m_encryptionMethod = method;
    switch (method) {
        case Method::None:
            break;
        case Method::Bits40:
        case Method::Bits56:
            // Both short methods store 8 bytes; TruncateKey makes the difference between them.
            m_macKey.length = 8;
            break;
        case Method::Bits128:
        case Method::Fips:
            m_macKey.length = 16;
            break;
        default:
            RdpTrace::print(1, "Invalid encryption method %u\n", method);
            break;
    }
}

// The encrypted random was made with this key, so the two are dropped together.
void CSecurityManager::ClearServerCertificate() {
    m_serverKey.reset();
    m_encryptedRandom.clear();
}

void CSecurityManager::ResetState() {
    Forget();
}

// Wiping m_macKey also sets its length to 0, so InitCiphers refuses until a method is set again.
// With m_keyed false, Process and Sign refuse as well.
void CSecurityManager::Forget() {
    ClearServerCertificate();
    m_encryptionLevel = 0;
    m_encryptionMethod = 0;
    m_keyed = false;
    OPENSSL_cleanse(&m_macKey, sizeof m_macKey);
    OPENSSL_cleanse(m_clientRandom.data, sizeof m_clientRandom.data);
    OPENSSL_cleanse(m_serverRandom.data, sizeof m_serverRandom.data);
    for (SSecCipherState* s : {&m_encrypt, &m_decrypt}) {
        OPENSSL_cleanse(s->initialKey, sizeof s->initialKey);
        OPENSSL_cleanse(s->currentKey, sizeof s->currentKey);
        s->packetsSinceUpdate = 0;
        s->totalPackets = 0;
    }
}

// The key is built in a local and moved into m_serverKey only once fully loaded, so the member is
// either null or usable. Clearing first means a refused certificate does not leave the previous
// key in place.
bool CSecurityManager::SetServerCertificate(const RdpReader& certificate) {
    ClearServerCertificate();
    RSAParams params;
    std::unique_ptr<Crypto::RSA> key(new Crypto::RSA());
    if (!ServerCertificate::Parse(certificate, params) ||
        !key->InitializeBE(params.modulus.data(), static_cast<unsigned>(params.modulus.size()), params.exponent.data(),
                           static_cast<unsigned>(params.exponent.size()))) {
        RdpTrace::print(1, "Failed to set the server certificate\n");
        return false;
    }
    m_serverKey = std::move(key);
    return true;
}

bool CSecurityManager::SetServerSecurityData(unsigned level, unsigned method, const RdpReader& serverRandom,
                                             const RdpReader& certificate) {
    // Cleared before any check, so that a failed attempt cannot go on with the keys of an earlier
    // one.
    m_keyed = false;
    ClearServerCertificate();
    m_encryptionLevel = level;
    setEncryptionMethod(method);
    if (level == 0) return true;

    // setEncryptionMethod gives Fips a key length, but the ciphers here are RC4 only, so it is
    // refused at this point.
    if (method != Method::Bits40 && method != Method::Bits56 && method != Method::Bits128) {
        Fail(ErrorInfo::EncryptFailed, "the server chose no usable encryption method");
        return false;
    }
    if (serverRandom.remaining() != kRandomLength) {
        Fail(ErrorInfo::EncryptFailed, "the server random is not 32 bytes");
        return false;
    }
    std::memcpy(m_serverRandom.data, serverRandom.p, kRandomLength);
    if (!SetServerCertificate(certificate)) {
        Fail(ErrorInfo::EncryptFailed, "the server certificate is refused");
        return false;
    }
    // The same client random feeds both the encrypted copy and InitCiphers. Redrawing it between
    // the two steps would leave client and server with different keys.
    if (!m_random || !m_random(m_clientRandom.data, kRandomLength)) {
        ClearServerCertificate();
        Fail(ErrorInfo::EncryptFailed, "no client random");
        return false;
    }
    if (!EncryptRSA(*m_serverKey, m_clientRandom.data, kRandomLength, m_encryptedRandom)) {
        ClearServerCertificate();
        Fail(ErrorInfo::EncryptFailed, "the client random cannot be encrypted with the server key");
        return false;
    }
    if (!InitCiphers()) {
        ClearServerCertificate();
        Fail(ErrorInfo::EncryptFailed, "the session keys could not be derived");
        return false;
    }
    return true;
}

// Overwrites the leading bytes of an 8-byte key with fixed salt: 3 bytes for the 40-bit method
// leave 5 secret bytes (40 bits), 1 byte for the 56-bit method leaves 7 (56 bits). 128-bit keys
// stay as they are.
void CSecurityManager::TruncateKey(unsigned char* key) const {
    static const unsigned char kSalt40[3] = {0xD1, 0x26, 0x9E};
    if (m_encryptionMethod == Method::Bits40) {
        std::memcpy(key, kSalt40, sizeof kSalt40);
    } else if (m_encryptionMethod == Method::Bits56) {
        key[0] = 0xD1;
    }
}

// Premaster to master ('A') to a 48-byte key blob ('X'), each step mixing in both randoms. Blob
// bytes 0-15 are the MAC key, 16-31 lead to the decryption key and 32-47 to the encryption key;
// the last two pass through SecHash16 first. Swapping the last two would make each side decrypt
// with the wrong direction's key.
bool CSecurityManager::InitCiphers() {
    const unsigned length = m_macKey.length;
    if (length != 8 && length != 16) return false;
    tagRdpSecHashData48 preMaster, master, blob;
    std::memcpy(preMaster.data, m_clientRandom.data, kPremasterHalf);
    std::memcpy(preMaster.data + kPremasterHalf, m_serverRandom.data, kPremasterHalf);
    unsigned char decryptKey[16], encryptKey[16];
    const bool ok = RdpSecurity::SecHash48(master, preMaster, m_clientRandom, m_serverRandom, 'A') &&
                    RdpSecurity::SecHash48(blob, master, m_clientRandom, m_serverRandom, 'X') &&
                    RdpSecurity::SecHash16(decryptKey, RdpReader(blob.data + 16, 16), m_clientRandom, m_serverRandom) &&
                    RdpSecurity::SecHash16(encryptKey, RdpReader(blob.data + 32, 16), m_clientRandom, m_serverRandom);
    if (ok) {
        std::memcpy(m_macKey.key, blob.data, 16);
        TruncateKey(m_macKey.key);
        TruncateKey(decryptKey);
        TruncateKey(encryptKey);
    }
    bool keyed = ok;
    for (auto* pair : {&m_decrypt, &m_encrypt}) {
        const unsigned char* key = pair == &m_decrypt ? decryptKey : encryptKey;
        std::memcpy(pair->initialKey, key, 16);
        std::memcpy(pair->currentKey, key, 16);
        pair->packetsSinceUpdate = 0;
        // The salted MAC hashes this count, so it has to start at zero with each new set of keys.
        pair->totalPackets = 0;
        keyed = keyed && pair->cipher.SetKey(pair->currentKey, static_cast<int>(length));
    }
    // The intermediate secrets are wiped whether or not the derivation succeeded.
    OPENSSL_cleanse(preMaster.data, sizeof preMaster.data);
    OPENSSL_cleanse(master.data, sizeof master.data);
    OPENSSL_cleanse(blob.data, sizeof blob.data);
    OPENSSL_cleanse(decryptKey, sizeof decryptKey);
    OPENSSL_cleanse(encryptKey, sizeof encryptKey);
    m_keyed = keyed;
    return keyed;
}

// Derives the next key from the initial and the current one: SHA1(initial, pad54, current), then
// MD5(initial, pad92, that SHA1). The initial key stays unchanged, so each renewal mixes it in
// again. Only the first length bytes of either key take part, 8 or 16.
bool CSecurityManager::UpdateCipher(SSecCipherState& state) const {
    const unsigned length = m_macKey.length;
    unsigned char sha[Crypto::SHA1::DigestLength];
    unsigned char md5[Crypto::MD5::DigestLength];
    Crypto::SHA1 sha1;
    Crypto::MD5 md;
    const RdpReader pad54 = RdpSecurity::Pad54(), pad92 = RdpSecurity::Pad92();
    if (!sha1.Update(state.initialKey, length) || !sha1.Update(pad54, static_cast<unsigned>(pad54.remaining())) ||
        !sha1.Update(state.currentKey, length) || !sha1.Final(sha) || !md.Update(state.initialKey, length) ||
        !md.Update(pad92, static_cast<unsigned>(pad92.remaining())) || !md.Update(sha, sizeof sha) || !md.Final(md5)) {
        return false;
    }
    Crypto::ARC4 temporary;
    // The digest is both the RC4 key and the data encrypted with it; a separate cipher object does
    // this, and state.cipher is rekeyed only at the end.
    if (!temporary.SetKey(md5, static_cast<int>(length)) || !temporary.ProcessString(md5, length)) return false;
    std::memcpy(state.currentKey, md5, length);
    // The new bytes have no salt yet, so the short methods need it put back before the key is
    // used.
    TruncateKey(state.currentKey);
    OPENSSL_cleanse(md5, sizeof md5);
    OPENSSL_cleanse(sha, sizeof sha);
    return state.cipher.SetKey(state.currentKey, static_cast<int>(length));
}

// RC4 is a stream cipher: each call moves the key stream on, so every PDU must pass exactly once
// and in wire order. The renewal comes before the packet that needs it: packets 1 to 4096 use the
// first key, packet 4097 the next. totalPackets runs on across renewals.
bool CSecurityManager::Process(SSecCipherState& state, unsigned char* data, unsigned size) {
    if (!m_keyed) return false;
    if (state.packetsSinceUpdate == kKeyUpdateInterval) {
        if (!UpdateCipher(state)) return false;
        state.packetsSinceUpdate = 0;
    }
    if (!state.cipher.ProcessString(data, size)) return false;
    ++state.packetsSinceUpdate;
    ++state.totalPackets;
    return true;
}

// With size 108, the MAC goes into bytes 0-7 and covers bytes 8-107. This must happen while the
// payload is still plaintext. It writes the unsalted form and advances no counter.
int CSecurityManager::Sign(RdpBuffer* buffer, unsigned size) const {
    if (!m_keyed || !buffer || size < kMacLength || !buffer->has(size)) return 0;
    const RdpBinaryData entry{size - kMacLength, RdpReader(buffer->p + kMacLength, size - kMacLength)};
    const RdpBinaryDataList list{1, &entry};
    return RdpSecurity::SecSign(buffer, kMacLength, RdpReader(m_macKey.key, m_macKey.length), m_macKey.length,
                                list)
               ? 1
               : 0;
}

// The cursor must stand on the payload, behind the MAC, because the MAC itself travels in clear.
int CSecurityManager::EncryptOutgoing(RdpBuffer* buffer, unsigned size) {
    if (!buffer || !buffer->has(size)) return 0;
    return Process(m_encrypt, buffer->out_ptr(), size) ? 1 : 0;
}

// Recomputes the MAC over data already decrypted. The unsalted form uses the same SecSign call as
// Sign; count matters only for the salted one.
bool CSecurityManager::Verify(const unsigned char* signature, const unsigned char* data, unsigned size, bool salted,
                              unsigned count) const {
    unsigned char mac[RdpSecurity::MacLength];
    RdpBuffer macView(mac, sizeof mac);
    const RdpReader key(m_macKey.key, m_macKey.length);
    if (!salted) {
        const RdpBinaryData entry{size, RdpReader(data, size)};
        if (!RdpSecurity::SecSign(&macView, kMacLength, key, m_macKey.length, RdpBinaryDataList{1, &entry})) return false;
    } else {
        // The salted form also hashes the sender's encryption count behind the data.
        unsigned char sizeBytes[4], countBytes[4];
        // Both numbers are hashed as four little-endian bytes whatever the host's order: size 300
        // becomes 2C 01 00 00.
        PutLe32(sizeBytes, size);
        PutLe32(countBytes, count);
        unsigned char sha[Crypto::SHA1::DigestLength];
        Crypto::SHA1 sha1;
        Crypto::MD5 md5;
        const RdpReader pad54 = RdpSecurity::Pad54(), pad92 = RdpSecurity::Pad92();
        if (!sha1.Update(key, m_macKey.length) || !sha1.Update(pad54, static_cast<unsigned>(pad54.remaining())) ||
            !sha1.Update(sizeBytes, 4) || !sha1.Update(data, size) || !sha1.Update(countBytes, 4) || !sha1.Final(sha) ||
            !md5.Update(key, m_macKey.length) || !md5.Update(pad92, static_cast<unsigned>(pad92.remaining())) ||
            !md5.Update(sha, sizeof sha) || !md5.Final(mac)) {
            return false;
        }
    }
    // Only the first 8 of the digest's 16 bytes travel. The constant-time comparison does not
    // reveal through its timing how many of them matched.
    return CRYPTO_memcmp(mac, signature, kMacLength) == 0;
}

int CSecurityManager::DecryptFastPath(RdpBuffer* buffer, unsigned size, bool saltedChecksum) {
    if (!buffer || size < kMacLength || !buffer->has(size) || !m_keyed) {
        Fail(ErrorInfo::DecryptFailed, "an encrypted PDU without keys or signature");
        return 0;
    }
    unsigned char* signature = buffer->out_ptr();
    unsigned char* data = signature + kMacLength;
    const unsigned dataSize = size - kMacLength;
    // Taken before Process increments it: the first PDU is verified with count 0, the second with
    // 1.
    const unsigned count = m_decrypt.totalPackets;
    // Decryption comes first because the MAC covers plaintext. After a failed check the data is
    // already changed and the key stream has moved on, so the same PDU cannot be tried again.
    if (!Process(m_decrypt, data, dataSize) || !Verify(signature, data, dataSize, saltedChecksum, count)) {
        Fail(ErrorInfo::DecryptFailed, "the MAC of an incoming PDU does not verify");
        return 0;
    }
    buffer->p = data;
    return 1;
}

int CSecurityManager::DecryptData(RdpBuffer* buffer) {
    if (!buffer) return Kind::Failed;
    const uint16_t flags = buffer->in_uint16_le();
    buffer->in_uint16_le();  // flagsHi
    // One check after both reads covers a PDU that ends inside either field.
    if (!buffer->ok()) {
        Fail(ErrorInfo::DecryptFailed, "a PDU too short for its security header");
        return Kind::Failed;
    }
    int kind = Kind::Data;
    // The first matching bit decides, and the kind is independent of encryption: 0x1008 is
    // AutoDetect and is still decrypted below. A licensing PDU has no kind of its own and stays
    // Data.
    if (flags & kSecAutodetectReq) {
        kind = Kind::AutoDetect;
    } else if (flags & kSecHeartbeat) {
        kind = Kind::Heartbeat;
    } else if (flags & kSecTransportReq) {
        kind = Kind::Multitransport;
    } else if (flags & kSecRedirectionPkt) {
        kind = Kind::Redirection;
    }
    if (ServerMustEncrypt() && !(flags & (kSecEncrypt | kSecRedirectionPkt | kSecLicensePkt))) {
        // Only licensing travels in clear at these levels; anything else could come from anyone.
        Fail(ErrorInfo::UnencryptedPdu, "an unencrypted PDU at an encryption level that encrypts the server's");
        return Kind::Failed;
    }
    // The redirection bit means encrypted even without kSecEncrypt. At level 0 no keys exist, so
    // the body is left as it came.
    if (m_encryptionLevel != 0 && (flags & (kSecEncrypt | kSecRedirectionPkt))) {
        if (!DecryptFastPath(buffer, static_cast<unsigned>(buffer->remaining()), (flags & kSecSecureChecksum) != 0)) {
            return Kind::Failed;
        }
    }
    return kind;
}

// Raw RSA on a zero-padded number. With a 64-byte modulus and the 32-byte random, bytes 0-31 of
// number are zero and 32-63 hold the random reversed. Requiring length below n keeps at least the
// top byte zero.
bool CSecurityManager::EncryptRSA(const Crypto::RSA& key, const unsigned char* data, unsigned length,
                                  std::vector<unsigned char>& out) {
    const unsigned n = key.GetModulusByteCount();
    if (n == 0 || length >= n || (!data && length)) return false;
    std::vector<unsigned char> number(n, 0);
    std::reverse_copy(data, data + length, number.end() - length);  // little-endian in, big-endian number
    std::vector<unsigned char> result(n + 8, 0);
    const bool ok = key.Encrypt(result.data(), number.data(), n);
    OPENSSL_cleanse(number.data(), number.size());
    if (!ok) return false;
    // Only the n modulus bytes are turned back to little-endian; the 8 zero bytes stay at the end,
    // giving 72 bytes for a 64-byte modulus.
    std::reverse(result.begin(), result.begin() + n);
    out.swap(result);
    return true;
}

bool CSecurityManager::getEncryptedClientRandom(std::vector<unsigned char>& out) const {
    // m_keyed is required too, so the random is handed out only when the session keys were derived
    // from it.
    if (!m_serverKey || !m_keyed || m_encryptedRandom.empty()) {
        RdpTrace::print(1, "getEncryptedClientRandom() No Public Key is set.\n");
        return false;
    }
    out = m_encryptedRandom;
    return true;
}

bool CSecurityManager::WriteSecurityExchange(RdpBuffer& out) const {
    std::vector<unsigned char> encrypted;
    if (!getEncryptedClientRandom(encrypted)) return false;
    // Room for the whole body is checked before the first write, so a short buffer is left
    // untouched.
    if (!out.has(8 + encrypted.size())) return false;
    out.out_uint16_le(kSecExchangePkt | kSecLicenseEncryptCs);
    out.out_uint16_le(0);  // flagsHi
    // The length counts the 8 trailing zero bytes: 72 for a 64-byte modulus, 80 bytes for the body
    // in all.
    out.out_uint32_le(static_cast<uint32_t>(encrypted.size()));
    return out.out_copy(encrypted.data(), encrypted.size());
}

void CSecurityManager::ForgetStoredTLSPublicKey() {
    // Wiped before clear(), which drops the size but does not erase the bytes.
    OPENSSL_cleanse(m_storedTlsKey.data(), m_storedTlsKey.size());
    m_storedTlsKey.clear();
    m_hasStoredTlsKey = false;
}

// An empty key never matches, not even when an empty one was stored.
bool CSecurityManager::IsStoredTLSPublicKeyEqualTo(const RdpReader& key) const {
    return m_hasStoredTlsKey && !key.empty() && key.remaining() == m_storedTlsKey.size() &&
           (m_storedTlsKey.empty() || std::memcmp(key.p, m_storedTlsKey.data(), m_storedTlsKey.size()) == 0);
}

void CSecurityManager::StoreTLSPublicKey(const RdpReader& key) {
    m_storedTlsKey.assign(key.p, key.p + key.remaining());
    m_hasStoredTlsKey = true;
}

}  // namespace RDP
