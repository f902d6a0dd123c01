/*
 * Plays the client's part in RDP licensing as a state machine. Process takes one PDU, checks its
 * type against m_state and passes it to a handler, which fills the reply or ends the exchange. The
 * handler of the license request derives m_keys from fresh random values, and the handler of the
 * platform challenge needs those keys to decrypt, check and answer it, so the order of the
 * messages matters. The readers work on cursors limited to the PDU, and the writers leave four
 * bytes free that FinishPreamble fills at the end. A failure is final for the object.
 */
#include "Session/Security/CLicensing.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>

#include "Crypto/CryptoARC4_openssl.h"
#include "Crypto/CryptoMD5_openssl.h"
#include "Crypto/CryptoRSA_openssl.h"
#include "Crypto/RdpSecurity.h"
#include "PAL/RdpTrace.h"
#include "Utils/BER.h"

namespace RDP {

namespace {

const uint32_t kCertChainVersionMask = 0x7FFFFFFF;
const uint32_t kProprietaryCertificate = 1;
const uint32_t kX509Certificate = 2;
const uint32_t kMaxCertificates = 200;
const uint16_t kPlatformChallengeVersion = 0x0100;
const uint16_t kOtherPlatformChallengeType = 0xFF00;
const uint16_t kLicenseDetailDetail = 0x0003;
const uint32_t kHardwareIdPlatform = 0x00000002;

bool DefaultRandom(unsigned char* out, size_t n) {
    // RAND_bytes reports success only as 1, so its other results count as failure. A request for
    // no bytes succeeds without calling it.
    return n == 0 || RAND_bytes(out, static_cast<int>(n)) == 1;
}

void PutU16(std::vector<unsigned char>& v, uint16_t x) {
    // Low byte first: 0xFF00 goes out as 00 FF.
    v.push_back(static_cast<unsigned char>(x));
    v.push_back(static_cast<unsigned char>(x >> 8));
}

void PutU32(std::vector<unsigned char>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<unsigned char>(x >> (8 * i)));
}

void PutBlob(std::vector<unsigned char>& v, uint16_t type, const unsigned char* data, size_t n) {
    PutU16(v, type);
    // The header keeps only 16 bits of n while all n bytes are appended, so a caller must make
    // sure that n is at most 0xFFFF.
    PutU16(v, static_cast<uint16_t>(n));
    v.insert(v.end(), data, data + n);
}

// Writes the preamble over the first 4 bytes once the message is complete.
bool FinishPreamble(std::vector<unsigned char>& v, uint8_t type, uint8_t version) {
    // The size includes the preamble itself. A finished message of 300 bytes is written as 2C 01.
    if (v.size() < 4 || v.size() > 0xFFFF) return false;
    v[0] = type;
    v[1] = version;
    v[2] = static_cast<unsigned char>(v.size());
    v[3] = static_cast<unsigned char>(v.size() >> 8);
    return true;
}

// One DER element: its tag and its content as a cursor of its own.
bool ReadDer(RdpReader& in, unsigned char& tag, RdpReader& content) {
    tag = BER::InTag(&in);
    BERValue len;
    if (!in.ok() || !BER::InLength(&in, len)) return false;
    // Moves in past the element and limits content to it, so reading a nested element cannot run
    // beyond its parent.
    return in.in_sub(content, len.value);
}

// The key of the last certificate of a chain: tbsCertificate's subjectPublicKeyInfo. Its algorithm
// identifier is not checked: licensing certificates label their RSA key with an OID that general
// X.509 decoders refuse.
bool ReadX509Key(RdpReader cert, LicensingPublicKey& key) {
    unsigned char tag = 0;
    RdpReader certificate, tbs, field;
    if (!ReadDer(cert, tag, certificate) || tag != 0x30) return false;
    if (!ReadDer(certificate, tag, tbs) || tag != 0x30) return false;
    // The version field is optional in a certificate. It is skipped only when its tag is present,
    // because otherwise the five fields counted below would be off by one.
    if (BER::IsTag(&tbs, 0xA0) && !ReadDer(tbs, tag, field)) return false;  // version
    // serialNumber, signature, issuer, validity, subject
    for (int i = 0; i < 5; ++i)
        if (!ReadDer(tbs, tag, field)) return false;
    RdpReader spki, algorithm, bits;
    if (!ReadDer(tbs, tag, spki) || tag != 0x30) return false;
    if (!ReadDer(spki, tag, algorithm) || tag != 0x30) return false;
    // The first content byte of a BIT STRING gives the number of unused bits. It must be 0, as the
    // key that follows is made of whole bytes.
    if (!ReadDer(spki, tag, bits) || tag != 0x03 || bits.in_uint8() != 0 || !bits.ok()) return false;
    return ServerCertificate::ParseRsaPublicKey(bits, key);
}

}  // namespace

