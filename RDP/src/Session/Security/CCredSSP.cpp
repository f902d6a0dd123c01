/*
 * Runs the client side of CredSSP in lockstep: SendRequest writes one TSRequest and ReadData
 * collects the server's answer. The Init overloads gather the credentials and create the NTLM
 * context, and InitCSSP then drives the token loop, the key binding and the delegation of the
 * credentials. Two buffers are reused from step to step and parsed answers are views into them, so
 * an answer has to be used up before the next message is built. Zero means success, and the first
 * failing step ends the exchange with its code.
 */
#include "Session/Security/CCredSSP.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <openssl/crypto.h>

#include "Crypto/CryptoSHA256_openssl.h"
#include "Crypto/CryptoX509_openssl.h"
#include "PAL/RdpPlatformHelpers.h"
#include "PAL/RdpTrace.h"
#include "Session/Security/CCredSSPSocketTransport.h"
#include "Session/CRdpConnecter.h"

namespace RDP {

namespace {

// Heap room of one message or token, wiped when it goes: it carries credentials.
struct Room {
    // Sized once by the constructor. Growing it later would move the contents and free the old
    // block without wiping it.
    std::vector<unsigned char> bytes;
    explicit Room(size_t n) : bytes(n, 0) {}
    ~Room() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
    RdpBuffer All() { return RdpBuffer(bytes.data(), bytes.size()); }
};

// Turns the transport's TLS status after a failed transfer into a result code. Status 0 gives the
// caller's meaning of a clean close, 1 and 2 stand for fixed refusals, and other values give the
// caller's general code.
int TransferFailure(ICredSSPTransport& transport, int otherwise, int closedMeans) {
    switch (transport.GetTLSLastError()) {
        case 0:
            return closedMeans;
        case 1:
            return CredSSPCode::NlaRefused;
        case 2:
            return CredSSPCode::CredentialsRefused;
        default:
            return otherwise;
    }
}

// Sends a TSRequest built in packet.
int SendRequest(ICredSSPTransport& transport, Room& packet, const RdpReader* negoToken, const RdpReader* pubKeyAuth,
                const RdpReader* authInfo, const RdpReader* clientNonce = nullptr) {
    // The fields passed in must not lie in packet, because the request is written over it.
    RdpBuffer w = packet.All();
    if (!TSRequest::Write(w, negoToken, pubKeyAuth, authInfo, clientNonce)) {
        RdpTrace::print(1, "CredSSP: the TSRequest does not fit\n");
        return CredSSPCode::Failure;
    }
    // Write has moved w.p to the end of the message, so the range from the start of the room to
    // w.p is exactly what has to be sent.
    return CCredSSP::WriteData(transport, RdpReader(packet.bytes.data(), w.p));
}

// UTF-16LE of a string, wiped when it goes.
struct Utf16 {
    std::vector<unsigned char> bytes;
    explicit Utf16(const RdpString& s) {
        RdpReader view;
        s.ToUnicode(view);
        // The text is copied so that this object owns the bytes it wipes in its destructor.
        bytes.assign(view.p, view.p + view.remaining());
    }
    ~Utf16() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
    RdpReader View() const { return RdpReader(bytes.data(), bytes.size()); }
};

}  // namespace

int CCredSSP::WriteData(ICredSSPTransport& transport, const RdpReader& data) {
    const unsigned length = static_cast<unsigned>(data.remaining());
    const int sent = transport.Send(data.p, length);
    RdpTrace::print(10, "CredSSP: sent %d of %u bytes\n", sent, length);
    // A short write counts as a failure, since nothing here sends the rest. The TLS status may
    // still turn it into one of the refusal codes.
    if (sent == static_cast<int>(length)) return CredSSPCode::Success;
    return TransferFailure(transport, CredSSPCode::WriteFailed, CredSSPCode::WriteFailed);
}

int CCredSSP::MapErrorCode(uint32_t ntstatus, CredSSPResult& result) {
    switch (ntstatus) {
        case 0xC000006D:  // STATUS_LOGON_FAILURE
        case 0xC0000149:  // STATUS_WRONG_CREDENTIAL_HANDLES
            return CredSSPCode::CredentialsRefused;
        case 0x80090302:  // SEC_E_UNSUPPORTED_FUNCTION
        case 0xC0000418:
        case 0xC000042D:
            return CredSSPCode::NlaRefused;
        default:
            // Only this branch stores the status. For the mapped codes above, result keeps the 0
            // that Init put there.
            result.errorCode = ntstatus;
            return CredSSPCode::ServerError;
    }
}

int CCredSSP::ReadData(ICredSSPTransport& transport, RdpBuffer& buffer, TSRequest& request, CredSSPResult& result,
                       int closedMeans) {
    // Everything is collected from this fixed start. have counts the bytes received so far, and
    // frame stays 0 until the total length of the message is known.
    unsigned char* const start = buffer.out_ptr();
    const size_t room = buffer.remaining();
    size_t have = 0;
    long frame = 0;
    // Ask only for bytes of this TSRequest: tag and first length byte, the rest of the length, the content.
    while (frame == 0 || have < static_cast<size_t>(frame)) {
        size_t want;
        if (have < 2) {
            want = 2 - have;
        } else if (frame == 0) {
            const uint8_t first = start[1];
            // With a first length byte of 0x82 and have at 2, want is 2 + 2 - 2 = 2, the two
            // length bytes still to come. A short-form length has no further bytes, so want
            // becomes 0 if FrameLength still gave no length, and the next check ends the read
            // instead of looping.
            want = 2 + ((first & 0x80) ? (first & 0x7F) : 0) - have;
        } else {
            want = static_cast<size_t>(frame) - have;
        }
        // Keeps each read inside the caller's room, also while the length is still being
        // collected.
        if (want == 0 || have + want > room) return CredSSPCode::Failure;
        const int got = transport.Receive(start + have, static_cast<unsigned>(want));
        if (got <= 0 || static_cast<size_t>(got) > want) {
            // Only a failure before the first byte looks at the TLS status and closedMeans. A
            // message that breaks off halfway is a plain read failure.
            return have == 0 ? TransferFailure(transport, CredSSPCode::ReadFailed, closedMeans) : CredSSPCode::ReadFailed;
        }
        have += static_cast<size_t>(got);
        if (frame == 0) {
            // Zero means that more header bytes are needed, a negative value that these bytes
            // cannot begin a TSRequest. Checking the announced length against room here refuses an
            // oversized message before its content is read.
            frame = TSRequest::FrameLength(RdpBuffer(start, have));
            if (frame < 0 || static_cast<size_t>(frame) > room) {
                RdpTrace::print(1, "CredSSP: not a TSRequest, or longer than %u bytes\n", TSRequest::kMaxLength);
                return CredSSPCode::Failure;
            }
        }
    }
    if (!TSRequest::Parse(RdpBuffer(start, static_cast<size_t>(frame)), request)) {
        RdpTrace::print(1, "CredSSP: malformed TSRequest\n");
        return CredSSPCode::Failure;
    }
    RdpTrace::print(3, "TSRequest::Version = %u\n", request.version);
    // Version 2 is the oldest one this exchange handles. authInfo travels only from client to
    // server, so an answer that carries it is refused.
    if (request.version < 2 || request.hasAuthInfo) return CredSSPCode::Failure;
    // An error code takes precedence over any token in the same message.
    if (request.hasErrorCode) return MapErrorCode(request.errorCode, result);
    // Narrows the caller's buffer to the message just read. The views in request still point into
    // the same bytes.
    buffer = RdpBuffer(start, static_cast<size_t>(frame));
    return CredSSPCode::Success;
}

bool CCredSSP::VerifyServerCertificate(const RdpReader& key, const RdpReader& echo) {
    const size_t n = key.remaining();
    if (n == 0 || echo.remaining() != n) return false;
    // The increment does not carry into the next byte: a key starting with 0x30 must come back
    // starting with 0x31, and the remaining bytes must be unchanged.
    if (key.p[0] == 0xFF || echo.p[0] != key.p[0] + 1) return false;
    return CRYPTO_memcmp(key.p + 1, echo.p + 1, n - 1) == 0;
}

bool CCredSSP::BindingHash(bool clientToServer, const RdpReader& nonce, const RdpReader& key, unsigned char out[32]) {
    static const char kClientToServer[] = "CredSSP Client-To-Server Binding Hash";
    static const char kServerToClient[] = "CredSSP Server-To-Client Binding Hash";
    const char* magic = clientToServer ? kClientToServer : kServerToClient;
    // sizeof counts the terminating NUL, so 38 bytes are hashed for either 37-character string.
    // Using strlen here would give a hash the server's never matches.
    const unsigned magicLength = static_cast<unsigned>(clientToServer ? sizeof kClientToServer : sizeof kServerToClient);
    Crypto::SHA256 sha;
    return sha.Update(reinterpret_cast<const unsigned char*>(magic), magicLength) &&
           sha.Update(nonce.p, static_cast<unsigned>(nonce.remaining())) &&
           sha.Update(key.p, static_cast<unsigned>(key.remaining())) && sha.Final(out);
}

bool CCredSSP::IsServerKeyAccepted(const RdpReader& key, ICredSSPTransport& transport, CSecurityManager& keyStore) {
    if (keyStore.IsStoredTLSPublicKeyEqualTo(key)) return true;
    // Reached only for a key that differs from the stored one or when none is stored. Storing
    // happens after acceptance, so a refused key is not remembered.
    if (!transport.VerifyTLSCertificate()) return false;
    keyStore.StoreTLSPublicKey(key);
    return true;
}

int CCredSSP::InitCSSP(IGSSAPI* context, const GSSCredentials& credentials, ICredSSPTransport& transport,
                       CSecurityManager& keyStore, RdpReader& serverKey, CredSSPResult& result) {
    if (!context) return CredSSPCode::Failure;
    // The server's key first: nothing derived from the credentials may reach a server not accepted.
    if (!transport.AcquireTLSPublicKey(serverKey) || serverKey.empty()) {
        RdpTrace::print(1, "Failed to obtain the peer public key\n");
        return CredSSPCode::Failure;
    }
    if (!IsServerKeyAccepted(serverKey, transport, keyStore)) {
        RdpTrace::print(1, "CredSSP: the server's certificate was refused\n");
        return CredSSPCode::CertificateRejected;
    }

    // packet holds whole messages in both directions and, near the end, the plain credentials.
    // token holds the NTLM tokens, then the unwrapped proof of the server, then the sealed
    // credentials.
    Room packet(TSRequest::kMaxLength), token(TSRequest::kMaxLength);
    RdpBuffer out = token.All();
    int r = context->InitSecContext(nullptr, out);
    // InitSecContext shares one return value between GSS statuses and error codes. The error codes
    // start at 200, so this comparison separates them from ContinueNeeded and completion.
    if (r >= CredSSPCode::Failure) return r;
    // Replaced by the version in each answer. It selects the form of the key binding after the
    // loop.
    uint32_t peerVersion = TSRequest::kVersion;
    // Each pass sends the token in out and feeds the server's answer to the context. When the
    // context asks for no further round, the token from that last call is still unsent in out and
    // goes out below together with the sealed key.
    while (r == GSSStatus::ContinueNeeded) {
        if ((r = SendRequest(transport, packet, &out, nullptr, nullptr)) != CredSSPCode::Success) return r;
        RdpBuffer in = packet.All();
        TSRequest answer;
        if ((r = ReadData(transport, in, answer, result)) != CredSSPCode::Success) return r;
        if (answer.negoToken.empty()) return CredSSPCode::ReadFailed;
        peerVersion = answer.version;
        // The previous token has been sent, so the full room is offered again. The answer's token
        // lies in packet and is not overwritten by the new one.
        out = token.All();
        r = context->InitSecContext(&answer.negoToken, out);
        if (r >= CredSSPCode::Failure) return r;
    }
    if ((r = context->CompleteSecContext()) != 0) return r;

    // AUTHENTICATE with the key binding: a hash over a fresh nonce, or the sealed key for a server that
    // speaks only versions 2 to 4.
    const bool hashed = peerVersion >= TSRequest::kFirstHashVersion;
    unsigned char nonceBytes[TSRequest::kNonceLength];
    unsigned char hash[Crypto::SHA256::DigestLength];
    // Only a view: the bytes are filled just when hashed is true, and the later uses of nonce
    // depend on that same condition.
    const RdpReader nonce(nonceBytes, sizeof nonceBytes);
    RdpReader bound = serverKey;
    if (hashed) {
        if (!RdpPlatformHelpers::GetRandom(nonceBytes, sizeof nonceBytes) || !BindingHash(true, nonce, serverKey, hash)) {
            return CredSSPCode::Failure;
        }
        bound = RdpReader(hash, sizeof hash);
    }
    const unsigned sealedSize = context->GetMinWrapBufferSize(static_cast<unsigned>(bound.remaining()));
    if (sealedSize > TSRequest::kMaxLength) return CredSSPCode::Failure;
    // The sealed key needs room of its own because token still holds the last NTLM token, which is
    // sent in the same request.
    Room sealed(sealedSize);
    RdpBuffer sealedKey = sealed.All();
    if ((r = context->Wrap(bound, sealedKey)) != 0) return r;
    if ((r = SendRequest(transport, packet, &out, &sealedKey, nullptr, hashed ? &nonce : nullptr)) !=
        CredSSPCode::Success) {
        return r;
    }

    RdpBuffer in = packet.All();
    TSRequest answer;
    // Servers that check the AUTHENTICATE message and refuse it often just end TLS instead of answering
    // with an error code: that close is the refusal of the credentials, not a broken line.
    if ((r = ReadData(transport, in, answer, result, CredSSPCode::CredentialsRefused)) != CredSSPCode::Success) return r;
    if (answer.pubKeyAuth.empty()) return CredSSPCode::ReadFailed;
    // The last NTLM token has gone out, so its room can take the unwrapped data. packet cannot
    // serve here, because pubKeyAuth still points into it.
    RdpBuffer echo = token.All();
    if ((r = context->UnWrap(answer.pubKeyAuth, echo)) != 0) return r;
    bool proven;
    if (hashed) {
        unsigned char expected[Crypto::SHA256::DigestLength];
        // The server hashes with its own direction string, so the client's hash sent back
        // unchanged would not match. The length is tested before the comparison reads the full
        // digest size from echo.
        proven = BindingHash(false, nonce, serverKey, expected) && echo.remaining() == sizeof expected &&
                 CRYPTO_memcmp(echo.p, expected, sizeof expected) == 0;
    } else {
        proven = VerifyServerCertificate(serverKey, echo);
    }
    if (!proven) {
        RdpTrace::print(1, "CredSSP: the server's public-key binding (version %u) does not match\n", peerVersion);
        return CredSSPCode::ServerUnproven;
    }

    // The credentials, sealed.
    const Utf16 domain(credentials.domain.Length() ? credentials.domain : credentials.server);
    const Utf16 user(credentials.user), password(credentials.password);
    RdpBuffer creds = packet.All();
    if (!TSRequest::WriteCredentials(creds, domain.View(), user.View(), password.View())) return CredSSPCode::Failure;
    const RdpReader plain(packet.bytes.data(), creds.p);
    // token has a fixed size, so the sealed length is checked before Wrap writes into it.
    if (context->GetMinWrapBufferSize(static_cast<unsigned>(plain.remaining())) > token.bytes.size()) {
        return CredSSPCode::Failure;
    }
    RdpBuffer authInfo = token.All();
    if ((r = context->Wrap(plain, authInfo)) != 0) return r;
    // The sealed copy now lies in token, so the message can be built over the plain credentials in
    // packet. No answer is read: success means that the credentials were written, not that the
    // server accepted them.
    return SendRequest(transport, packet, nullptr, nullptr, &authInfo);
}

int CCredSSP::Init(const GSSCredentials& credentials, ICredSSPTransport& transport, CSecurityManager& keyStore,
                   CredSSPResult& result) {
    std::unique_ptr<IGSSAPI> context(IGSSAPI::CreateSecContext(IGSSAPI::kPackageNtlm, 0, &credentials));
    if (!context) return CredSSPCode::Failure;
    result.errorCode = 0;
    RdpReader serverKey;
    const int r = InitCSSP(context.get(), credentials, transport, keyStore, serverKey, result);
    // Testing the pointer and not the length also releases a key that came back with a length of
    // zero.
    if (serverKey.p) transport.ReleaseTLSPublicKey(serverKey);
    context->DeleteSecContext();
    return r;
}

int CCredSSP::Init(CRdpConnecter* connecter, CredSSPResult& result) {
    IRdpSocket* socket = connecter ? connecter->getSocket() : nullptr;
    CSecurityManager* keyStore = connecter ? connecter->getSecurityManager() : nullptr;
    // Both objects are required: the socket carries the exchange, and the security manager decides
    // whether the server's key is already known.
    if (!socket || !keyStore) return CredSSPCode::Failure;
    CRdpSettings& settings = connecter->getRdpSettings();
    GSSCredentials credentials;
    credentials.user = settings.getUser();
    credentials.password = settings.getRdpSecuredSettings().password.getPassword();
    credentials.domain = settings.getDomain();
    credentials.hostname = settings.getHostname();
    credentials.server = settings.getServer();
    credentials.targetName.setFromUtf8((std::string("TERMSRV/") + settings.getServer().ToUtf8()).c_str());
    std::vector<unsigned char> certificate;
    // Neither a missing certificate nor one that fails to decode ends the exchange; the second
    // case is only traced.
    if (socket->GetTLSCertificate(certificate) && !certificate.empty() &&
        !Crypto::X509::ServerEndPointHash(RdpReader(certificate.data(), certificate.size()),
                                          static_cast<unsigned>(certificate.size()), credentials.tlsServerEndPoint)) {
        RdpTrace::print(1, "CredSSP: the server certificate does not decode; no channel bindings\n");
    }
    CCredSSPSocketTransport transport(*socket);
    return Init(credentials, transport, *keyStore, result);
}

}  // namespace RDP
