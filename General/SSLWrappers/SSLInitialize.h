#pragma once
// OpenSSL start-up and TLS contexts. A context is an SSL_CTX handed out as void* and released
// with SSL_UnInitialize. Every client context accepts TLS 1.2 and 1.3 at OpenSSL's default
// security level and verifies no certificate: trust is the platform's decision, made through the
// transport's certificate callback. Options are OpenSSL's, by their symbolic names.
//
// Threads: SSLLibrary_Initialize may run from any thread, any number of times; OpenSSL locks its
// shared state itself. The user-trusted list path is guarded by its own lock.
#include "General/PlatformCore/CStringT.h"

// The protocol choice. Versions below TLS 1.2 are no longer offered: the choices that ask only
// for them (SSLv3, TLS 1.0, TLS 1.1 alone) give no context, and the "no older than" choices all
// mean TLS 1.2 and 1.3.
enum SSLMethod : int {
    QEL_SSLMETHOD_DEFAULT = 0,  // TLS 1.2 and 1.3
    QEL_SSLMETHOD_SSLV3 = 2,    // not available
    QEL_SSLMETHOD_TLSV1 = 3,    // not available
    QEL_SSLMETHOD_TLSV1_1 = 4,  // not available
    QEL_SSLMETHOD_TLSV1_2 = 5,  // TLS 1.2 only
    QEL_SSLMETHOD_DTLS = 6,     // DTLS 1.2
    QEL_SSLMETHOD_FLEXIBLE = 1000,
    QEL_SSLMETHOD_NO_SSLV2 = 1001,
    QEL_SSLMETHOD_NO_SSLV3 = 1002,
    QEL_SSLMETHOD_NO_TLSV1 = 1003,
    QEL_SSLMETHOD_NO_TLSV1_1 = 1004,  // client choices only, from 1000 on
};

int SSLLibrary_Initialize();  // 0

// Client context, or null (logged) for a method that is not available. caFile / caPath load CA
// certificates (only a warning when that fails); userList, when given, becomes the user-trusted
// list path (empty: no list).
void* SSL_InitializeClient(SSLMethod method, const char* caFile, const char* caPath, const wchar_t* userList,
                           long options);
void* SSL_InitializeClient_TWorker(SSLMethod method, const wchar_t* caFile, const wchar_t* caPath,
                                   const wchar_t* userList, long options);
void* SSL_InitializeClient_T(SSLMethod method, const wchar_t* caFile, const wchar_t* caPath, const wchar_t* userList,
                             long options);
// With useTrustFiles: caFile or "<module folder>/trusted.pem", and the list
// "<userFolder or module folder>/usertrusted.pes".
void* QelInitializeSSLClient(int useTrustFiles, SSLMethod method, const wchar_t* caFile, const wchar_t* userFolder,
                             long options);

// Server context from PEM files, or null with *error: 1 method, 2 context, 3 certificate,
// 4 private key, 5 key does not match, 6 encrypted key (refused).
void* SSL_InitializeServer(SSLMethod method, const char* certificateFile, const char* keyFile, int* error);
void* SSL_InitializeServer_T(SSLMethod method, const wchar_t* certificateFile, const wchar_t* keyFile, int* error);
bool IsPrivateFileEncrypted(const char* keyFile);

// The user-trusted list path: empty at start, set by SSL_InitializeClient.
void InitUserTrustedCertList();
CStringT<wchar_t, char> GetUserTrustedCertListPath();
void SetUserTrustedCertListPath(const wchar_t* path);
