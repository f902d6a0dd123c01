#pragma once
// The user-trusted certificate list (one line per accepted certificate: the issuer as
// X509_NAME_oneline prints it, the serial number in upper-case hexadecimal, a line feed), the
// summary of a peer certificate, and the check of its dates against the list.
//
// Threads: any thread; the list file is appended with one write per certificate.
#include "General/PlatformCore/CStringT.h"
#include "General/SSLWrappers/SSLWrappers.h"

#include <cstdint>
#include <cstdio>
#include <openssl/x509.h>

struct _CERTIFICATE_NAME {
    wchar_t organization[256];
    wchar_t organizationalUnit[256];
    wchar_t commonName[256];
    wchar_t email[256];
    wchar_t country[256];
    wchar_t stateOrProvince[256];
    wchar_t locality[256];
    wchar_t other[1024];  // "shortname=value;" for every other entry
};

struct _CERTIFICATE_DATE {
    int32_t year, month, day, hour, minute, second;  // UTC
};

struct _CERTIFICATE_INFORMATION {
    _CERTIFICATE_NAME subject;
    _CERTIFICATE_NAME issuer;
    _CERTIFICATE_DATE validFrom;
    _CERTIFICATE_DATE validTo;
    unsigned char sha1[20];
    int32_t verifyResult;  // X509_V_OK or an X509_V_ERR_* code
    int32_t keyType;       // EVP_PKEY_get_base_id
    int32_t keyBits;
};

bool GetCertSN(X509* certificate, CStringT<char, wchar_t>& key);  // true when the key is not empty
int SSL_Append_CertToFile(X509* certificate);                      // 0, -1 no key, -3 no file
bool SSL_Ignore_Certificate_check(X509* certificate);              // listed
int SSL_Ignore_Certificate(_SSLSOCKETINFO* record);                // 0, -1, -2 no certificate, -3
// Whether the open list holds a line equal to key (line feed included); lines of any length.
bool TrustListContains(FILE* list, const CStringT<char, wchar_t>& key);

bool SSL_GetPeerCertificateData(_SSLSOCKETINFO* record, _CERTIFICATE_INFORMATION& information);
bool SSL_GetPeerCertificateDataWorker(X509* certificate, long verifyResult, _CERTIFICATE_INFORMATION& information);
// X509_V_OK, X509_V_ERR_CERT_NOT_YET_VALID, X509_V_ERR_CERT_HAS_EXPIRED, another verification
// result of an unlisted certificate, or X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT without a certificate.
int SSL_Check_certificate(_SSLSOCKETINFO* record, const wchar_t* unused, int unused2 = 0);
