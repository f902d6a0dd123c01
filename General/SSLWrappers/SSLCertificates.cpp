/*
 * Extracts names, dates and key data from X.509 certificates and decides whether a peer's
 * certificate is accepted, with a user's list file as a source of exceptions. GetCertSN turns a
 * certificate into one line of text; SSL_Append_CertToFile writes that line and TrustListContains
 * looks for it, so a change of its format would stop existing entries from matching.
 * SSL_Check_certificate joins the stored verification result, the list and the validity dates into
 * one X509_V_ code. Certificates from SSL_GetPeerCertificate are released here with X509_free
 * after use.
 */
#include "General/SSLWrappers/SSLCertificates.h"

#include "General/PlatformCore/Logger.h"
#include "General/PlatformCore/Win32Compat.h"
#include "General/SSLWrappers/SSLInitialize.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

namespace {

// Lines longer than any key are compared whole as well, so no tail of a long line can pass for
// a key; a line past this size cannot equal one.
constexpr size_t kMaxLine = 64 * 1024;

// Keeps at most 255 characters, so the terminator fits in the 256 units; longer values are cut.
void copyField(wchar_t (&field)[256], const CStringT<wchar_t, char>& value) {
    const int n = value.GetLength() < 255 ? value.GetLength() : 255;
    memcpy(field, value.GetString(), static_cast<size_t>(n) * sizeof(wchar_t));
    field[n] = 0;
}

// Known attributes go to their own fields, and when one occurs twice the later value replaces the
// earlier. The rest are collected in order as text: two domain components give
// "DC=example;DC=com;".
void fillName(X509_NAME* name, _CERTIFICATE_NAME& out) {
    if (!name) return;
    CStringT<wchar_t, char> other;
    const int count = X509_NAME_entry_count(name);
    for (int i = 0; i < count; ++i) {
        X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        if (!entry) continue;
        const int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry));
        unsigned char* utf8 = nullptr;
        CStringT<wchar_t, char> value;
        // The call allocates the UTF-8 copy, which has to go back through OPENSSL_free. An entry
        // that cannot be converted is still recorded, with an empty value.
        if (ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry)) >= 0 && utf8) {
            value = reinterpret_cast<const char*>(utf8);
            OPENSSL_free(utf8);
        }
        switch (nid) {
            case NID_organizationName:
                copyField(out.organization, value);
                break;
            case NID_organizationalUnitName:
                copyField(out.organizationalUnit, value);
                break;
            case NID_commonName:
                copyField(out.commonName, value);
                break;
            case NID_pkcs9_emailAddress:
                copyField(out.email, value);
                break;
            case NID_countryName:
                copyField(out.country, value);
                break;
            case NID_stateOrProvinceName:
                copyField(out.stateOrProvince, value);
                break;
            case NID_localityName:
                copyField(out.locality, value);
                break;
            default: {
                // A type unknown to OpenSSL has NID_undef, which is 0, and so appears as
                // "0=value;".
                const char* shortName = nid != NID_undef ? OBJ_nid2sn(nid) : nullptr;
                if (shortName)
                    other.AppendFormat(L"%S=%s;", shortName, value.GetString());
                else
                    other.AppendFormat(L"%d=%s;", nid, value.GetString());
            }
        }
    }
    const int n = other.GetLength() < 1023 ? other.GetLength() : 1023;
    memcpy(out.other, other.GetString(), static_cast<size_t>(n) * sizeof(wchar_t));
    out.other[n] = 0;
}

// UTCTime and GeneralizedTime alike, as UTC.
bool fillDate(const ASN1_TIME* time, _CERTIFICATE_DATE& out) {
    struct tm t;
    memset(&t, 0, sizeof t);
    // The null check matters: ASN1_TIME_to_tm takes null as a request for the current time and
    // would report success.
    if (!time || ASN1_TIME_to_tm(time, &t) != 1) return false;
    // struct tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
    out.year = t.tm_year + 1900;
    out.month = t.tm_mon + 1;
    out.day = t.tm_mday;
    out.hour = t.tm_hour;
    out.minute = t.tm_min;
    out.second = t.tm_sec;
    return true;
}

}  // namespace

// Builds the issuer, the serial number in hex and a line feed: issuer "/CN=Test CA" with serial
// bytes 01 AB gives "/CN=Test CA01AB" and the line end. The key is emptied first, so it holds
// nothing after a failure.
bool GetCertSN(X509* certificate, CStringT<char, wchar_t>& key) {
    key.Empty();
    if (!certificate) return false;
    char* issuer = X509_NAME_oneline(X509_get_issuer_name(certificate), nullptr, 0);
    if (!issuer) return false;
    // The issuer goes in as an argument, not as the format, because a name may contain percent
    // signs.
    key.Format("%s", issuer);
    OPENSSL_free(issuer);
    const ASN1_INTEGER* serial = X509_get0_serialNumber(certificate);
    if (serial) {
        const unsigned char* bytes = ASN1_STRING_get0_data(serial);
        const int n = ASN1_STRING_length(serial);
        for (int i = 0; i < n; ++i) key.AppendFormat("%02X", bytes[i]);
    }
    // getline keeps the line feed, so the key needs one too in order to equal a line of the list.
    key += "\n";
    return !key.IsEmpty();
}

// Searches from the current position of the file, so callers pass a freshly opened one. Length and
// content must both agree, and a key that is merely the start of a longer line does not match.
bool TrustListContains(FILE* list, const CStringT<char, wchar_t>& key) {
    if (!list || key.IsEmpty()) return false;
    char* line = nullptr;
    size_t room = 0;
    bool found = false;
    ssize_t n;
    // getline reuses one buffer and enlarges it as needed, hence the single free after the loop,
    // which also covers an empty file.
    while (!found && (n = getline(&line, &room, list)) >= 0) {
        if (static_cast<size_t>(n) > kMaxLine) continue;
        found = static_cast<size_t>(n) == static_cast<size_t>(key.GetLength()) &&
                memcmp(line, key.GetString(), static_cast<size_t>(n)) == 0;
    }
    free(line);
    return found;
}

