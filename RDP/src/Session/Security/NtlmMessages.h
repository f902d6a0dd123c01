#pragma once
// The NTLM message layouts this client reads and writes: the flag bits, the NEGOTIATE message it
// sends and the reader of the server's CHALLENGE message.
//
// Threads: any; the functions touch only what they are given.
#include <cstdint>

#include "Utils/RdpBuffer.h"

namespace RDP {

struct NtlmFlag {
    enum xcode_enum : uint32_t {
        Unicode = 0x00000001,
        Oem = 0x00000002,
        RequestTarget = 0x00000004,
        Sign = 0x00000010,
        Seal = 0x00000020,
        LmKey = 0x00000080,
        Ntlm = 0x00000200,
        OemDomainSupplied = 0x00001000,
        OemWorkstationSupplied = 0x00002000,
        AlwaysSign = 0x00008000,
        ExtendedSessionSecurity = 0x00080000,
        NonNtSessionKey = 0x00400000,
        TargetInfo = 0x00800000,
        Version = 0x02000000,
        Negotiate128 = 0x20000000,
        KeyExchange = 0x40000000,
        Negotiate56 = 0x80000000,
    };
};

struct NtlmMessage {
    static constexpr uint32_t kNegotiateFlags = 0xE20882B7;
    static constexpr unsigned kNegotiateLength = 40;
    static constexpr unsigned kChallengeHeaderLength = 48;  // through TargetInfoFields
    static constexpr unsigned kAuthenticateHeaderLength = 88;
    static constexpr unsigned kMicOffset = 72;
    static constexpr unsigned kVersionOffset = 64;
    // AV pair ids the client reads or writes.
    static constexpr uint16_t kAvEol = 0;
    static constexpr uint16_t kAvTimestamp = 7;
    static constexpr uint16_t kAvFlags = 6;
    static constexpr uint16_t kAvTargetName = 9;
    static constexpr uint16_t kAvChannelBindings = 10;
    static constexpr uint32_t kAvFlagMicPresent = 0x2;

    // Writes the 40-byte NEGOTIATE message at out's p and advances past it; false (nothing written)
    // when it does not fit.
    static bool WriteNegotiate(RdpBuffer& out);
    // "NTLMSSP" and a zero byte.
    static bool WriteSignature(RdpBuffer& out);
    // Major 5, minor 0, build 7601, NTLM revision 15.
    static bool WriteVersion(RdpBuffer& out);
};

// What the client takes from a CHALLENGE message. The views point into the message.
struct NtlmChallenge {
    uint32_t flags = 0;
    unsigned char serverChallenge[8] = {};
    // The TargetInfo pairs in front of its MsvAvEOL (empty without TARGET_INFO).
    RdpReader avPairs;
    bool hasTimestamp = false;
    unsigned char timestamp[8] = {};  // the MsvAvTimestamp value, little-endian FILETIME

    // Parses the message at [p, end): signature, type 2, and TargetName and TargetInfo through their
    // offsets and lengths, each of which must lie inside the message (an empty TargetName is fine:
    // the client names its target itself). TARGET_INFO needs a TargetInfo whose pairs lie inside it,
    // end with MsvAvEOL and carry a timestamp of exactly 8 bytes, if any. False on anything else.
    static bool Parse(const RdpReader& message, NtlmChallenge& out);
};

}  // namespace RDP
