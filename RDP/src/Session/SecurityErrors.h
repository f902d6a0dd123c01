#pragma once
// Error-info codes of the engine's trust decisions: why an attempt ended before a credential could
// reach a server that had not proved itself, or why the session refused what an unproven sender
// could have injected. One table, so a later move into the engine's table of outcomes is one include.
//
// Threads: constants only.

namespace RDP {

struct SecurityError {
    enum xcode_enum : unsigned {
        // The platform refused the server: its TLS certificate, or, under standard security, a server
        // that shows none.
        CertificateRefused = 0x20030,
        // NLA was required and the server did not select it (or answered with a failure).
        NlaRequired = 0x20031,
        // The TLS handshake the server selected failed; no weaker layer is tried after it.
        TlsFailed = 0x20032,
        // CredSSP: the server did not prove it holds the TLS key (public-key binding or a wrapped
        // message's signature did not verify).
        ServerUnproven = 0x20033,
        // Standard security at level 2 or 3: a server PDU arrived without encryption.
        UnencryptedPdu = 0x20034,
        // A fast-path update larger than the reassembly limit this client announced.
        UpdateTooLarge = 0x20035,
    };
};

}  // namespace RDP
