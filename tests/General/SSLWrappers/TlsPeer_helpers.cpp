/*
 * Builds keys, certificates and server contexts in memory and plays the server's side of loopback
 * TLS connections. A key and a CertSpec become a signed certificate, both go into a context, and a
 * session function uses that context on the connection LoopbackServer accepts. The constructor of
 * LoopbackServer listens before it starts its thread, so a client may connect as soon as the
 * object exists. The sessions block and leave closing the descriptor to LoopbackServer; what they
 * log is to be read after join().
 */
#include "General/SSLWrappers/TlsPeer_helpers.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

KeyPtr NewEcKey() { return KeyPtr(EVP_EC_gen("P-256")); }

namespace {
void addEntry(X509_NAME* name, const std::string& field, const std::string& value) {
    // Length -1 makes OpenSSL measure the string itself; location -1 with set 0 appends the entry
    // as a new name component, so the order of calls is the order in the name.
    X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.c_str()),
                               -1, -1, 0);
}
}  // namespace

CertPtr NewCertificate(EVP_PKEY* key, const CertSpec& spec, EVP_PKEY* issuerKey, X509* issuer) {
    CertPtr cert(X509_new());
    // The field counts from zero: 2 means an X.509 version 3 certificate.
    X509_set_version(cert.get(), 2);
    // The serial bytes are big-endian: {0x01, 0x00} becomes 256.
    BIGNUM* serial = BN_bin2bn(spec.serial.data(), static_cast<int>(spec.serial.size()), nullptr);
    BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get()));
    BN_free(serial);
    // A null time means now, so the spec's days are offsets from the moment of the call. Negative
    // notAfterDays gives a certificate that has already expired.
    X509_time_adj_ex(X509_getm_notBefore(cert.get()), static_cast<int>(spec.notBeforeDays), 0, nullptr);
    X509_time_adj_ex(X509_getm_notAfter(cert.get()), static_cast<int>(spec.notAfterDays), 0, nullptr);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    if (!spec.organization.empty()) addEntry(name, "O", spec.organization);
    addEntry(name, "CN", spec.commonName);
    if (!spec.extraEntry.empty()) {
        // Splits at the first '=', so the value may contain further ones: "OU=a=b" gives OU and
        // "a=b". The text needs at least one.
        const size_t eq = spec.extraEntry.find('=');
        addEntry(name, spec.extraEntry.substr(0, eq), spec.extraEntry.substr(eq + 1));
    }
    // name points into the certificate, so the subject is complete by now and a self-signed
    // certificate copies all of it as its issuer.
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    // Signing comes last because the signature covers the fields set above; changing one
    // afterwards would invalidate it.
    X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256());
    return cert;
}

std::vector<unsigned char> DerOf(X509* certificate) {
    // The first call only measures. The second writes and moves its pointer past the end, hence
    // the separate variable. A failed measurement gives an empty vector.
    const int n = i2d_X509(certificate, nullptr);
    std::vector<unsigned char> der(n > 0 ? static_cast<size_t>(n) : 0);
    unsigned char* at = der.data();
    if (n > 0) i2d_X509(certificate, &at);
    return der;
}

CtxPtr NewServerContext(EVP_PKEY* key, X509* certificate, const std::vector<X509*>& chain) {
    CtxPtr context(SSL_CTX_new(TLS_server_method()));
    SSL_CTX_use_certificate(context.get(), certificate);
    SSL_CTX_use_PrivateKey(context.get(), key);
    // add1 takes a reference of the context's own, as the two calls above do, so the caller keeps
    // its certificates and may free them in any order.
    for (X509* c : chain) SSL_CTX_add1_chain_cert(context.get(), c);
    return context;
}

ServerIdentity NewServerIdentity(const CertSpec& spec) {
    ServerIdentity identity;
    identity.key = NewEcKey();
    identity.cert = NewCertificate(identity.key.get(), spec);
    identity.context = NewServerContext(identity.key.get(), identity.cert.get());
    return identity;
}

namespace {
// arg carries the alert number itself, cast to a pointer, so there is nothing to allocate or keep
// alive for the callback.
int rejectHello(SSL*, int* alert, void* arg) {
    *alert = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    return SSL_CLIENT_HELLO_ERROR;
}
}  // namespace

void RejectClientHelloWith(SSL_CTX* context, int alert) {
    SSL_CTX_set_client_hello_cb(context, rejectHello, reinterpret_cast<void*>(static_cast<intptr_t>(alert)));
}

LoopbackServer::LoopbackServer(std::function<void(int fd)> session) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener, 4);
    socklen_t size = sizeof address;
    // The port was left at 0 for the system to choose; this reads back the one it chose.
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    m_port = ntohs(address.sin_port);
    m_listener = listener;
    m_thread = std::thread([this, listener, session] {
        const int fd = accept(listener, nullptr, nullptr);
        // One connection only: the listener goes at once, so descriptor counts see just the session.
        if (m_listener.exchange(-1) != -1) close(listener);
        if (fd < 0) return;
        session(fd);
        close(fd);
    });
}

void LoopbackServer::join() {
    if (m_thread.joinable()) m_thread.join();
}