// Returns 0 when done, -1 when no key could be built and -3 when the list has no path or does not
// open. It does not look for an existing entry; SSL_Ignore_Certificate does that before calling
// it.
int SSL_Append_CertToFile(X509* certificate) {
    CStringT<char, wchar_t> key;
    if (!GetCertSN(certificate, key)) {
        SSL_TraceError("Error in get serial!");
        return -1;
    }
    const CStringT<wchar_t, char> path = GetUserTrustedCertListPath();
    // This mode creates the list if it does not exist yet and puts new text at the end.
    FILE* list = path.IsEmpty() ? nullptr : _tfopen(path, L"a+");
    if (!list) {
        SSL_TraceError("Open file error! ");
        return -3;
    }
    fputs(key.GetString(), list);
    fclose(list);
    return 0;
}

bool SSL_Ignore_Certificate_check(X509* certificate) {
    CStringT<char, wchar_t> key;
    if (!GetCertSN(certificate, key)) {
        SSL_TraceError("Error in get serial!");
        return false;
    }
    const CStringT<wchar_t, char> path = GetUserTrustedCertListPath();
    // Opened for reading only, so a missing list is not created and counts as not listed.
    FILE* list = path.IsEmpty() ? nullptr : _tfopen(path, L"r");
    if (!list) {
        SSL_TraceError("Open certificate list file error! ");
        return false;
    }
    const bool found = TrustListContains(list, key);
    fclose(list);
    return found;
}

// Returns 0 if the certificate is already listed or has just been added, -2 if there is no peer
// certificate, and otherwise the code from SSL_Append_CertToFile.
int SSL_Ignore_Certificate(_SSLSOCKETINFO* record) {
    X509* certificate = SSL_GetPeerCertificate(record);
    if (!certificate) {
        Trace(L"get cert error!\n");
        return -2;
    }
    const int result = SSL_Ignore_Certificate_check(certificate) ? 0 : SSL_Append_CertToFile(certificate);
    X509_free(certificate);
    return result;
}

bool SSL_GetPeerCertificateDataWorker(X509* certificate, long verifyResult, _CERTIFICATE_INFORMATION& information) {
    if (!certificate) return false;
    memset(&information, 0, sizeof information);
    // The key still belongs to the certificate and must not be freed. Without one, type and size
    // stay 0.
    EVP_PKEY* key = X509_get0_pubkey(certificate);
    if (key) {
        information.keyType = EVP_PKEY_get_base_id(key);
        information.keyBits = EVP_PKEY_get_bits(key);
    }
    fillName(X509_get_subject_name(certificate), information.subject);
    fillName(X509_get_issuer_name(certificate), information.issuer);
    // An unreadable date ends the call with false after the names and key data were filled in, so
    // callers must not use the structure then.
    if (!fillDate(X509_get0_notBefore(certificate), information.validFrom) ||
        !fillDate(X509_get0_notAfter(certificate), information.validTo))
        return false;
    information.verifyResult = static_cast<int32_t>(verifyResult);
    unsigned int size = 0;
    // SHA-1 writes 20 bytes, so the sha1 field must have at least that much room.
    X509_digest(certificate, EVP_sha1(), information.sha1, &size);
    return true;
}

bool SSL_GetPeerCertificateData(_SSLSOCKETINFO* record, _CERTIFICATE_INFORMATION& information) {
    X509* certificate = SSL_GetPeerCertificate(record);
    if (!certificate) return false;
    const bool ok = SSL_GetPeerCertificateDataWorker(certificate, SSL_GetVerifyResult(record), information);
    X509_free(certificate);
    return ok;
}

// Returns X509_V_OK or an OpenSSL verification code. A listed certificate passes over the stored
// verification result, but its dates are still compared with the current time.
int SSL_Check_certificate(_SSLSOCKETINFO* record, const wchar_t*, int) {
    _CERTIFICATE_INFORMATION information;
    if (!SSL_GetPeerCertificateData(record, information)) return X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT;
    X509* certificate = SSL_GetPeerCertificate(record);
    if (!certificate) return X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT;
    // With no list path set, the list check is not called, which also avoids its trace message
    // about a file that will not open.
    const bool listed = !GetUserTrustedCertListPath().IsEmpty() && SSL_Ignore_Certificate_check(certificate);
    const int verified = information.verifyResult;
    int result;
    if (!listed && verified != X509_V_OK && verified != X509_V_ERR_CERT_HAS_EXPIRED &&
        verified != X509_V_ERR_CERT_NOT_YET_VALID) {
        result = verified;
    } else {
        // Both dates are UTC; X509_cmp_time gives 0 for a field it cannot read.
        const int from = X509_cmp_time(X509_get0_notBefore(certificate), nullptr);
        const int to = X509_cmp_time(X509_get0_notAfter(certificate), nullptr);
        // A negative result means the date has passed, so a currently valid certificate has from
        // below 0 and to above 0. The start is tested first: a certificate that is not yet valid
        // is reported as such even if its end date is unreadable.
        if (from == 0)
            result = X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD;
        else if (from > 0)
            result = X509_V_ERR_CERT_NOT_YET_VALID;
        else if (to == 0)
            result = X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD;
        else if (to < 0)
            result = X509_V_ERR_CERT_HAS_EXPIRED;
        else
            result = X509_V_OK;
    }
    X509_free(certificate);
    return result;
}
