#pragma once
// CLicensing: the client side of the licensing exchange for a client that holds no licence.
//
// The connection sequence hands every licensing PDU (the bytes behind the basic security header that
// carries SEC_LICENSE_PKT, starting at the preamble) to Process and sends back the reply it builds.
// A Server License Request is answered with a New License Request (RSA key exchange with the key of
// the request's certificate, or the MCS server certificate's key when the request has none); a
// Platform Challenge with a Platform Challenge Response; a New or Upgrade License, or an error PDU
// carrying STATUS_VALID_CLIENT, ends licensing successfully (a licence is never stored). Any other
// error, a malformed or out-of-order PDU and a challenge whose MAC does not match end it with an
// error info: ErrorInfo::LicensingRefused for what the server refused or failed to prove,
// ErrorInfo::MalformedPdu for bytes that do not parse.
//
// The readers and writers are public and free of state so each can be tested and fuzzed alone.
//
// Threads: the receive thread only.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Session/Security/ServerCertificate.h"
#include "Utils/RdpBuffer.h"
#include "Utils/ErrorInfo.h"

namespace RDP {

struct LicensingMsgType {
    enum xcode_enum : uint8_t {
        LicenseRequest = 0x01,
        PlatformChallenge = 0x02,
        NewLicense = 0x03,
        UpgradeLicense = 0x04,
        LicenseInfo = 0x12,
        NewLicenseRequest = 0x13,
        PlatformChallengeResponse = 0x15,
        ErrorAlert = 0xFF,
    };
};

struct LicensingBlobType {
    enum xcode_enum : uint16_t {
        Data = 0x0001,
        Random = 0x0002,
        Certificate = 0x0003,
        Error = 0x0004,
        EncryptedData = 0x0009,
        KeyExchangeAlg = 0x000D,
        Scope = 0x000E,
        ClientUserName = 0x000F,
        ClientMachineName = 0x0010,
    };
};

// The server's RSA key, big-endian.
using LicensingPublicKey = RSAParams;

struct tagLICENSE_PREAMBLE {
    uint8_t bMsgType = 0;
    uint8_t bVersion = 0;
    uint16_t wMsgSize = 0;
};

// A blob's bytes stay in the PDU: data spans them.
struct tagLICENSE_BINARY_BLOB {
    uint16_t wBlobType = 0;
    uint16_t wBlobLen = 0;
    RdpReader data;
};

struct tagSERVER_LICENSE_REQUEST {
    unsigned char serverRandom[32] = {};
    uint32_t productVersion = 0;
    RdpReader companyName;  // UTF-16LE with its terminator
    RdpReader productId;
    tagLICENSE_BINARY_BLOB keyExchangeList;
    tagLICENSE_BINARY_BLOB serverCertificate;  // wBlobLen 0: no certificate
    uint32_t scopeCount = 0;
};

struct tagSERVER_PLATFORM_CHALLENGE {
    uint32_t connectFlags = 0;
    tagLICENSE_BINARY_BLOB encryptedChallenge;
    unsigned char mac[16] = {};
};

// Server New License and Server Upgrade License share this layout.
struct tagSERVER_NEW_LICENSE {
    tagLICENSE_BINARY_BLOB encryptedLicenseInfo;
    unsigned char mac[16] = {};
};

struct tagLICENSE_ERROR_MESSAGE {
    uint32_t dwErrorCode = 0;
    uint32_t dwStateTransition = 0;
    tagLICENSE_BINARY_BLOB bbErrorInfo;
};

// The keys both sides derive from the randoms and the premaster secret.
struct LicensingKeys {
    unsigned char macSalt[16] = {};
    unsigned char encryption[16] = {};
};

class CLicensing {
public:
    static constexpr uint32_t kStatusValidClient = 0x00000007;
    static constexpr uint32_t kStNoTransition = 0x00000002;
    static constexpr uint32_t kKeyExchangeRsa = 0x00000001;
    static constexpr uint8_t kPreambleVersion3 = 0x03;
    static constexpr uint8_t kExtendedErrorSupported = 0x80;
    // Names are cut to this many bytes before their terminator.
    static constexpr size_t kMaxNameLength = 255;

    // Fills n bytes with random material; false when it cannot.
    using RandomSource = std::function<bool(unsigned char*, size_t)>;

    struct Result {
        enum xcode_enum {
            Reply,     // send the reply, then wait for the next licensing PDU
            Finished,  // licensing is over; the Demand Active follows
            Failed,    // end the connection with getErrorInfo()
        };
    };

