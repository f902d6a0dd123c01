#include "common/ErrorInfoText.h"

#include <cstdio>

namespace QelTools {

namespace {

struct Entry {
    unsigned code;
    const char* text;
};

// The engine's own codes first, then the server's most common ones.
const Entry kMeanings[] = {
    {0x0, "clean end"},
    {0x9, "early user authorization refused access"},
    {0x10002, "server asks for FIPS encryption, which this client refuses"},
    {0x10003, "transport read failed"},
    {0x10004, "a PDU or channel message could not be handled"},
    {0x10005, "transport write failed"},
    {0x10006, "reconnect failed"},
    {0x10007, "no valid connection confirm from the server"},
    {0x10008, "server refused NLA (no fallback once NLA began)"},
    {0x10009, "NLA: user must change password"},
    {0x1000A, "NLA: account disabled"},
    {0x1000B, "NLA: account locked out"},
    {0x1000C, "NLA: invalid logon hours"},
    {0x1000D, "NLA: logon not granted"},
    {0x1000E, "NLA: no trust relationship"},
    {0x1000F, "NLA: logon failed"},
    {0x20001, "malformed PDU framing"},
    {0x20002, "NLA failed"},
    {0x20004, "no TLS public key from the transport"},
    {0x20005, "unsupported drawing order"},
    {0x20006, "drawing surface could not take the desktop size"},
    {0x20007, "out of receive buffers"},
    {0x20008, "licensing refused: the server's licensing error, or a challenge that failed its check"},
    {0x20030, "certificate refused: the server's TLS certificate, or standard security without consent"},
    {0x20031, "NLA required and the server did not select it"},
    {0x20032, "TLS handshake failed (no weaker security is tried)"},
    {0x20033, "NLA: the server did not prove it holds the TLS key"},
    {0x20034, "standard security: an unencrypted PDU at an encryption level that encrypts"},
    {0x20035, "fast-path update larger than the client announced"},
    {0x20040, "ended by the server"},
    {0x20041, "timed out: the server did not answer a step of the connection in time"},
    {0x20010, "unexpected sound message"},
    {0x20020, "persistent bitmap keys not sent"},
    {0xFFFFFFFF, "no connection attempted"},
    {0x1192, "standard security: an incoming PDU failed its MAC check"},
    {0x1193, "standard security: no usable server key, random or encryption method"},
    {0x1, "server: disconnected by an administrative tool"},
    {0x2, "server: logged off by an administrative tool"},
    {0x3, "server: idle time-out"},
    {0x4, "server: logon time limit"},
    {0x5, "server: another connection replaced this one"},
    {0x6, "server: out of memory"},
    {0x7, "server: connection denied"},
    {0xB, "server: disconnected by the user"},
    {0xC, "server: logged off by the user"},
};

}  // namespace

std::string ErrorInfoMeaning(unsigned code) {
    for (const Entry& e : kMeanings) {
        if (e.code == code) return e.text;
    }
    if ((code & 0xFFFF0000u) == 0xC0000000u) {
        static const char* const kFailures[] = {"",
                                                "SSL_REQUIRED_BY_SERVER",
                                                "SSL_NOT_ALLOWED_BY_SERVER",
                                                "SSL_CERT_NOT_ON_SERVER",
                                                "INCONSISTENT_FLAGS",
                                                "HYBRID_REQUIRED_BY_SERVER",
                                                "SSL_WITH_USER_AUTH_REQUIRED_BY_SERVER"};
        const unsigned failure = code & 0xFFFFu;
        char text[96];
        if (failure >= 1 && failure <= 6)
            std::snprintf(text, sizeof(text), "X.224 negotiation failed: %s (%u)", kFailures[failure], failure);
        else
            std::snprintf(text, sizeof(text), "X.224 negotiation failed with code %u", failure);
        return text;
    }
    if (code >= 0x100 && code < 0x1000) return "server: licensing or protocol error";
    return "unknown";
}

}  // namespace QelTools
