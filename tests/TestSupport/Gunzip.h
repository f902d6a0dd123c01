/*
 * Unpacks gzip members one after another: Gunzip walks a header, runs an Inflater on the data
 * behind it and compares the length in the trailer. Run takes blocks until one is marked last;
 * Fixed and Dynamic prepare two Huffman tables for Codes, while Stored copies bytes. The caller's
 * vector is both the output and the history for back-references. Running out of input sets
 * failed_, which stays set, so several reads can share one check.
 */
#pragma once
// A small gzip/DEFLATE (RFC 1952/1951) reader for test data files, so tests need no zlib on any
// target. Canonical Huffman codes are decoded a bit at a time: simple, and fast enough for the
// few megabytes of fixtures.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qeltest {

class Inflater {
public:
    Inflater(const uint8_t* data, size_t size, std::vector<uint8_t>& out) : in_(data), size_(size), out_(out) {}

    bool Run() {
        for (;;) {
            const int last = Bits(1);
            const int type = Bits(2);
            bool ok = false;
            if (type == 0)
                ok = Stored();
            else if (type == 1)
                ok = Fixed();
            else if (type == 2)
                ok = Dynamic();
            if (!ok || failed_) return false;
            if (last) return true;
        }
    }
    // After a successful Run this is where the trailer starts: Bits takes a byte only when it
    // needs one, so leftover bits belong to the last byte counted.
    size_t consumed() const { return pos_; }

private:
    struct Huffman {
        uint16_t count[16] = {};
        uint16_t symbol[320] = {};
    };

    // Takes bits from the low end and keeps fewer than 8 for the next call: with 3 held and 5
    // wanted, one byte goes in at shift 3 and 6 bits stay. At the end of input it returns 0, so
    // callers have to look at failed_.
    int Bits(int need) {
        uint32_t v = bitBuf_;
        while (bitCount_ < need) {
            if (pos_ >= size_) {
                failed_ = true;
                return 0;
            }
            v |= uint32_t{in_[pos_++]} << bitCount_;
            bitCount_ += 8;
        }
        bitBuf_ = v >> need;
        bitCount_ -= need;
        return static_cast<int>(v & ((1u << need) - 1));
    }

    bool Stored() {
        // Stored data starts on a byte boundary. The buffer holds only the rest of a byte already
        // counted in pos_, so dropping it is enough.
        bitBuf_ = 0;
        bitCount_ = 0;
        if (pos_ + 4 > size_) return false;
        const unsigned len = in_[pos_] | (in_[pos_ + 1] << 8);
        const unsigned nlen = in_[pos_ + 2] | (in_[pos_ + 3] << 8);
        pos_ += 4;
        if (len != (~nlen & 0xFFFF) || pos_ + len > size_) return false;
        out_.insert(out_.end(), in_ + pos_, in_ + pos_ + len);
        pos_ += len;
        return true;
    }

    // Sorts symbols by code length, then by value: lengths 2, 1, 2 for symbols 0, 1, 2 give the
    // order 1, 0, 2 and the codes 10, 0, 11. Too many codes for the available bits fail; unused
    // codes pass, and Decode rejects them when met.
    static bool Build(Huffman& h, const uint8_t* lengths, int n) {
        for (int len = 0; len < 16; ++len) h.count[len] = 0;
        for (int s = 0; s < n; ++s) h.count[lengths[s]]++;
        // A table without codes is accepted, as a block of literals needs no distances.
        if (h.count[0] == n) return true;
        int left = 1;
        for (int len = 1; len < 16; ++len) {
            left <<= 1;
            left -= h.count[len];
            if (left < 0) return false;
        }
        uint16_t offs[16];
        offs[1] = 0;
        for (int len = 1; len < 15; ++len) offs[len + 1] = offs[len] + h.count[len];
        for (int s = 0; s < n; ++s)
            if (lengths[s]) h.symbol[offs[lengths[s]]++] = static_cast<uint16_t>(s);
        return true;
    }

    // first is the lowest code of the current length and index counts the symbols with shorter
    // codes. In Build's example the bits 1 1 match nothing at length 1, then give code 3 with
    // first 2 and index 1: symbol[2], which is 2.
    int Decode(const Huffman& h) {
        int code = 0, first = 0, index = 0;
        for (int len = 1; len < 16; ++len) {
            code |= Bits(1);
            if (failed_) return -1;
            const int count = h.count[len];
            if (code - count < first) return h.symbol[index + (code - first)];
            index += count;
            first += count;
            first <<= 1;
            code <<= 1;
        }
        return -1;
    }

