/*
 * Turns numeric disconnect and negotiation codes into text, by a linear search of a constant table
 * expanded from the header's list and then, for meanings, by code range.
 */
#include "Utils/ErrorInfo.h"

namespace RDP {

namespace {

struct Entry {
    uint32_t code;
    const char* name;
    const char* meaning;
};

#define QEL_ERROR_INFO_ENTRY(name, value, meaning) {value, #name, meaning},
const Entry kEntries[] = {QEL_ERROR_INFO_TABLE(QEL_ERROR_INFO_ENTRY)};
#undef QEL_ERROR_INFO_ENTRY

const Entry* Find(uint32_t code) {
    for (const Entry& e : kEntries) {
        if (e.code == code) return &e;
    }
    return nullptr;
}

}  // namespace

const char* ErrorInfoMeaning(uint32_t code) {
    if (const Entry* e = Find(code)) return e->meaning;
    // Only the upper 16 bits are compared, so 0xC0000002 matches whatever failure code it carries.
    if ((code & 0xFFFF0000u) == ErrorInfo::kNegotiationFailure) return "X.224 negotiation failed";
    if (code >= ErrorInfo::kServerProtocolFirst && code < ErrorInfo::kServerProtocolEnd) {
        return "server: licensing or protocol error";
    }
    return "unknown";
}

const char* NegotiationFailureName(uint32_t failure) {
    static const char* const kNames[] = {"SSL_REQUIRED_BY_SERVER",     "SSL_NOT_ALLOWED_BY_SERVER",
                                         "SSL_CERT_NOT_ON_SERVER",     "INCONSISTENT_FLAGS",
                                         "HYBRID_REQUIRED_BY_SERVER", "SSL_WITH_USER_AUTH_REQUIRED_BY_SERVER"};
    // Codes start at 1 and the array at 0, so 5 reads kNames[4]; zero is turned away before the
    // subtraction could wrap.
    return failure >= 1 && failure <= 6 ? kNames[failure - 1] : nullptr;
}

const char* ErrorInfoName(uint32_t code) {
    const Entry* e = Find(code);
    return e ? e->name : nullptr;
}

}  // namespace RDP
