#pragma once
// Test peers for the TLS wrapper: keys and certificates made in process, a one-connection
// loopback server running a session function on its own thread, server contexts built with plain
// OpenSSL (so the peer does not share our code), and small process helpers.
#include "General/PlatformCore/Sockets_helpers.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
struct CtxFree {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;
using CtxPtr = std::unique_ptr<SSL_CTX, CtxFree>;

KeyPtr NewEcKey();  // P-256: quick to make, also under emulation

struct CertSpec {
    std::string commonName = "test.example";
    std::string organization;
    std::string extraEntry;  // "shortname=value", e.g. "OU=Unit" or "serialNumber=42"
    std::vector<unsigned char> serial = {0x01};
    long notBeforeDays = -1;
    long notAfterDays = 30;
};
// Signed by issuerKey with issuer's subject as issuer name; self-signed when issuer is null.
CertPtr NewCertificate(EVP_PKEY* key, const CertSpec& spec, EVP_PKEY* issuerKey = nullptr, X509* issuer = nullptr);
std::vector<unsigned char> DerOf(X509* certificate);

// A server context over plain OpenSSL with the certificate, key and extra chain certificates.
CtxPtr NewServerContext(EVP_PKEY* key, X509* certificate, const std::vector<X509*>& chain = {});
// A self-signed identity and a server context presenting it.
struct ServerIdentity {
    KeyPtr key;
    CertPtr cert;
    CtxPtr context;
};
ServerIdentity NewServerIdentity(const CertSpec& spec = CertSpec());

// The server rejects every client hello with this alert.
void RejectClientHelloWith(SSL_CTX* context, int alert);

// A listening socket on 127.0.0.1 (an ephemeral port) whose first accepted connection goes to
// session on a thread of its own; the connection is closed when session returns.
class LoopbackServer {
public:
    explicit LoopbackServer(std::function<void(int fd)> session);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    int port() const { return m_port; }
    void join();

private:
    std::atomic<int> m_listener{-1};
    int m_port = 0;
    std::thread m_thread;
};

// A connected TCP descriptor to 127.0.0.1:port, or -1.
int ConnectLoopback(int port);

// Blocking plain-OpenSSL server sessions.
// Accepts, then echoes every byte until the client closes; returns the bytes echoed.
size_t EchoSession(int fd, SSL_CTX* context);
// Events a two-layer session saw, in order: "inner-close", "outer-close", "eof", or a failure.
struct TwoLayerLog {
    std::vector<std::string> events;
    size_t echoed = 0;
};
// TLS inside TLS: accepts the outer connection on fd and the inner one inside it, echoes inner
// data, and logs how the client closed.
void TwoLayerEchoSession(int fd, SSL_CTX* outer, SSL_CTX* inner, TwoLayerLog* log);

// A fresh directory, removed with its files at scope end.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};
bool WritePem(const std::string& path, X509* certificate);
bool WritePem(const std::string& path, EVP_PKEY* key, const EVP_CIPHER* cipher = nullptr, bool pkcs8 = false);
