/*
 * Decodes server PDUs from a caller's cursor, in stages. ReadShareControlHeader comes first: it
 * cuts the cursor down to one PDU and yields the type by which the caller picks ReadDemandActive
 * or ReadShareDataHeader, whose pduType2 in turn can lead to ReadSaveSessionInfo.
 * ReadFastPathUpdate stands apart and needs no share header. The readers often take several fields
 * in a row and test ok() once afterwards, so a record counts only when its reader returned true.
 */
#include "Session/SharePdus.h"

#include "PAL/RdpTrace.h"

namespace RDP {

namespace {

// Counts the two length bytes, which are already read when the rest is skipped.
const unsigned kFlowPduLength = 8;
const unsigned kSourceDescriptorLength = 4;
const unsigned kLogonInfoBeforeSessionId = 572;
const unsigned kLogonLongPadding = 558;
// Counts its own length field: 4 + 4 (version) + 4 (logon id) + 16 (random bits) = 28.
const unsigned kArcPacketLength = 28;

}  // namespace

bool ReadShareControlHeader(RdpReader& pdu, ShareControlHeader& out) {
    // totalLength counts from its own first byte, so the bounds below are measured from here, not
    // from the position after it.
    const unsigned char* const start = pdu.p;
    out = ShareControlHeader();
    out.totalLength = pdu.in_uint16_le();
    if (!pdu.ok()) return false;
    // Must precede the length checks: 0x8000 is a marker here and would otherwise be taken for a
    // PDU of 32768 bytes. Type and source stay 0.
    if (out.isFlowPdu()) {
        if (!pdu.has(kFlowPduLength - 2)) return false;
        pdu.in_skip(kFlowPduLength - 2);
        return true;
    }
    // A smaller length would put the end before the current position. Lengths 2 and 3 pass here
    // but fail on reading the type.
    if (out.totalLength < 2) {
        RdpTrace::print(1, "Invalid Share Control Header length\n");
        return false;
    }
    if (static_cast<size_t>(pdu.end - start) < out.totalLength) {
        RdpTrace::print(1, "Share control PDU of %u bytes runs past the %u received\n", out.totalLength,
                        static_cast<unsigned>(pdu.end - start));
        return false;
    }
    // Keeps later reads out of whatever follows this PDU. A caller expecting more data behind it
    // must save the old end first.
    pdu.end = start + out.totalLength;
    out.pduType = pdu.in_uint16_le();
    // A PDU of 4 bytes may leave out its source.
    if (pdu.has(2)) out.pduSource = pdu.in_uint16_le();
    return pdu.ok();
}

// Checks only that the header is complete; neither length is compared with the bytes left, so that
// is up to the caller.
bool ReadShareDataHeader(RdpReader& pdu, ShareDataHeader& out) {
    out.shareId = pdu.in_uint32_le();
    pdu.in_skip(1);  // pad1
    out.streamId = pdu.in_uint8();
    out.uncompressedLength = pdu.in_uint16_le();
    out.pduType2 = pdu.in_uint8();
    out.compressedType = pdu.in_uint8();
    out.compressedLength = pdu.in_uint16_le();
    return pdu.ok();
}

bool ReadDemandActive(RdpReader& pdu, DemandActivePdu& out) {
    out.shareId = pdu.in_uint32_le();
    const uint16_t sourceLength = pdu.in_uint16_le();
    const uint16_t combinedLength = pdu.in_uint16_le();
    if (!pdu.ok() || sourceLength != kSourceDescriptorLength || !pdu.has(kSourceDescriptorLength)) {
        RdpTrace::print(1, "Demand Active: source descriptor of %u bytes\n", sourceLength);
        return false;
    }
    pdu.in_skip(kSourceDescriptorLength);
    // The combined length covers the set count, the pad and the sets; the session id ends the PDU.
    if (combinedLength < 4 || pdu.remaining() != static_cast<size_t>(combinedLength) + 4) {
        RdpTrace::print(1, "Demand Active: combined capabilities length %u for %u bytes\n", combinedLength,
                        static_cast<unsigned>(pdu.remaining()));
        return false;
    }
    out.numberCapabilities = pdu.in_uint16_le();
    pdu.in_skip(2);  // pad2Octets
    // Cannot wrap, as combinedLength is at least 4. With 300, 304 bytes remained: 4 for count and
    // pad, 296 of sets, 4 of session id.
    const unsigned setsLength = combinedLength - 4u;
    // The view owns nothing, so the PDU's bytes must outlive the record. The set count is not
    // checked against it.
    out.capabilitySets = RdpReader(pdu.p, setsLength);
    pdu.in_skip(setsLength);
    out.sessionId = pdu.in_uint32_le();
    return pdu.ok() && pdu.empty();
}

bool ReadSaveSessionInfo(RdpReader& pdu, SaveSessionInfo& out) {
    out = SaveSessionInfo();
    out.infoType = pdu.in_uint32_le();
    if (!pdu.ok()) return false;
    switch (out.infoType) {
        case SaveSessionInfo::Logon:
            if (!pdu.has(kLogonInfoBeforeSessionId + 4)) return false;
            pdu.in_skip(kLogonInfoBeforeSessionId);
            out.sessionId = pdu.in_uint32_le();
            out.hasSessionId = true;
            return true;
        case SaveSessionInfo::LogonLong: {
            pdu.in_skip(2 + 4);  // Version, Size
            out.sessionId = pdu.in_uint32_le();
            const uint32_t cbDomain = pdu.in_uint32_le();
            const uint32_t cbUserName = pdu.in_uint32_le();
            if (!pdu.ok() || !pdu.has(kLogonLongPadding)) return false;
            pdu.in_skip(kLogonLongPadding);
            // Added in 64 bits: 0xFFFFFFFF + 2 would wrap to 1 in 32 bits and pass.
            if (static_cast<uint64_t>(cbDomain) + cbUserName > pdu.remaining()) {
                RdpTrace::print(1, "Save Session Info: names of %u and %u bytes run past the PDU\n", cbDomain,
                                cbUserName);
                return false;
            }
            out.hasSessionId = true;
            return true;
        }
        case SaveSessionInfo::ExtendedInfo: {
            pdu.in_skip(2);  // Length
            const uint32_t fields = pdu.in_uint32_le();
            // The optional blocks follow each other in bit order, so this one must be consumed
            // before the next is read.
            if (fields & 1) {
                const uint32_t cbFieldData = pdu.in_uint32_le();
                const uint32_t cbLen = pdu.in_uint32_le();
                if (!pdu.ok() || cbFieldData < kArcPacketLength || cbLen != kArcPacketLength ||
                    !pdu.has(kArcPacketLength - 4))
                    return false;
                // The 24 bytes checked above cover version, logon id and random bits, so hasArc is
                // set only with a complete packet.
                pdu.in_skip(4);  // Version
                out.arcLogonId = pdu.in_uint32_le();
                pdu.in_copy(out.arcRandomBits, sizeof(out.arcRandomBits));
                out.hasArc = true;
            }
            if (fields & 2) {
                pdu.in_skip(4);  // cbFieldData
                out.errorNotificationType = pdu.in_uint32_le();
                out.errorNotificationData = pdu.in_uint32_le();
                // Set before the reads are known to have succeeded; the closing ok() decides
                // whether it holds.
                out.hasLogonError = true;
            }
            return pdu.ok();
        }
        default:
            // Plain notification and unknown types carry nothing this client keeps.
            return true;
    }
}

bool ReadFastPathUpdate(RdpReader& pdu, FastPathUpdate& out) {
    const uint8_t header = pdu.in_uint8();
    // Example: 0xA1 gives update code 1, fragmentation 2 (First) and, with the top bit set, a
    // compression flags byte before the size.
    out.updateCode = header & 0xF;
    out.fragmentation = (header >> 4) & 3;
    out.compressionFlags = (header & 0x80) ? pdu.in_uint8() : 0;
    const uint16_t size = pdu.in_uint16_le();
    if (!pdu.ok() || !pdu.has(size)) {
        RdpTrace::print(1, "Fast-path update of %u bytes runs past the PDU\n", size);
        return false;
    }
    out.data = RdpReader(pdu.p, size);
    pdu.in_skip(size);
    return true;
}

}  // namespace RDP
