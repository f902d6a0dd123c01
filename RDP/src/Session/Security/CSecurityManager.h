#pragma once
// CSecurityManager: standard RDP security of one connection object: the server's certificate and
// random, the encrypted client random of the Security Exchange, the MAC and RC4 keys, the signing and
// encryption of outgoing PDUs, the decryption and MAC check of incoming ones, and the renewal of each
// direction's key every 4096 packets. It also keeps the server TLS key the user accepted, so that a
// reconnection to the same server is not asked again.
//
// With an encryption level other than none, a certificate that is refused or does not parse, a server
// random that is not 32 bytes, an unknown encryption method or a failing random generator end the
// attempt; an incoming PDU whose MAC does not verify ends the connection. At level none the
// connection proceeds unencrypted.
//
// Threads: the level, the server data and the incoming side belong to the receive thread; Sign and
// EncryptOutgoing run under the connection's socket mutex, so the outgoing state has one user at a time.
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "Crypto/CryptoARC4_openssl.h"
#include "Crypto/CryptoRSA_openssl.h"
#include "Crypto/RdpSecurity.h"
#include "Utils/RdpBuffer.h"

namespace RDP {

// A key of the session: 8 bytes (40- and 56-bit methods, salted) or 16.
struct tagTSecKey {
    unsigned char key[16];
    unsigned length;
};

// One direction's RC4 state.
struct SSecCipherState {
    unsigned char initialKey[16] = {};
    unsigned char currentKey[16] = {};
    Crypto::ARC4 cipher;
    unsigned packetsSinceUpdate = 0;
    unsigned totalPackets = 0;  // also the encryption count of the salted MAC
};

class CSecurityManager {
public:
    // What an incoming slow-path PDU is, by its basic security header.
    struct Kind {
        enum xcode_enum : int {
            Failed = 0,  // the PDU did not verify; the error info is recorded
            Data = 1,
            Redirection = 3,
            AutoDetect = 4,
            Heartbeat = 5,
            Multitransport = 6,
        };
    };
    struct Method {
        enum xcode_enum : unsigned { None = 0, Bits40 = 1, Bits128 = 2, Bits56 = 8, Fips = 0x10 };
    };
    static constexpr unsigned kMacLength = 8;
    static constexpr unsigned kRandomLength = 32;
    static constexpr unsigned kKeyUpdateInterval = 4096;
    static constexpr unsigned kLevelClientCompatible = 2;
    static constexpr unsigned kLevelHigh = 3;

    using RandomSource = std::function<bool(unsigned char*, unsigned)>;
    // Records why the connection ends (the connection object's first-wins error info): the code and
    // a static text saying what failed.
    using ErrorSink = std::function<void(unsigned code, const char* reason)>;

    CSecurityManager();
    virtual ~CSecurityManager();
    CSecurityManager(const CSecurityManager&) = delete;
    CSecurityManager& operator=(const CSecurityManager&) = delete;

    // Where failures are recorded; none records nothing.
    void setErrorSink(ErrorSink sink) { m_errorSink = std::move(sink); }
    // Where client randoms come from; the platform's secure generator by default.
    void setRandomSource(RandomSource source) { m_random = std::move(source); }

    unsigned getEncryptionLevel() const { return m_encryptionLevel; }
    void setEncryptionLevel(unsigned level) { m_encryptionLevel = level; }
    unsigned getEncryptionMethod() const { return m_encryptionMethod; }
    // 1 and 8 give 8-byte keys, 2 and 0x10 16-byte keys; 0 and unknown methods leave the length.
    void setEncryptionMethod(unsigned method);
    unsigned getKeyLength() const { return m_macKey.length; }

    // The server security data of a Connect-Response. Level 0: nothing is encrypted. Otherwise the
    // method must be 1, 2 or 8, the random 32 bytes and the certificate usable; a fresh client random
    // is drawn and the keys derived. False, with the error info recorded, when the attempt must end.
    bool SetServerSecurityData(unsigned level, unsigned method, const RdpReader& serverRandom,
                               const RdpReader& certificate);
    // Parses the certificate at [p, end) and loads its key; false (no key) when it is refused.
    bool SetServerCertificate(const RdpReader& certificate);
    bool hasServerKey() const { return m_serverKey != nullptr; }
    void ClearServerCertificate();
    // Before each attempt: forgets the server key, level, method and keys (not the stored TLS key).
    virtual void ResetState();

    // The client random under the server key, little-endian, and 8 zero bytes; false without a key.
    bool getEncryptedClientRandom(std::vector<unsigned char>& out) const;
    // length bytes (little-endian) raised with the key; modulus bytes + 8 of output.
    static bool EncryptRSA(const Crypto::RSA& key, const unsigned char* data, unsigned length,
                           std::vector<unsigned char>& out);
    // The Security Exchange PDU's body: flags 0x0201, flagsHi 0, length, encrypted random. Advances out.
    bool WriteSecurityExchange(RdpBuffer& out) const;

    // Writes the MAC at buffer's cursor over the size - 8 bytes behind it. 1 done, 0 refused (no keys).
    virtual int Sign(RdpBuffer* buffer, unsigned size) const;
    // Encrypts size bytes at buffer's cursor in place; the cursor stays. 1 done, 0 refused.
    virtual int EncryptOutgoing(RdpBuffer* buffer, unsigned size);
    // Reads the basic security header of a slow-path PDU; when it is encrypted, decrypts the rest and
    // checks its MAC. The cursor ends behind the header (and signature). Returns the Kind.
    int DecryptData(RdpBuffer* buffer);
    // A fast-path PDU's signature and data: size bytes at the cursor, the first 8 the MAC (salted when
    // saltedChecksum). Decrypts in place, checks the MAC and moves past it. 1 done, 0 failed (recorded).
    int DecryptFastPath(RdpBuffer* buffer, unsigned size, bool saltedChecksum);

    bool IsStoredTLSPublicKeyEqualTo(const RdpReader& key) const;
    void StoreTLSPublicKey(const RdpReader& key);
    // Another host: the key accepted for this one proves nothing there.
    void ForgetStoredTLSPublicKey();
    // Levels 2 (client compatible) and 3 (high) encrypt what the server sends: a server PDU without
    // encryption is refused, licensing excepted.
    bool ServerMustEncrypt() const { return m_encryptionLevel == kLevelClientCompatible || m_encryptionLevel == kLevelHigh; }

private:
    void Forget();
    bool InitCiphers();
    void TruncateKey(unsigned char* key) const;
    bool UpdateCipher(SSecCipherState& state) const;
    bool Process(SSecCipherState& state, unsigned char* data, unsigned size);
    bool Verify(const unsigned char* signature, const unsigned char* data, unsigned size, bool salted,
                unsigned count) const;
    void Fail(unsigned code, const char* why);

    unsigned m_encryptionLevel = 0;
    unsigned m_encryptionMethod = 0;
    tagRdpSecRandom m_serverRandom = {};
    tagRdpSecRandom m_clientRandom = {};
    tagTSecKey m_macKey = {};
    bool m_keyed = false;
    SSecCipherState m_encrypt;
    SSecCipherState m_decrypt;
    std::unique_ptr<Crypto::RSA> m_serverKey;
    std::vector<unsigned char> m_encryptedRandom;  // for the Security Exchange of this attempt
    std::vector<unsigned char> m_storedTlsKey;
    bool m_hasStoredTlsKey = false;
    RandomSource m_random;
    ErrorSink m_errorSink;
};

}  // namespace RDP