    // Without a source, OpenSSL's RAND_bytes.
    explicit CLicensing(RandomSource random = RandomSource());

    void setClientNames(const std::string& userName, const std::string& machineName);
    // The key of the MCS server certificate, used when a request carries no certificate.
    void setServerKey(const LicensingPublicKey& key) { m_fallbackKey = key; }
    void setPlatformId(uint32_t id) { m_platformId = id; }

    // pdu: one licensing PDU from its preamble on. reply receives what to send (preamble included).
    Result::xcode_enum Process(RdpReader pdu, std::vector<unsigned char>& reply);

    uint32_t getErrorInfo() const { return m_errorInfo; }
    // What failed first (static text), or null.
    const char* getErrorReason() const { return m_errorReason; }
    // The server's error code of a refusing error PDU (0 otherwise).
    uint32_t getServerErrorCode() const { return m_serverErrorCode; }
    bool isFinished() const { return m_state == State::Finished; }
    const LicensingKeys& getKeys() const { return m_keys; }

    // ---- readers: fill the record or fail; records point into the input ----
    // Reads the preamble and hands out the message behind it (wMsgSize - 4 bytes) as body.
    static bool ReadPreamble(RdpReader& in, tagLICENSE_PREAMBLE& preamble, RdpReader& body);
    static bool ReadBlob(RdpReader& in, tagLICENSE_BINARY_BLOB& blob);
    static bool ReadLicenseRequest(RdpReader in, tagSERVER_LICENSE_REQUEST& out);
    static bool ReadPlatformChallenge(RdpReader in, tagSERVER_PLATFORM_CHALLENGE& out);
    static bool ReadNewLicense(RdpReader in, tagSERVER_NEW_LICENSE& out);
    static bool ReadErrorMessage(RdpReader in, tagLICENSE_ERROR_MESSAGE& out);
    // The public key of a server certificate: proprietary (an RSA1 key blob) or an X.509 chain (the
    // last certificate's key).
    static bool ReadServerCertificate(RdpReader in, LicensingPublicKey& key);

    // ---- key schedule and writers ----
    static bool DeriveKeys(const unsigned char clientRandom[32], const unsigned char serverRandom[32],
                           const unsigned char premaster[48], LicensingKeys& keys);
    // The 16-byte MAC of data under the MAC-salt key.
    static bool Mac(const LicensingKeys& keys, const unsigned char* data, size_t length, unsigned char mac[16]);
    // RC4 under the licensing key, restarted for every call.
    static bool Crypt(const LicensingKeys& keys, const unsigned char* in, size_t length, unsigned char* out);
    // The encrypted premaster secret: the secret read as a little-endian number, raised with the key,
    // written little-endian over the modulus length, and 8 zero bytes.
    static bool EncryptPremaster(const LicensingPublicKey& key, const unsigned char premaster[48],
                                 std::vector<unsigned char>& out);
    static bool WriteNewLicenseRequest(uint8_t version, uint32_t platformId, const unsigned char clientRandom[32],
                                       const std::vector<unsigned char>& encryptedPremaster,
                                       const std::string& userName, const std::string& machineName,
                                       std::vector<unsigned char>& out);
    // challenge: the decrypted platform challenge; hwid: the 20-byte hardware id.
    static bool WritePlatformChallengeResponse(uint8_t version, const LicensingKeys& keys, RdpReader challenge,
                                               const unsigned char hwid[20], std::vector<unsigned char>& out);

private:
    struct State {
        enum xcode_enum { AwaitRequest, AwaitChallenge, AwaitLicense, Finished, Failed };
    };

    Result::xcode_enum Fail(uint32_t code, const char* why);
    Result::xcode_enum OnLicenseRequest(uint8_t version, RdpReader body, std::vector<unsigned char>& reply);
    Result::xcode_enum OnPlatformChallenge(uint8_t version, RdpReader body, std::vector<unsigned char>& reply);
    Result::xcode_enum OnError(RdpReader body);
    void MakeHardwareId(unsigned char hwid[20]) const;

    RandomSource m_random;
    LicensingPublicKey m_fallbackKey;
    std::string m_userName;
    std::string m_machineName;
    uint32_t m_platformId = 0x04010000;
    LicensingKeys m_keys;
    State::xcode_enum m_state = State::AwaitRequest;
    uint32_t m_errorInfo = 0;
    const char* m_errorReason = nullptr;
    uint32_t m_serverErrorCode = 0;
};

}  // namespace RDP
