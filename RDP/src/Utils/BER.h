#pragma once
// ASN.1 BER for the MCS connection PDUs, the CredSSP TSRequest and the server certificate chain.
// Multi-byte quantities are big-endian.
//
// Writers advance the cursor past what they write. A writer whose bytes do not fit writes nothing,
// leaves the cursor where it was, marks it failed and returns false (OutLength returns 0).
// Readers check that every byte is there before reading it. A reader that fails returns false and
// marks the cursor failed; the cursor may already have moved past the bytes read so far.
//
// Threads: any; the helpers touch only the cursor they are given.
#include "Utils/BERValue.h"
#include "Utils/RdpBuffer.h"

namespace RDP {

class BER {
public:
    // Bytes of the length field for len: 1 (below 0x80), 2, 3, 4 or 5.
    static unsigned GetLengthSize(unsigned len);
    // Short form below 0x80, else 0x80 | n and the fewest n big-endian bytes; returns the field size.
    static unsigned OutLength(RdpBuffer* buf, unsigned len);
    static bool OutTag(RdpBuffer* buf, unsigned char tag);
    // Tags 31..127: the high-tag-form application tag 7F tag (MCS Connect-Initial 101 gives 7F 65).
    // Tags below 31: one byte, tag << 2, the PER choice byte of an MCS domain PDU (Send Data Request
    // 25 gives 64). Tags above 127 fit neither form and are refused.
    static bool OutApplication(RdpBuffer* buf, unsigned tag);
    static bool OutSequenceOf(RdpBuffer* buf, unsigned len);
    // 04 01 value.
    static bool OutOctetString(RdpBuffer* buf, unsigned char value);
    // 04, length, then len bytes from src's p (src is not advanced; it must hold len bytes).
    static bool OutOctetString(RdpBuffer* buf, const RdpReader* src, unsigned len);
    // 01 01 FF for nonzero, 01 01 00 for zero.
    static bool OutBoolean(RdpBuffer* buf, int value);
    // 02, content length, the value's low bytes big-endian. The content length is 1 below 0x80, 2 below
    // 0x10000, 3 below 0x1000000, else 4, with no sign byte: 0xFFFF gives 02 02 FF FF. MCS peers read
    // these fields as unsigned, and the published Connect-Initial encodes maxMCSPDUsize exactly so.
    static bool OutInteger(RdpBuffer* buf, unsigned value);
    static bool OutEnumerated(RdpBuffer* buf, unsigned value);

    // Definite length of up to 4 bytes (0x80 alone gives 0). It is not compared with what remains.
    static bool InLength(RdpReader* buf, BERValue& out);
    // 30 and a length.
    static bool InSequenceOf(RdpReader* buf, BERValue& len);
    // 04 and a length; the string's bytes are left at p.
    static bool InOctetStringLength(RdpReader* buf, BERValue& len);
    // 02, a content length of at most 4 and that many bytes, read as an unsigned big-endian number.
    static bool InInteger(RdpReader* buf, BERValue& out);
    // As InInteger with tag 0A.
    static bool InEnumerated(RdpReader* buf, BERValue& out);
    // 01 01 v; boolValue = (v == FF).
    static bool InBoolean(RdpReader* buf, BERValue& out);
    // Reads one byte; 0 and a failed cursor when there is none.
    static unsigned char InTag(RdpReader* buf);
    // Whether the byte at p is tag (false when there is none); does not move and does not fail.
    static bool IsTag(const RdpReader* buf, unsigned char tag);

private:
    static bool OutNumber(RdpBuffer* buf, unsigned char tag, unsigned value);
    static bool InNumber(RdpReader* buf, unsigned char tag, BERValue& out);
    static bool InTagged(RdpReader* buf, unsigned char tag, BERValue& len);
};

}  // namespace RDP
