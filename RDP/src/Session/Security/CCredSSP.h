#pragma once
// CCredSSP: Network Level Authentication of the client: CredSSP (TSRequest version 6) over the TLS
// transport with raw NTLM tokens. The server's TLS key is checked first (the key accepted before, or
// the platform's decision), so nothing derived from the credentials goes to a server the user has
// not accepted. Then NTLM authenticates and the server proves it holds the TLS key: from version 5
// on with the SHA-256 binding hash over a fresh client nonce, for a server that answers with version
// 2 to 4 by echoing the sealed key with its first byte plus one. Only then the password is delegated,
// sealed. Any failure ends the exchange; nothing is retried here.
//
// Threads: the receive thread, synchronously, between the Connection Confirm and the MCS phase.
#include <cstdint>

#include "Session/Security/CSecurityManager.h"
#include "Session/Security/GSSCredentials.h"
#include "Session/Security/ICredSSPTransport.h"
#include "Session/Security/IGSSAPI.h"
#include "Session/Security/TSRequest.h"

namespace RDP {

// The NTSTATUS of a server errorCode that has no mapping of its own (result 404).
struct CredSSPResult {
    uint32_t errorCode = 0;
};

struct CredSSPCode {
    enum xcode_enum : int {
        Success = 0,                // credentials delegated
        Failure = 200,              // CredSSP or NTLM failure, no server key, a bad echo
        BadSignature = 207,         // the server's pubKeyAuth does not verify
        NlaRefused = 212,           // NLA cannot be used over this TLS connection
        CredentialsRefused = 401,   // the server refused the credentials
        ReadFailed = 402,
        WriteFailed = 403,
        ServerError = 404,          // another errorCode, kept in CredSSPResult
        CertificateRejected = 405,  // the platform refused the server's key: end, no fallback
        ServerUnproven = 406,       // the key binding (hash or echo) does not match
    };
};

class CRdpConnecter;

class CCredSSP {
public:
    // The exchange for the connection: its settings' user, password (empty while a redirection
    // cookie stands in for it), domain, host name and server, the target name TERMSRV/<server> and
    // the channel bindings of the transport's TLS certificate, over its transport, with its security
    // manager as the key store.
    static int Init(CRdpConnecter* connecter, CredSSPResult& result);
    // The exchange with a new NTLM context for credentials; the server key is released and the
    // context deleted on every path. keyStore holds the key accepted earlier and stores a newly
    // accepted one.
    static int Init(const GSSCredentials& credentials, ICredSSPTransport& transport, CSecurityManager& keyStore,
                    CredSSPResult& result);
    // The whole exchange through context. serverKey receives the key acquired from the transport
    // (the caller releases it when it is not empty).
    static int InitCSSP(IGSSAPI* context, const GSSCredentials& credentials, ICredSSPTransport& transport,
                        CSecurityManager& keyStore, RdpReader& serverKey, CredSSPResult& result);

    // Sends data's [p, end) in one write.
    static int WriteData(ICredSSPTransport& transport, const RdpReader& data);
    // Reads one whole TSRequest into buffer's room, across as many reads as it takes and never past
    // its end, and parses it into request (views into buffer).
    // closedMeans: the result when the server ends TLS cleanly before the first byte of its answer.
    static int ReadData(ICredSSPTransport& transport, RdpBuffer& buffer, TSRequest& request, CredSSPResult& result,
                        int closedMeans = CredSSPCode::ReadFailed);
    // The server's errorCode as a result code; 404 keeps it in result.
    static int MapErrorCode(uint32_t ntstatus, CredSSPResult& result);
    // True when echo is exactly key with its first byte increased by one (a key starting with 0xFF
    // never verifies). Versions 2 to 4.
    static bool VerifyServerCertificate(const RdpReader& key, const RdpReader& echo);
    // SHA-256(magic with its NUL || nonce || key), magic naming the direction. Versions 5 and 6.
    static bool BindingHash(bool clientToServer, const RdpReader& nonce, const RdpReader& key,
                            unsigned char out[32]);
    // Stored key, else the platform's decision (stored when it accepts).
    static bool IsServerKeyAccepted(const RdpReader& key, ICredSSPTransport& transport, CSecurityManager& keyStore);
};

}  // namespace RDP
