#pragma once
// ErrorInfo: every error-info value this engine records or explains, with its name and meaning, in
// one table. The connection keeps one such value as its disconnect reason (first failure wins); the
// server's own values pass through. The tools and the Java side explain a code from this table.
//
// Threads: constants only; ErrorInfoMeaning reads a constant table.
#include <cstdint>

// name, value, meaning. New codes take values the table leaves unused.
#define QEL_ERROR_INFO_TABLE(X)                                                                              \
    X(CleanEnd, 0x0, "clean end")                                                                            \
    X(EarlyAuthorisationRefused, 0x9, "early user authorization refused access")                             \
    X(FipsRequired, 0x10002, "server asks for FIPS encryption, which this client refuses")                   \
    X(ReadFailed, 0x10003, "transport read failed")                                                          \
    X(ProcessingFailed, 0x10004,                                                                             \
      "a PDU, update or channel message could not be handled, or did not fit the receive buffer")            \
    X(WriteFailed, 0x10005, "transport write failed")                                                        \
    X(ReconnectFailed, 0x10006, "reconnect failed")                                                          \
    X(NoConnectionConfirm, 0x10007, "no valid connection confirm from the server")                           \
    X(NlaRefused, 0x10008, "server refused NLA (no fallback once NLA began)")                                \
    X(NlaPasswordMustChange, 0x10009, "NLA: user must change password")                                      \
    X(NlaAccountDisabled, 0x1000A, "NLA: account disabled")                                                  \
    X(NlaAccountLockedOut, 0x1000B, "NLA: account locked out")                                               \
    X(NlaInvalidLogonHours, 0x1000C, "NLA: invalid logon hours")                                             \
    X(NlaLogonNotGranted, 0x1000D, "NLA: logon not granted")                                                 \
    X(NlaNoTrust, 0x1000E, "NLA: no trust relationship")                                                     \
    X(NlaLogonFailed, 0x1000F, "NLA: logon failed")                                                          \
    X(MalformedPdu, 0x20001, "malformed PDU, or a PDU that does not belong to the connection's phase")       \
    X(CredSspFailed, 0x20002, "NLA failed")                                                                  \
    X(NoTlsPublicKey, 0x20004, "no TLS public key from the transport")                                       \
    X(UnsupportedOrder, 0x20005, "unsupported drawing order")                                                \
    X(ResizeRefused, 0x20006, "drawing surface could not take the desktop size")                             \
    X(NoBuffer, 0x20007, "out of receive buffers")                                                           \
    X(LicensingRefused, 0x20008,                                                                             \
      "licensing refused: the server's licensing error, or a challenge that failed its check")               \
    X(UnexpectedSoundMessage, 0x20010, "unexpected sound message")                                           \
    X(NoPersistentStore, 0x20020, "persistent bitmap keys not sent")                                         \
    X(CertificateRefused, 0x20030,                                                                           \
      "certificate refused: the server's TLS certificate, or standard security without consent")            \
    X(NlaRequired, 0x20031, "NLA required and the server did not select it")                                 \
    X(TlsFailed, 0x20032, "TLS handshake failed (no weaker security is tried)")                              \
    X(ServerUnproven, 0x20033, "NLA: the server did not prove it holds the TLS key")                         \
    X(UnencryptedPdu, 0x20034, "standard security: an unencrypted PDU at an encryption level that encrypts") \
    X(UpdateTooLarge, 0x20035, "fast-path update larger than the client announced")                          \
    X(EndedByServer, 0x20040, "ended by the server")                                                         \
    X(ConnectTimedOut, 0x20041, "timed out: the server did not answer a step of the connection in time")     \
    X(NoGraphicsObject, 0x20050, "no drawing surface from the platform (setUserGraphics)")                  \
    X(NoTransport, 0x20051, "no connected transport from the platform (setRdpSocket, attachNativeImpl)")    \
    X(CredentialsDeclined, 0x20052, "no password, and the credential prompt gave none (declined or absent)") \
    X(DrawingBudgetExceeded, 0x20060, "an update asked for more drawing than its budget allows")             \
    X(Unset, 0xFFFFFFFF, "no connection attempted")                                                          \
    X(DecryptFailed, 0x1192, "standard security: an incoming PDU failed its MAC check")                      \
    X(EncryptFailed, 0x1193, "standard security: no usable server key, random or encryption method")         \
    X(ServerAdminDisconnect, 0x1, "server: disconnected by an administrative tool")                          \
    X(ServerAdminLogoff, 0x2, "server: logged off by an administrative tool")                                \
    X(ServerIdleTimeout, 0x3, "server: idle time-out")                                                       \
    X(ServerLogonTimeout, 0x4, "server: logon time limit")                                                   \
    X(ServerReplaced, 0x5, "server: another connection replaced this one")                                   \
    X(ServerOutOfMemory, 0x6, "server: out of memory")                                                       \
    X(ServerDenied, 0x7, "server: connection denied")                                                        \
    X(ServerUserDisconnect, 0xB, "server: disconnected by the user")                                         \
    X(ServerUserLogoff, 0xC, "server: logged off by the user")

namespace RDP {

struct ErrorInfo {
#define QEL_ERROR_INFO_ENUM(name, value, meaning) name = value,
    enum xcode_enum : uint32_t { QEL_ERROR_INFO_TABLE(QEL_ERROR_INFO_ENUM) };
#undef QEL_ERROR_INFO_ENUM

    // A failed X.224 negotiation: this bit plus the failure code.
    static constexpr uint32_t kNegotiationFailure = 0xC0000000;
    // The server's licensing and protocol errors.
    static constexpr uint32_t kServerProtocolFirst = 0x100;
    static constexpr uint32_t kServerProtocolEnd = 0x1000;
};

// The meaning of a code: its table entry, "X.224 negotiation failed" for the negotiation range, the
// server's protocol range, else "unknown". Never null.
const char* ErrorInfoMeaning(uint32_t code);
// The table name of a code, or null for one outside the table.
const char* ErrorInfoName(uint32_t code);
// The name of an X.224 negotiation failure code (1 to 6), or null.
const char* NegotiationFailureName(uint32_t failure);

}  // namespace RDP