// Whichever side takes the descriptor out of m_listener closes it. If the thread has not, shutdown
// wakes its accept, and the close waits for the join so that the number cannot be reused while
// accept still holds it. If a session is running, the join waits for it to return.
LoopbackServer::~LoopbackServer() {
    const int listener = m_listener.exchange(-1);
    if (listener != -1) shutdown(listener, SHUT_RDWR);  // ends an accept that never got a client
    join();
    if (listener != -1) close(listener);
}

int ConnectLoopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A close by the client and a read error both end the loop and are answered with SSL_shutdown. The
// total counts only what was echoed in full.
size_t EchoSession(int fd, SSL_CTX* context) {
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    size_t total = 0;
    if (SSL_accept(ssl) == 1) {
        char buffer[16384];
        for (;;) {
            const int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n <= 0) break;
            if (SSL_write(ssl, buffer, n) != n) break;
            total += static_cast<size_t>(n);
        }
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ERR_clear_error();
    return total;
}

// The inner TLS runs over two memory BIOs instead of a socket. feed() moves decrypted outer data
// into in, and flush() sends what the inner side produced through the outer connection. The thread
// blocks only in reads and writes on the outer connection.
void TwoLayerEchoSession(int fd, SSL_CTX* outerContext, SSL_CTX* innerContext, TwoLayerLog* log) {
    SSL* outer = SSL_new(outerContext);
    SSL_set_fd(outer, fd);
    if (SSL_accept(outer) != 1) {
        log->events.push_back("outer-handshake-failed");
        SSL_free(outer);
        return;
    }
    SSL* inner = SSL_new(innerContext);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    // Ownership of both BIOs passes to inner, so SSL_free(inner) frees them too.
    SSL_set_bio(inner, in, out);
    char buffer[16384];
    auto flush = [&] {
        while (BIO_pending(out) > 0) {
            const int n = BIO_read(out, buffer, sizeof buffer);
            if (n <= 0 || SSL_write(outer, buffer, n) != n) return false;
        }
        return true;
    };
    auto feed = [&] {
        const int n = SSL_read(outer, buffer, sizeof buffer);
        if (n <= 0) return false;
        BIO_write(in, buffer, n);
        return true;
    };
    bool ok = true;
    for (;;) {
        const int r = SSL_accept(inner);
        // Flushed whatever accept returned: the client needs the pending handshake bytes before it
        // can answer, and feed() would otherwise wait for that answer forever.
        ok = flush();
        if (r == 1 || !ok) break;
        if (SSL_get_error(inner, r) != SSL_ERROR_WANT_READ || !feed()) {
            ok = false;
            break;
        }
    }
    if (!ok) log->events.push_back("inner-handshake-failed");
    while (ok) {
        const int n = SSL_read(inner, buffer, sizeof buffer);
        flush();
        if (n > 0) {
            SSL_write(inner, buffer, n);
            log->echoed += static_cast<size_t>(n);
            if (!flush()) break;
            continue;
        }
        const int e = SSL_get_error(inner, n);
        if (e == SSL_ERROR_WANT_READ && feed()) continue;
        log->events.push_back(e == SSL_ERROR_ZERO_RETURN ? "inner-close" : "inner-broken");
        break;
    }
    if (ok) {
        const int n = SSL_read(outer, buffer, sizeof buffer);
        log->events.push_back(n == 0 && SSL_get_error(outer, n) == SSL_ERROR_ZERO_RETURN ? "outer-close" : "outer-broken");
        // Reads the bare socket beneath both TLS layers. After the outer close only the end of the
        // TCP stream should be left, which recv reports as 0.
        log->events.push_back(recv(fd, buffer, sizeof buffer, 0) == 0 ? "eof" : "no-eof");
    }
    SSL_free(inner);
    SSL_free(outer);
    ERR_clear_error();
}

ScratchDir::ScratchDir() {
    char name[] = "/tmp/qeltlsXXXXXX";
    // mkdtemp fills in the X's in place. On failure the path stays empty and the destructor does
    // nothing.
    if (mkdtemp(name)) m_path = name;
}

ScratchDir::~ScratchDir() {
    if (m_path.empty()) return;
    DIR* dir = opendir(m_path.c_str());
    if (dir) {
        // Removes plain entries only. A subdirectory would survive unlink and make rmdir fail.
        while (dirent* e = readdir(dir))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) unlink(file(e->d_name).c_str());
        closedir(dir);
    }
    rmdir(m_path.c_str());
}

bool WritePem(const std::string& path, X509* certificate) {
    // Append mode lets repeated calls build a chain in one file. The key overload opens with "w"
    // and replaces the content, so in a shared file the key is written first.
    FILE* f = fopen(path.c_str(), "a");
    if (!f) return false;
    const bool ok = PEM_write_X509(f, certificate) == 1;
    fclose(f);
    return ok;
}

bool WritePem(const std::string& path, EVP_PKEY* key, const EVP_CIPHER* cipher, bool pkcs8) {
    BIO* f = BIO_new_file(path.c_str(), "w");
    if (!f) return false;
    static char pass[] = "secret";
    bool ok;
    if (pkcs8)
        ok = PEM_write_bio_PKCS8PrivateKey(f, key, cipher, pass, 6, nullptr, nullptr) == 1;
    else
        ok = PEM_write_bio_PrivateKey_traditional(f, key, cipher, reinterpret_cast<unsigned char*>(pass),
                                                  cipher ? 6 : 0, nullptr, nullptr) == 1;
    BIO_free(f);
    return ok;
}