// An empty source selects the OpenSSL generator, so m_random can be called without a test.
CLicensing::CLicensing(RandomSource random) : m_random(random ? std::move(random) : RandomSource(DefaultRandom)) {}

void CLicensing::setClientNames(const std::string& userName, const std::string& machineName) {
    // Longer names are cut here because WriteNewLicenseRequest refuses them, and that would fail
    // the whole exchange.
    m_userName = userName.substr(0, kMaxNameLength);
    m_machineName = machineName.substr(0, kMaxNameLength);
}

// ---- readers ----

bool CLicensing::ReadPreamble(RdpReader& in, tagLICENSE_PREAMBLE& preamble, RdpReader& body) {
    preamble.bMsgType = in.in_uint8();
    preamble.bVersion = in.in_uint8();
    preamble.wMsgSize = in.in_uint16_le();
    // wMsgSize counts its own 4-byte preamble. A smaller value would make the unsigned subtraction
    // below wrap around: 3 - 4u is 4294967295.
    if (!in.ok() || preamble.wMsgSize < 4) return false;
    return in.in_sub(body, preamble.wMsgSize - 4u);
}

bool CLicensing::ReadBlob(RdpReader& in, tagLICENSE_BINARY_BLOB& blob) {
    blob.wBlobType = in.in_uint16_le();
    blob.wBlobLen = in.in_uint16_le();
    return in.ok() && in.in_sub(blob.data, blob.wBlobLen);
}

bool CLicensing::ReadLicenseRequest(RdpReader in, tagSERVER_LICENSE_REQUEST& out) {
    in.in_copy(out.serverRandom, sizeof(out.serverRandom));
    out.productVersion = in.in_uint32_le();
    const uint32_t companyLen = in.in_uint32_le();
    // A failed read shows in ok(), so the random, the version and the length are checked together
    // before companyLen is used.
    if (!in.ok() || companyLen == 0 || !in.in_sub(out.companyName, companyLen)) return false;
    const uint32_t productLen = in.in_uint32_le();
    if (!in.ok() || productLen == 0 || !in.in_sub(out.productId, productLen)) return false;
    if (!ReadBlob(in, out.keyExchangeList) || !ReadBlob(in, out.serverCertificate)) return false;
    out.scopeCount = in.in_uint32_le();
    // Each scope is at least a blob header.
    if (!in.ok() || out.scopeCount > in.remaining() / 4) return false;
    // The scopes are walked only to check that they fit; their contents are not kept.
    for (uint32_t i = 0; i < out.scopeCount; ++i) {
        tagLICENSE_BINARY_BLOB scope;
        if (!ReadBlob(in, scope)) return false;
    }
    return true;
}

bool CLicensing::ReadPlatformChallenge(RdpReader in, tagSERVER_PLATFORM_CHALLENGE& out) {
    out.connectFlags = in.in_uint32_le();
    if (!in.ok() || !ReadBlob(in, out.encryptedChallenge)) return false;
    return in.in_copy(out.mac, sizeof(out.mac));
}

bool CLicensing::ReadNewLicense(RdpReader in, tagSERVER_NEW_LICENSE& out) {
    if (!ReadBlob(in, out.encryptedLicenseInfo)) return false;
    return in.in_copy(out.mac, sizeof(out.mac));
}