    bool Codes(const Huffman& lencode, const Huffman& distcode) {
        static const uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                              31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static const uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                              2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        static const uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                               33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                               1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
        static const uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                               6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
        for (;;) {
            int symbol = Decode(lencode);
            if (symbol < 0) return false;
            if (symbol < 256) {
                out_.push_back(static_cast<uint8_t>(symbol));
                continue;
            }
            if (symbol == 256) return true;
            symbol -= 257;
            if (symbol >= 29) return false;
            const size_t len = kLenBase[symbol] + Bits(kLenExtra[symbol]);
            const int d = Decode(distcode);
            if (d < 0 || d >= 30) return false;
            const size_t dist = kDistBase[d] + Bits(kDistExtra[d]);
            if (failed_ || dist > out_.size()) return false;
            const size_t from = out_.size() - dist;
            // Copies byte by byte because source and destination may overlap: distance 1 with
            // length 5 repeats the last byte five times. Indexing stays valid when push_back
            // reallocates.
            for (size_t i = 0; i < len; ++i) out_.push_back(out_[from + i]);
        }
    }

    bool Fixed() {
        Huffman lencode, distcode;
        uint8_t lengths[320];
        int s = 0;
        for (; s < 144; ++s) lengths[s] = 8;
        for (; s < 256; ++s) lengths[s] = 9;
        for (; s < 280; ++s) lengths[s] = 7;
        for (; s < 288; ++s) lengths[s] = 8;
        // The results need no check, as these constant lengths never claim too many codes. The 30
        // distance codes of 5 bits leave two unused.
        Build(lencode, lengths, 288);
        for (s = 0; s < 30; ++s) lengths[s] = 5;
        Build(distcode, lengths, 30);
        return Codes(lencode, distcode);
    }

    bool Dynamic() {
        static const uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        const int nlen = Bits(5) + 257, ndist = Bits(5) + 1, ncode = Bits(4) + 4;
        if (nlen > 286 || ndist > 30) return false;
        uint8_t lengths[320] = {};
        for (int i = 0; i < ncode; ++i) lengths[kOrder[i]] = static_cast<uint8_t>(Bits(3));
        Huffman lencode, distcode;
        if (!Build(lencode, lengths, 19)) return false;
        int index = 0;
        // Literal and distance lengths form one sequence, so a repeat may cross the boundary at
        // nlen. lencode decodes that sequence and can be rebuilt for the literals only after the
        // loop.
        while (index < nlen + ndist) {
            int symbol = Decode(lencode);
            if (symbol < 0) return false;
            if (symbol < 16) {
                lengths[index++] = static_cast<uint8_t>(symbol);
                continue;
            }
            uint8_t len = 0;
            int repeat;
            if (symbol == 16) {
                if (index == 0) return false;
                len = lengths[index - 1];
                repeat = 3 + Bits(2);
            } else if (symbol == 17) {
                repeat = 3 + Bits(3);
            } else {
                repeat = 11 + Bits(7);
            }
            if (index + repeat > nlen + ndist) return false;
            while (repeat--) lengths[index++] = len;
        }
        if (!Build(lencode, lengths, nlen) || !Build(distcode, lengths + nlen, ndist)) return false;
        return Codes(lencode, distcode);
    }

    const uint8_t* in_;
    size_t size_;
    size_t pos_ = 0;
    uint32_t bitBuf_ = 0;
    int bitCount_ = 0;
    bool failed_ = false;
    std::vector<uint8_t>& out_;
};

// Decompresses a gzip file's members into `out`; false when the data is not gzip or is damaged.
inline bool Gunzip(const std::vector<uint8_t>& gz, std::vector<uint8_t>& out) {
    // After a false return, out may still hold earlier members and part of the failing one.
    out.clear();
    size_t pos = 0;
    while (pos + 18 <= gz.size()) {
        const uint8_t* h = gz.data() + pos;
        if (h[0] != 0x1F || h[1] != 0x8B || h[2] != 8) return false;
        const uint8_t flags = h[3];
        size_t p = pos + 10;
        if (flags & 4) {
            if (p + 2 > gz.size()) return false;
            p += 2 + (gz[p] | (gz[p + 1] << 8));
        }
        // Name, then comment, each ended by a zero byte. If the terminator is absent, p ends up
        // past the size, and the check below stops before gz.size() - p could wrap.
        for (int bit : {8, 16}) {
            if (flags & bit) {
                while (p < gz.size() && gz[p]) ++p;
                ++p;
            }
        }
        if (flags & 2) p += 2;
        if (p > gz.size()) return false;
        const size_t before = out.size();
        Inflater inflater(gz.data() + p, gz.size() - p, out);
        if (!inflater.Run()) return false;
        p += inflater.consumed();
        if (p + 8 > gz.size()) return false;
        const uint32_t isize = gz[p + 4] | (gz[p + 5] << 8) | (gz[p + 6] << 16) | (uint32_t{gz[p + 7]} << 24);
        // The trailer holds the length modulo 2^32, hence the cast; subtracting before leaves out
        // the earlier members' output.
        if (static_cast<uint32_t>(out.size() - before) != isize) return false;
        pos = p + 8;
    }
    return pos == gz.size();
}

}  // namespace qeltest
