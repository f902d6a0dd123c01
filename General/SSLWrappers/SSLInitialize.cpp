/*
 * Turns a protocol choice and certificate files into OpenSSL contexts for clients and servers, and
 * keeps the process-wide path of the user-trusted list. A choice is first mapped to a method table
 * and a version range, a context is built from these, and only then are options and files applied.
 * The wide-character entry points convert their paths and hand them to the narrow ones, which do
 * the work. A client keeps its context when the CA files fail to load, while a server gives its
 * context up at the first failure and reports a code.
 */
#include "General/SSLWrappers/SSLInitialize.h"

#include "General/PlatformCore/CFile.h"
#include "General/PlatformCore/CUtf8Path.h"
#include "General/PlatformCore/Logger.h"
#include "General/PlatformCore/Paths.h"
#include "General/PlatformCore/Win32Compat.h"
#include "General/SSLWrappers/CAnsiCompatibleFile.h"

#include <cstring>
#include <mutex>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <vector>

namespace {

// What a protocol choice maps to: the method is OpenSSL's own static table, not freed here, and
// both version limits are inclusive.
struct MethodChoice {
    const SSL_METHOD* method;
    int minVersion;
    int maxVersion;
};

// Returns false with out untouched for a value without a case, such as QEL_SSLMETHOD_TLSV1, so the
// caller must not read out then.
bool clientChoice(SSLMethod method, MethodChoice& out) {
    switch (method) {
        case QEL_SSLMETHOD_DEFAULT:
        case QEL_SSLMETHOD_FLEXIBLE:
        case QEL_SSLMETHOD_NO_SSLV2:
        case QEL_SSLMETHOD_NO_SSLV3:
        case QEL_SSLMETHOD_NO_TLSV1:
        case QEL_SSLMETHOD_NO_TLSV1_1:
            out = {TLS_client_method(), TLS1_2_VERSION, TLS1_3_VERSION};
            return true;
        case QEL_SSLMETHOD_TLSV1_2:
            out = {TLS_client_method(), TLS1_2_VERSION, TLS1_2_VERSION};
            return true;
        case QEL_SSLMETHOD_DTLS:
            out = {DTLS_client_method(), DTLS1_2_VERSION, DTLS1_2_VERSION};
            return true;
        default:
            return false;
    }
}

// Narrower than the client mapping: QEL_SSLMETHOD_NO_SSLV3 gives a client TLS 1.2 to 1.3, but here
// it reaches the default case and the server gets no context.
bool serverChoice(SSLMethod method, MethodChoice& out) {
    switch (method) {
        case QEL_SSLMETHOD_DEFAULT:
            out = {TLS_server_method(), TLS1_2_VERSION, TLS1_3_VERSION};
            return true;
        case QEL_SSLMETHOD_TLSV1_2:
            out = {TLS_server_method(), TLS1_2_VERSION, TLS1_2_VERSION};
            return true;
        case QEL_SSLMETHOD_DTLS:
            out = {DTLS_server_method(), DTLS1_2_VERSION, DTLS1_2_VERSION};
            return true;
        default:
            return false;
    }
}

SSL_CTX* newContext(const MethodChoice& choice) {
    SSL_CTX* context = SSL_CTX_new(choice.method);
    if (!context) return nullptr;
    // The TLS methods negotiate the version, so these limits do the narrowing; equal limits, as
    // for QEL_SSLMETHOD_TLSV1_2, pin one version. A context whose limits could not be set is freed
    // rather than returned with a wider range.
    if (!SSL_CTX_set_min_proto_version(context, choice.minVersion) ||
        !SSL_CTX_set_max_proto_version(context, choice.maxVersion)) {
        SSL_CTX_free(context);
        return nullptr;
    }
    return context;
}

// Nothing may ever ask a terminal for a pass phrase.
int refusePassphrase(char*, int, int, void*) { return 0; }

bool isEmpty(const char* text) { return !text || !*text; }

// A function-local static is built on first use, so the lock and the path exist even when a static
// initializer, such as g_listReady below, is the first to ask.
std::mutex& listLock() {
    static std::mutex lock;
    return lock;
}
CStringT<wchar_t, char>& listPath() {
    static CStringT<wchar_t, char> path;
    return path;
}

[[maybe_unused]] const bool g_listReady = (InitUserTrustedCertList(), true);

}  // namespace

void InitUserTrustedCertList() { SetUserTrustedCertListPath(nullptr); }

CStringT<wchar_t, char> GetUserTrustedCertListPath() {
    // The return value is built before held is destroyed, so a concurrent setter cannot change the
    // path while it is being read.
    std::lock_guard<std::mutex> held(listLock());
    return listPath();
}

void SetUserTrustedCertListPath(const wchar_t* path) {
    std::lock_guard<std::mutex> held(listLock());
    listPath() = path;
}

int SSLLibrary_Initialize() {
    static std::once_flag once;
    std::call_once(once, [] {
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    });
    return 0;
}

void* SSL_InitializeClient(SSLMethod method, const char* caFile, const char* caPath, const wchar_t* userList,
                           long options) {
    MethodChoice choice;
    SSL_CTX* context = clientChoice(method, choice) ? newContext(choice) : nullptr;
    if (!context) {
        Log(1, 0, 0x22, L"SSL Out of memory on Initialize Client\n");
        return nullptr;
    }
    if (options) SSL_CTX_set_options(context, static_cast<unsigned long>(options));
    SSL_CTX_set_default_passwd_cb(context, refusePassphrase);
    if (caFile || caPath) {
        // A failed load leaves entries in this thread's error queue, where a later SSL_get_error
        // could take them for its own, so they are cleared. The context stays usable without the
        // CA files.
        if (SSL_CTX_load_verify_locations(context, caFile, caPath) != 1) {
            ERR_clear_error();
            if (!isEmpty(caFile) || !isEmpty(caPath)) Log(2, 0, 0x23, L"Failed to load certificate authority file\n");
        }
    }
    // Null leaves the path as it was. The path belongs to the whole process, so the latest client
    // context created with a list decides it for the others too.
    if (userList) SetUserTrustedCertListPath(userList);
    return context;
}