bool CLicensing::ReadErrorMessage(RdpReader in, tagLICENSE_ERROR_MESSAGE& out) {
    out.dwErrorCode = in.in_uint32_le();
    out.dwStateTransition = in.in_uint32_le();
    if (!in.ok()) return false;
    // Some servers end the message before the (empty) error blob.
    if (in.empty()) return true;
    return ReadBlob(in, out.bbErrorInfo);
}

bool CLicensing::ReadServerCertificate(RdpReader in, LicensingPublicKey& key) {
    // ServerCertificate::Parse gets the certificate with its version word, while in has already
    // moved past it.
    const RdpReader whole = in;
    const uint32_t version = in.in_uint32_le() & kCertChainVersionMask;
    if (!in.ok()) return false;
    if (version == kProprietaryCertificate) return ServerCertificate::Parse(whole, key);
    if (version != kX509Certificate) return false;
    const uint32_t count = in.in_uint32_le();
    if (!in.ok() || count == 0 || count > kMaxCertificates) return false;
    RdpReader cert;
    // Each pass overwrites cert, so the last certificate of the chain remains. count is at least
    // 1, so cert has been set when the loop ends.
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t len = in.in_uint32_le();
        if (!in.ok() || !in.in_sub(cert, len)) return false;
    }
    return ReadX509Key(cert, key);
}

// ---- key schedule and writers ----

bool CLicensing::DeriveKeys(const unsigned char clientRandom[32], const unsigned char serverRandom[32],
                            const unsigned char premaster[48], LicensingKeys& keys) {
    // The premaster secret and both randoms give the master secret, and that gives a 48-byte key
    // blob. The server reaches the same keys once it has decrypted the premaster and received the
    // client's random.
    tagRdpSecRandom client, server;
    std::memcpy(client.data, clientRandom, 32);
    std::memcpy(server.data, serverRandom, 32);
    tagRdpSecHashData48 secret, master, blob;
    std::memcpy(secret.data, premaster, 48);
    if (!RdpSecurity::SecHash48(master, secret, client, server, 'A')) return false;
    // The session key blob salts with the randoms the other way round.
    if (!RdpSecurity::SecHash48(blob, master, server, client, 'A')) return false;
    // Bytes 0 to 15 of the blob become the MAC salt, and bytes 16 to 31 are hashed with both
    // randoms into the encryption key. Bytes 32 to 47 are not used.
    std::memcpy(keys.macSalt, blob.data, 16);
    return RdpSecurity::SecHash16(keys.encryption, RdpReader(blob.data + 16, 16), client, server);
}

bool CLicensing::Mac(const LicensingKeys& keys, const unsigned char* data, size_t length, unsigned char mac[16]) {
    if (length > 0xFFFFFFFFu) return false;
    // Without data the entry points at mac with length 0, which gives the reader a valid pointer
    // although nothing is read through it. An empty vector may pass null here.
    RdpBinaryData entry{static_cast<uint32_t>(length), RdpReader(data ? data : mac, data ? length : 0)};
    RdpBinaryDataList list{1, &entry};
    RdpBuffer out(mac, 16);
    return RdpSecurity::SecSign(&out, 16, RdpReader(keys.macSalt, 16), 16, list);
}

bool CLicensing::Crypt(const LicensingKeys& keys, const unsigned char* in, size_t length, unsigned char* out) {
    if (length == 0) return true;
    if (length > 0xFFFFFFFFu) return false;
    // ARC4 is symmetric, so this method both encrypts and decrypts. The key is set anew on each
    // call, so a result does not depend on earlier calls.
    Crypto::ARC4 rc4;
    if (!rc4.SetKey(keys.encryption, 16)) return false;
    // in and out may be the same buffer, but must not overlap in part, because memcpy does not
    // allow that.
    if (out != in) std::memcpy(out, in, length);
    return rc4.ProcessString(out, static_cast<unsigned>(length));
}

