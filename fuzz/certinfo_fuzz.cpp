// Certificates as a server may send them: the summary (names, dates, key) and the trusted-list
// key are made from whatever DER parses, without overrunning their fixed fields.
#include "General/SSLWrappers/SSLCertificates.h"

#include <cstdint>
#include <cwchar>
#include <cstdlib>
#include <openssl/x509.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const unsigned char* at = data;
    X509* certificate = d2i_X509(nullptr, &at, static_cast<long>(size));
    if (!certificate) return 0;
    _CERTIFICATE_INFORMATION information;
    if (SSL_GetPeerCertificateDataWorker(certificate, 0, information)) {
        if (wcslen(information.subject.commonName) > 255 || wcslen(information.subject.other) > 1023 ||
            wcslen(information.issuer.other) > 1023)
            abort();
        if (information.validFrom.month < 1 || information.validFrom.month > 12) abort();
    }
    CStringT<char, wchar_t> key;
    GetCertSN(certificate, key);
    X509_free(certificate);
    return 0;
}
