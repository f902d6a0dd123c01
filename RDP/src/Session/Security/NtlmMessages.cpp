/*
 * Writes the fixed NEGOTIATE message and turns the server's CHALLENGE into an NtlmChallenge.
 * Parsing walks the fixed header with one cursor, while payload fields are found by their offset
 * from the start of the message. The pairs in the result are a view, so the message buffer must
 * outlive the parsed challenge.
 */
#include "Session/Security/NtlmMessages.h"

#include <cstring>

namespace RDP {

namespace {

const unsigned char kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
constexpr uint32_t kTypeChallenge = 2;
constexpr uint16_t kAvEol = NtlmMessage::kAvEol;
constexpr uint16_t kAvTimestamp = NtlmMessage::kAvTimestamp;

// A payload field descriptor {Len, MaxLen, Offset} whose bytes must lie inside the message.
bool ReadField(RdpReader& header, const RdpReader& message, RdpReader& field) {
    const uint16_t len = header.in_uint16_le();
    header.in_uint16_le();  // MaxLen
    const uint32_t offset = header.in_uint32_le();
    if (!header.ok()) return false;
    if (len == 0) {  // an empty field's offset points nowhere in particular
        field = RdpBuffer();
        return true;
    }
    // The sum is taken in 64 bits because the offset comes from the peer: 0xFFFFFFF0 plus 0x20
    // would wrap to 0x10 in 32 bits and pass the bounds check.
    const uint64_t stop = static_cast<uint64_t>(offset) + len;
    if (stop > message.remaining()) return false;
    field = RdpReader(message.p + offset, len);
    return true;
}

bool ReadAvPairs(RdpReader info, NtlmChallenge& out) {
    const unsigned char* first = info.p;
    while (info.has(4)) {
        const unsigned char* pair = info.p;
        const uint16_t id = info.in_uint16_le();
        const uint16_t len = info.in_uint16_le();
        // Only the terminator ends the walk with success. The view handed out stops in front of
        // it, and bytes behind it are not looked at.
        if (id == kAvEol) {
            out.avPairs = RdpReader(first, pair);
            return true;
        }
        RdpReader value;
        if (!info.in_sub(value, len)) return false;
        if (id == kAvTimestamp) {
            if (len != sizeof out.timestamp) return false;
            value.in_copy(out.timestamp, sizeof out.timestamp);
            out.hasTimestamp = true;
        }
    }
    return false;  // no MsvAvEOL inside the TargetInfo
}

}  // namespace

bool NtlmMessage::WriteVersion(RdpBuffer& out) {
    static const unsigned char kVersion[8] = {0x05, 0x00, 0xB1, 0x1D, 0x00, 0x00, 0x00, 0x0F};
    return out.out_copy(kVersion, sizeof kVersion);
}

bool NtlmMessage::WriteSignature(RdpBuffer& out) {
    return out.out_copy(kSignature, sizeof kSignature);
}

bool NtlmMessage::WriteNegotiate(RdpBuffer& out) {
    // Asking for all 40 bytes first (8 signature, 4 type, 4 flags, 16 empty fields, 8 version)
    // rules out a partial message, so the single writes below need no checks.
    if (!out.has(kNegotiateLength)) return false;
    WriteSignature(out);
    out.out_uint32_le(1);
    out.out_uint32_le(kNegotiateFlags);
    out.out_fill(0, 16);  // DomainNameFields, WorkstationFields
    return WriteVersion(out);
}

bool NtlmChallenge::Parse(const RdpReader& message, NtlmChallenge& out) {
    out = NtlmChallenge();
    if (!message.has(NtlmMessage::kChallengeHeaderLength)) return false;
    if (std::memcmp(message.p, kSignature, sizeof kSignature) != 0) return false;
    // This cursor starts behind the signature, but field offsets count from the signature's first
    // byte, so ReadField needs both readers.
    RdpReader header(message.p + sizeof kSignature, message.end);
    if (header.in_uint32_le() != kTypeChallenge) return false;
    RdpReader targetName;
    if (!ReadField(header, message, targetName)) return false;
    out.flags = header.in_uint32_le();
    header.in_copy(out.serverChallenge, sizeof out.serverChallenge);
    header.in_skip(8);  // Reserved
    RdpReader targetInfo;
    if (!ReadField(header, message, targetInfo)) return false;

    if (out.flags & NtlmFlag::TargetInfo) {
        if (targetInfo.empty()) return false;
        if (!ReadAvPairs(targetInfo, out)) return false;
    }
    return true;
}

}  // namespace RDP