bool CLicensing::EncryptPremaster(const LicensingPublicKey& key, const unsigned char premaster[48],
                                  std::vector<unsigned char>& out) {
    if (key.modulus.empty() || key.exponent.empty()) return false;
    Crypto::RSA rsa;
    if (!rsa.InitializeBE(key.modulus.data(), static_cast<unsigned>(key.modulus.size()), key.exponent.data(),
                          static_cast<unsigned>(key.exponent.size())))
        return false;
    const unsigned n = rsa.GetModulusByteCount();
    unsigned char secretBE[48];
    // The premaster is held in little-endian order, while the RSA code takes big-endian input. The
    // input is reversed here and the result is reversed back below.
    std::reverse_copy(premaster, premaster + 48, secretBE);
    // The extra 8 bytes stay zero as padding after the ciphertext: a 256-byte modulus gives 264
    // bytes.
    out.assign(n + 8, 0);
    if (!rsa.Encrypt(out.data(), secretBE, sizeof(secretBE))) {
        out.clear();
        return false;
    }
    // Only the n ciphertext bytes are reversed, so the zero padding stays at the end.
    std::reverse(out.begin(), out.begin() + n);
    return true;
}

bool CLicensing::WriteNewLicenseRequest(uint8_t version, uint32_t platformId, const unsigned char clientRandom[32],
                                        const std::vector<unsigned char>& encryptedPremaster,
                                        const std::string& userName, const std::string& machineName,
                                        std::vector<unsigned char>& out) {
    // These limits also keep the blob lengths within the 16 bits that PutBlob writes.
    if (encryptedPremaster.size() > 0xFFFF || userName.size() > kMaxNameLength ||
        machineName.size() > kMaxNameLength)
        return false;
    out.assign(4, 0);
    PutU32(out, kKeyExchangeRsa);
    PutU32(out, platformId);
    out.insert(out.end(), clientRandom, clientRandom + 32);
    PutBlob(out, LicensingBlobType::Random, encryptedPremaster.data(), encryptedPremaster.size());
    // Both names go out with their terminator.
    PutBlob(out, LicensingBlobType::ClientUserName, reinterpret_cast<const unsigned char*>(userName.c_str()),
            userName.size() + 1);
    PutBlob(out, LicensingBlobType::ClientMachineName, reinterpret_cast<const unsigned char*>(machineName.c_str()),
            machineName.size() + 1);
    return FinishPreamble(out, LicensingMsgType::NewLicenseRequest, version);
}

bool CLicensing::WritePlatformChallengeResponse(uint8_t version, const LicensingKeys& keys, RdpReader challenge,
                                                const unsigned char hwid[20], std::vector<unsigned char>& out) {
    const size_t challengeLen = challenge.remaining();
    // The four 16-bit fields written first take 8 bytes. The longest challenge accepted is 65527
    // bytes, which brings the blob to exactly 65535.
    if (challengeLen > 0xFFFF - 8) return false;
    // The MAC covers the response data and the hardware id in clear, back to back.
    std::vector<unsigned char> clear;
    PutU16(clear, kPlatformChallengeVersion);
    PutU16(clear, kOtherPlatformChallengeType);
    PutU16(clear, kLicenseDetailDetail);
    PutU16(clear, static_cast<uint16_t>(challengeLen));
    if (challengeLen) clear.insert(clear.end(), challenge.p, challenge.p + challengeLen);
    // Marks where the response data ends and the 20-byte hardware id begins, for the separate
    // encryption below.
    const size_t responseLen = clear.size();
    clear.insert(clear.end(), hwid, hwid + 20);
    unsigned char mac[16];
    if (!Mac(keys, clear.data(), clear.size(), mac)) return false;
    std::vector<unsigned char> sealed(clear.size());
    // The two parts travel as separate blobs, so each is encrypted by its own call and starts at
    // the beginning of the key stream. The server can then decrypt either blob alone.
    if (!Crypt(keys, clear.data(), responseLen, sealed.data()) ||
        !Crypt(keys, clear.data() + responseLen, 20, sealed.data() + responseLen))
        return false;
    out.assign(4, 0);
    PutBlob(out, LicensingBlobType::EncryptedData, sealed.data(), responseLen);
    PutBlob(out, LicensingBlobType::EncryptedData, sealed.data() + responseLen, 20);
    out.insert(out.end(), mac, mac + 16);
    return FinishPreamble(out, LicensingMsgType::PlatformChallengeResponse, version);
}

