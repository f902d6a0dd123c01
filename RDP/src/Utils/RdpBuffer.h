#pragma once
// RdpReader and RdpBuffer: the one byte cursor through which every PDU is read and written.
//
// A cursor is a current pointer `p` and an exclusive `end` over bytes somebody else owns; it never
// owns them. Every cursor has a real end. Each read or write first checks that its bytes are
// there; when they are not it touches no memory, leaves `p` where it was, yields zero and sets the
// sticky `failed` flag. A parser may therefore read a run of fields and test ok() once, or test a
// length with has() before deciding what to read. Multi-byte fields are assembled byte by byte:
// the target (MIPS) traps on misaligned loads, so nothing is read through a cast pointer.
//
// RdpReader only reads: its bytes are const, so a parser that takes one cannot write into the PDU
// it parses. RdpBuffer is a reader that may also write; it passes wherever a reader is asked for.
//
// Threads: a cursor belongs to one thread at a time.
#include <cstddef>
#include <cstdint>
#include <cstring>

struct RdpBuffer;

struct RdpReader {
    const unsigned char* p = nullptr;
    const unsigned char* end = nullptr;
    bool failed = false;

    RdpReader() = default;
    RdpReader(const unsigned char* begin, const unsigned char* stop) : p(begin), end(begin ? stop : nullptr) {}
    RdpReader(const void* begin, size_t length)
        : p(static_cast<const unsigned char*>(begin)),
          end(begin ? static_cast<const unsigned char*>(begin) + length : nullptr) {}

    size_t remaining() const { return (p && end > p) ? static_cast<size_t>(end - p) : 0; }
    bool has(size_t n) const { return remaining() >= n; }
    bool ok() const { return !failed; }
    bool empty() const { return remaining() == 0; }
    // Marks the cursor failed when fewer than n bytes remain; true when they are there.
    bool need(size_t n) {
        if (has(n)) return true;
        failed = true;
        return false;
    }
    void fail() { failed = true; }

    // ---- reads (little-endian unless named _be) ----
    uint8_t in_uint8() {
        if (!need(1)) return 0;
        return *p++;
    }
    uint16_t in_uint16_le() {
        if (!need(2)) return 0;
        uint16_t v = static_cast<uint16_t>(p[0] | (p[1] << 8));
        p += 2;
        return v;
    }
    uint16_t in_uint16_be() {
        if (!need(2)) return 0;
        uint16_t v = static_cast<uint16_t>((p[0] << 8) | p[1]);
        p += 2;
        return v;
    }
    uint32_t in_uint32_le() {
        if (!need(4)) return 0;
        uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                     (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
        p += 4;
        return v;
    }
    uint32_t in_uint32_be() {
        if (!need(4)) return 0;
        uint32_t v = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                     (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
        p += 4;
        return v;
    }
    uint64_t in_uint64_le() {
        if (!need(8)) return 0;
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
        p += 8;
        return v;
    }
    int8_t in_sint8() { return static_cast<int8_t>(in_uint8()); }
    int16_t in_sint16_le() { return static_cast<int16_t>(in_uint16_le()); }
    int32_t in_sint32_le() { return static_cast<int32_t>(in_uint32_le()); }

    // Copies n bytes out; on shortage copies nothing and zero-fills dst.
    bool in_copy(void* dst, size_t n) {
        if (!need(n)) {
            if (dst && n) std::memset(dst, 0, n);
            return false;
        }
        if (n) std::memcpy(dst, p, n);
        p += n;
        return true;
    }
    bool in_skip(size_t n) {
        if (!need(n)) return false;
        p += n;
        return true;
    }
    // Hands out the next n bytes as a cursor of their own and moves past them.
    bool in_sub(RdpReader& out, size_t n) {
        if (!need(n)) {
            out = RdpReader();
            out.failed = true;
            return false;
        }
        out = RdpReader(p, n);
        p += n;
        return true;
    }
    // A reader's bytes never become writable through a sub-range.
    bool in_sub(RdpBuffer& out, size_t n) = delete;
    // Looks at a byte ahead without moving; 0 (and no failure) when it is not there.
    uint8_t peek_uint8(size_t offset = 0) const { return has(offset + 1) ? p[offset] : 0; }
};

// Writes go through the pointer the constructor was given, which was not const.
struct RdpBuffer : RdpReader {
    RdpBuffer() = default;
    RdpBuffer(unsigned char* begin, unsigned char* stop) : RdpReader(begin, stop) {}
    RdpBuffer(unsigned char* begin, size_t length) : RdpReader(begin, length) {}

    // Where the next byte will be written (or read).
    unsigned char* out_ptr() const { return const_cast<unsigned char*>(p); }
    unsigned char* out_end() const { return const_cast<unsigned char*>(end); }

    using RdpReader::in_sub;
    // A writable sub-range: for fields rewritten in place (decryption, a length filled in later).
    bool in_sub(RdpBuffer& out, size_t n) {
        if (!need(n)) {
            out = RdpBuffer();
            out.failed = true;
            return false;
        }
        out = RdpBuffer(out_ptr(), n);
        p += n;
        return true;
    }

    // ---- writes ----
    bool out_uint8(uint8_t v) {
        if (!need(1)) return false;
        *out_ptr() = v;
        ++p;
        return true;
    }
    bool out_uint16_le(uint16_t v) {
        if (!need(2)) return false;
        unsigned char* w = out_ptr();
        w[0] = static_cast<unsigned char>(v);
        w[1] = static_cast<unsigned char>(v >> 8);
        p += 2;
        return true;
    }
    bool out_uint16_be(uint16_t v) {
        if (!need(2)) return false;
        unsigned char* w = out_ptr();
        w[0] = static_cast<unsigned char>(v >> 8);
        w[1] = static_cast<unsigned char>(v);
        p += 2;
        return true;
    }
    bool out_uint32_le(uint32_t v) {
        if (!need(4)) return false;
        unsigned char* w = out_ptr();
        for (int i = 0; i < 4; ++i) w[i] = static_cast<unsigned char>(v >> (8 * i));
        p += 4;
        return true;
    }
    bool out_uint32_be(uint32_t v) {
        if (!need(4)) return false;
        unsigned char* w = out_ptr();
        for (int i = 0; i < 4; ++i) w[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
        p += 4;
        return true;
    }
    bool out_uint64_le(uint64_t v) {
        if (!need(8)) return false;
        unsigned char* w = out_ptr();
        for (int i = 0; i < 8; ++i) w[i] = static_cast<unsigned char>(v >> (8 * i));
        p += 8;
        return true;
    }
    bool out_copy(const void* src, size_t n) {
        if (!need(n)) return false;
        if (n) std::memmove(out_ptr(), src, n);
        p += n;
        return true;
    }
    bool out_fill(uint8_t value, size_t n) {
        if (!need(n)) return false;
        if (n) std::memset(out_ptr(), value, n);
        p += n;
        return true;
    }
    // Leaves n bytes to be filled later (for example a length written once the body is known).
    bool out_skip(size_t n) { return in_skip(n); }
};
