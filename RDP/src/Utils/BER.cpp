/*
 * Writes and reads BER elements, with an In function for most Out functions. Writers of several
 * bytes ask need() for the whole element before the first byte, so lack of room does not leave
 * half an element behind. Readers check the tag, then leave the cursor at the content or past the
 * value. Malformed input also marks the cursor as failed through Fail, so a caller may test a run
 * of calls at its end.
 */
#include "Utils/BER.h"

namespace RDP {

namespace {

// Bytes needed for value as an unsigned big-endian number, 1 to 4.
unsigned ByteCount(unsigned value) {
    if (value < 0x100) return 1;
    if (value < 0x10000) return 2;
    if (value < 0x1000000) return 3;
    return 4;
}

// Most significant byte first: three bytes are shifted by 16, 8 and 0.
void PutBigEndian(RdpBuffer* buf, unsigned value, unsigned bytes) {
    for (unsigned i = bytes; i > 0; --i) buf->out_uint8(static_cast<uint8_t>(value >> (8 * (i - 1))));
}

// Serves writers too, since an RdpBuffer converts to an RdpReader.
bool Fail(RdpReader* buf) {
    buf->fail();
    return false;
}

}  // namespace

// One byte up to 127, else a count byte plus the length: 300 takes 3, written as 82 01 2C.
unsigned BER::GetLengthSize(unsigned len) {
    return len < 0x80 ? 1 : 1 + ByteCount(len);
}

unsigned BER::OutLength(RdpBuffer* buf, unsigned len) {
    unsigned size = GetLengthSize(len);
    // 0 can only mean failure, as a length takes at least one byte.
    if (!buf->need(size)) return 0;
    if (size == 1) {
        buf->out_uint8(static_cast<uint8_t>(len));
    } else {
        buf->out_uint8(static_cast<uint8_t>(0x80 | (size - 1)));
        PutBigEndian(buf, len, size - 1);
    }
    return size;
}

bool BER::OutTag(RdpBuffer* buf, unsigned char tag) {
    return buf->out_uint8(tag);
}

bool BER::OutApplication(RdpBuffer* buf, unsigned tag) {
    if (tag > 127) return Fail(buf);
    // Larger tags go into a second byte, which holds at most 127: 101 becomes 7F 65.
    if (tag >= 31) {
        if (!buf->need(2)) return false;
        buf->out_uint8(0x7F);
        return buf->out_uint8(static_cast<uint8_t>(tag));
    }
    return buf->out_uint8(static_cast<uint8_t>(tag << 2));
}

bool BER::OutSequenceOf(RdpBuffer* buf, unsigned len) {
    if (!buf->need(1 + GetLengthSize(len))) return false;
    buf->out_uint8(0x30);
    return OutLength(buf, len) != 0;
}

bool BER::OutOctetString(RdpBuffer* buf, unsigned char value) {
    if (!buf->need(3)) return false;
    buf->out_uint8(0x04);
    buf->out_uint8(0x01);
    return buf->out_uint8(value);
}

// Copies from src's position without moving it; the caller skips the bytes if needed.
bool BER::OutOctetString(RdpBuffer* buf, const RdpReader* src, unsigned len) {
    if (!src || !src->has(len)) return Fail(buf);
    // Summed as size_t so that, where that is 64 bits wide, a len near the 32-bit limit cannot
    // wrap.
    if (!buf->need(1 + static_cast<size_t>(GetLengthSize(len)) + len)) return false;
    buf->out_uint8(0x04);
    OutLength(buf, len);
    return buf->out_copy(src->p, len);
}

bool BER::OutBoolean(RdpBuffer* buf, int value) {
    if (!buf->need(3)) return false;
    buf->out_uint8(0x01);
    buf->out_uint8(0x01);
    return buf->out_uint8(value ? 0xFF : 0x00);
}

bool BER::OutNumber(RdpBuffer* buf, unsigned char tag, unsigned value) {
    // One content byte only below 0x80; above that the byte count alone decides, without a sign byte.
    unsigned size = value < 0x80 ? 1 : (value < 0x100 ? 2 : ByteCount(value));
    if (!buf->need(2 + size)) return false;
    buf->out_uint8(tag);
    buf->out_uint8(static_cast<uint8_t>(size));
    // 0x90 has size 2 and goes out as 00 90, while 0x8000 goes out as 80 00. InNumber reads both
    // back unsigned.
    PutBigEndian(buf, value, size);
    return true;
}

bool BER::OutInteger(RdpBuffer* buf, unsigned value) {
    return OutNumber(buf, 0x02, value);
}

bool BER::OutEnumerated(RdpBuffer* buf, unsigned value) {
    return OutNumber(buf, 0x0A, value);
}

bool BER::InLength(RdpReader* buf, BERValue& out) {
    if (!buf->need(1)) return false;
    uint8_t first = buf->in_uint8();
    if (first < 0x80) {
        out.value = first;
        return true;
    }
    unsigned n = first & 0x7F;
    // More than four bytes would not fit the 32-bit value.
    if (n > 4 || !buf->need(n)) return Fail(buf);
    uint32_t value = 0;
    for (unsigned i = 0; i < n; ++i) value = (value << 8) | buf->in_uint8();
    // Not compared with the bytes left; the caller must do so before using the content.
    out.value = value;
    return true;
}

// The tag is consumed even on a mismatch, so test an optional element with IsTag first.
bool BER::InTagged(RdpReader* buf, unsigned char tag, BERValue& len) {
    if (!buf->need(1)) return false;
    if (buf->in_uint8() != tag) return Fail(buf);
    return InLength(buf, len);
}

bool BER::InSequenceOf(RdpReader* buf, BERValue& len) {
    return InTagged(buf, 0x30, len);
}

bool BER::InOctetStringLength(RdpReader* buf, BERValue& len) {
    return InTagged(buf, 0x04, len);
}

bool BER::InNumber(RdpReader* buf, unsigned char tag, BERValue& out) {
    if (!buf->need(2)) return false;
    if (buf->in_uint8() != tag) return Fail(buf);
    // A single size byte, not InLength: long-form sizes start at 0x80 and fail the limit of 4.
    // Size 0 yields 0.
    unsigned size = buf->in_uint8();
    if (size > 4 || !buf->need(size)) return Fail(buf);
    uint32_t value = 0;
    for (unsigned i = 0; i < size; ++i) value = (value << 8) | buf->in_uint8();
    out.value = value;
    return true;
}

bool BER::InInteger(RdpReader* buf, BERValue& out) {
    return InNumber(buf, 0x02, out);
}

bool BER::InEnumerated(RdpReader* buf, BERValue& out) {
    return InNumber(buf, 0x0A, out);
}

bool BER::InBoolean(RdpReader* buf, BERValue& out) {
    if (!buf->need(3)) return false;
    uint8_t tag = buf->in_uint8();
    uint8_t len = buf->in_uint8();
    if (tag != 0x01 || len != 0x01) return Fail(buf);
    out.boolValue = buf->in_uint8() == 0xFF;
    return true;
}

unsigned char BER::InTag(RdpReader* buf) {
    return buf->in_uint8();
}

// Only peeks: the cursor stays put, and an empty one gives false without being marked as failed.
bool BER::IsTag(const RdpReader* buf, unsigned char tag) {
    return buf->has(1) && buf->p[0] == tag;
}

}  // namespace RDP