// ---- the exchange ----

CLicensing::Result::xcode_enum CLicensing::Fail(uint32_t code, const char* why) {
    RdpTrace::print(1, "Licensing failed: %s\n", why);
    m_state = State::Failed;
    // Zero stands for no error yet, so the first code and its reason are kept for the caller.
    if (m_errorInfo == 0) {
        m_errorInfo = code;
        m_errorReason = why;
    }
    return Result::Failed;
}

CLicensing::Result::xcode_enum CLicensing::Process(RdpReader pdu, std::vector<unsigned char>& reply) {
    // The caller should send reply only when the result is Reply. Other results can leave it empty
    // or incomplete.
    reply.clear();
    if (m_state == State::Failed) return Result::Failed;
    if (m_state == State::Finished) return Fail(ErrorInfo::MalformedPdu, "licensing PDU after licensing ended");
    tagLICENSE_PREAMBLE preamble;
    RdpReader body;
    if (!ReadPreamble(pdu, preamble, body)) return Fail(ErrorInfo::MalformedPdu, "preamble: wMsgSize out of range");
    // Answer in the server's protocol version and say that extended errors are understood.
    const uint8_t version = static_cast<uint8_t>((preamble.bVersion & 0x0F) | kExtendedErrorSupported);
    // Requests, challenges and licences are accepted only in a matching state, while an error
    // alert is handled in any state that has not ended.
    switch (preamble.bMsgType) {
        case LicensingMsgType::LicenseRequest:
            if (m_state != State::AwaitRequest) return Fail(ErrorInfo::MalformedPdu, "license request out of order");
            return OnLicenseRequest(version, body, reply);
        case LicensingMsgType::PlatformChallenge:
            if (m_state != State::AwaitChallenge)
                return Fail(ErrorInfo::MalformedPdu, "platform challenge out of order");
            return OnPlatformChallenge(version, body, reply);
        case LicensingMsgType::NewLicense:
        case LicensingMsgType::UpgradeLicense: {
            // AwaitChallenge is accepted too, because a server may grant the licence straight
            // after the license request without sending a challenge.
            if (m_state != State::AwaitLicense && m_state != State::AwaitChallenge)
                return Fail(ErrorInfo::MalformedPdu, "licence out of order");
            tagSERVER_NEW_LICENSE licence;
            if (!ReadNewLicense(body, licence))
                return Fail(ErrorInfo::MalformedPdu, "new licence: blob exceeds the PDU");
            // Not stored: this client presents no licence on later connections.
            m_state = State::Finished;
            return Result::Finished;
        }
        case LicensingMsgType::ErrorAlert:
            return OnError(body);
        default:
            return Fail(ErrorInfo::MalformedPdu, "unknown bMsgType");
    }
}

CLicensing::Result::xcode_enum CLicensing::OnLicenseRequest(uint8_t version, RdpReader body,
                                                            std::vector<unsigned char>& reply) {
    tagSERVER_LICENSE_REQUEST request;
    if (!ReadLicenseRequest(body, request))
        return Fail(ErrorInfo::MalformedPdu, "license request: field exceeds the PDU");
    LicensingPublicKey key;
    // An empty certificate blob is not an error: the key then comes from m_fallbackKey. If that is
    // not set either, the check for an empty key below ends the exchange.
    if (request.serverCertificate.wBlobLen != 0) {
        if (!ReadServerCertificate(request.serverCertificate.data, key))
            return Fail(ErrorInfo::MalformedPdu, "license request: unreadable server certificate");
    } else {
        key = m_fallbackKey;
    }
    if (key.modulus.empty() || key.exponent.empty())
        return Fail(ErrorInfo::LicensingRefused, "license request: no server key for the key exchange");
    unsigned char clientRandom[32], premaster[48];
    if (!m_random(clientRandom, sizeof(clientRandom)) || !m_random(premaster, sizeof(premaster)))
        return Fail(ErrorInfo::LicensingRefused, "no random material");
    std::vector<unsigned char> encrypted;
    // The premaster leaves this method only encrypted with the server's key. m_keys is filled here
    // and stays for the platform challenge.
    if (!EncryptPremaster(key, premaster, encrypted) ||
        !DeriveKeys(clientRandom, request.serverRandom, premaster, m_keys) ||
        !WriteNewLicenseRequest(version, m_platformId, clientRandom, encrypted, m_userName, m_machineName, reply))
        return Fail(ErrorInfo::LicensingRefused, "license request: key exchange failed");
    // Changed only after the reply has been built, so AwaitChallenge implies that m_keys is
    // usable.
    m_state = State::AwaitChallenge;
    return Result::Reply;
}