void* SSL_InitializeClient_TWorker(SSLMethod method, const wchar_t* caFile, const wchar_t* caPath,
                                   const wchar_t* userList, long options) {
    // The converted copies live until the call returns. A null path is passed on as null, because
    // SSL_InitializeClient skips loading only when both pointers are null.
    const CUtf8Path ca(caFile), path(caPath);
    return SSL_InitializeClient(method, caFile ? ca.c_str() : nullptr, caPath ? path.c_str() : nullptr, userList,
                                options);
}

void* SSL_InitializeClient_T(SSLMethod method, const wchar_t* caFile, const wchar_t* caPath, const wchar_t* userList,
                             long options) {
    return SSL_InitializeClient_TWorker(method, caFile, caPath, userList, options);
}

void* QelInitializeSSLClient(int useTrustFiles, SSLMethod method, const wchar_t* caFile, const wchar_t* userFolder,
                             long options) {
    if (!useTrustFiles) return SSL_InitializeClient_T(method, nullptr, nullptr, nullptr, options);
    // Zero-filled, and the copies below stop one short of the size, so a path that is too long is
    // cut but still terminated.
    std::vector<wchar_t> ca(QEL_MAX_PATH_BYTES, 0), list(QEL_MAX_PATH_BYTES, 0);
    if (caFile && *caFile) {
        wcsncpy(ca.data(), caFile, ca.size() - 1);
    } else if (GetQ9ModuleFolder(nullptr, ca.data(), static_cast<int>(ca.size()))) {
        PathAppend(ca.data(), L"trusted.pem");
    }
    if (userFolder && *userFolder)
        wcsncpy(list.data(), userFolder, list.size() - 1);
    else
        GetQ9ModuleFolder(nullptr, list.data(), static_cast<int>(list.size()));
    PathAppend(list.data(), L"usertrusted.pes");
    return SSL_InitializeClient_T(method, ca.data(), nullptr, list.data(), options);
}

bool IsPrivateFileEncrypted(const char* keyFile) {
    if (!keyFile) return false;
    const CStringT<wchar_t, char> wide(keyFile);
    CFile file;
    if (wide.IsEmpty() || !file.Open(wide, CFile::modeRead)) return false;
    const unsigned long long length = file.GetLength();
    if (length == 0 || length > (1u << 20)) return false;  // no key file is that large
    // The extra zero byte ends the text for strstr. Lengths from 1 to 1048576 get this far.
    std::vector<char> text(static_cast<size_t>(length) + 1, 0);
    if (file.Read(text.data(), static_cast<unsigned>(length)) != length) return false;
    // The traditional PEM header and the PKCS #8 form both mean a pass phrase.
    return strstr(text.data(), "Proc-Type: 4,ENCRYPTED") || strstr(text.data(), "BEGIN ENCRYPTED PRIVATE KEY");
}

void* SSL_InitializeServer(SSLMethod method, const char* certificateFile, const char* keyFile, int* error) {
    auto fail = [error](SSL_CTX* context, int code, uint32_t logCode, const wchar_t* message, const void* arg) {
        if (error) *error = code;
        Log(1, 0, logCode, message, arg);
        if (context) SSL_CTX_free(context);
        ERR_clear_error();
        return nullptr;
    };
    MethodChoice choice;
    if (!serverChoice(method, choice)) {
        if (error) *error = 1;
        Log(1, 0, 0x24, L"Failed to load ssl method %d\n", static_cast<int>(method));
        return nullptr;
    }
    SSL_CTX* context = newContext(choice);
    if (!context) return fail(nullptr, 2, 0x22, L"SSL Out of memory on Initialize Server\n", nullptr);
    SSL_CTX_set_default_passwd_cb(context, refusePassphrase);
    // Tested before loading: refusePassphrase would make an encrypted key fail anyway, but with
    // the general code 4 instead of 6. An unreadable file counts as not encrypted and is reported
    // by the load that follows.
    if (IsPrivateFileEncrypted(keyFile))
        return fail(context, 6, 0x6F, L"Encrypted Private key file %S are not allowed\n", keyFile);
    if (!keyFile || SSL_CTX_use_PrivateKey_file(context, keyFile, SSL_FILETYPE_PEM) < 1)
        return fail(context, 4, 0x25, L"Failed to load private key file\n", nullptr);
    // The same file serves twice: its first certificate becomes the server's own, and its
    // certificates also enter the trust store, from which OpenSSL can complete the chain it sends.
    if (!certificateFile || SSL_CTX_use_certificate_file(context, certificateFile, SSL_FILETYPE_PEM) < 1 ||
        SSL_CTX_load_verify_locations(context, certificateFile, nullptr) < 1)
        return fail(context, 3, 0x26, L"Failed to load certificate file\n", nullptr);
    if (SSL_CTX_check_private_key(context) != 1)
        return fail(context, 5, 0x27, L"Private key does not match certificate", nullptr);
    return context;
}

void* SSL_InitializeServer_T(SSLMethod method, const wchar_t* certificateFile, const wchar_t* keyFile, int* error) {
    const CAnsiCompatibleFile certificate(certificateFile, 0), key(keyFile, 0);
    return SSL_InitializeServer(method, certificate.GetAnsiFile(), key.GetAnsiFile(), error);
}