CLicensing::Result::xcode_enum CLicensing::OnPlatformChallenge(uint8_t version, RdpReader body,
                                                               std::vector<unsigned char>& reply) {
    tagSERVER_PLATFORM_CHALLENGE challenge;
    if (!ReadPlatformChallenge(body, challenge))
        return Fail(ErrorInfo::MalformedPdu, "platform challenge: blob exceeds the PDU");
    const size_t n = challenge.encryptedChallenge.wBlobLen;
    // An empty challenge passes through: Crypt returns at once for length 0, and Mac accepts a
    // null pointer with no data.
    std::vector<unsigned char> clear(n);
    unsigned char mac[16];
    if (!Crypt(m_keys, challenge.encryptedChallenge.data.p, n, clear.data()) ||
        !Mac(m_keys, clear.data(), n, mac))
        return Fail(ErrorInfo::LicensingRefused, "platform challenge: cannot decrypt");
    // The MAC covers the decrypted challenge, so it also shows whether both sides derived the same
    // keys. CRYPTO_memcmp takes the same time wherever the bytes differ.
    if (CRYPTO_memcmp(mac, challenge.mac, sizeof(mac)) != 0)
        return Fail(ErrorInfo::LicensingRefused, "platform challenge: MAC does not match");
    unsigned char hwid[20];
    MakeHardwareId(hwid);
    if (!WritePlatformChallengeResponse(version, m_keys, RdpReader(clear.data(), n), hwid, reply))
        return Fail(ErrorInfo::LicensingRefused, "platform challenge: cannot build the response");
    m_state = State::AwaitLicense;
    return Result::Reply;
}

CLicensing::Result::xcode_enum CLicensing::OnError(RdpReader body) {
    tagLICENSE_ERROR_MESSAGE error;
    if (!ReadErrorMessage(body, error)) return Fail(ErrorInfo::MalformedPdu, "error message: cut short");
    // This code is carried by an error message but means success: the server needs no further
    // licensing. It can arrive as the very first PDU and end the exchange without any reply.
    if (error.dwErrorCode == kStatusValidClient) {
        m_state = State::Finished;
        return Result::Finished;
    }
    // The server's own code is kept beside the general LicensingRefused, which would otherwise
    // hide it.
    m_serverErrorCode = error.dwErrorCode;
    RdpTrace::print(1, "Licensing error 0x%08x, state transition %u\n", error.dwErrorCode, error.dwStateTransition);
    return Fail(ErrorInfo::LicensingRefused, "the server refused the licence");
}

// A stable id per machine name, so the server sees the same device on every connection.
void CLicensing::MakeHardwareId(unsigned char hwid[20]) const {
    RdpBuffer out(hwid, 20);
    // The id is 4 bytes of platform value followed by the 16-byte MD5 of the machine name, which
    // fills the 20 bytes exactly.
    out.out_uint32_le(kHardwareIdPlatform);
    Crypto::MD5 md5;
    unsigned char digest[16] = {};
    // If hashing fails, the digest is zeroed instead of being left half written. The exchange then
    // continues with an id that no longer depends on the machine name.
    if (!md5.Update(reinterpret_cast<const unsigned char*>(m_machineName.data()), m_machineName.size()) ||
        !md5.Final(digest))
        std::memset(digest, 0, sizeof(digest));
    out.out_copy(digest, 16);
}

}  // namespace RDP
