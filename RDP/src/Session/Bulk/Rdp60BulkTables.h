#pragma once
// The constant tables of RDP 6.0 bulk compression, exactly as the format publishes them, and the
// lookup tables the decoder derives from them at compile time.
//
// Codes are stored bit-reversed: the first bit on the wire is bit 0 of the code, so a decoder that
// takes bits least-significant first can index a table with the next bits of its accumulator.
// Threads: constant data, any thread.
#include <cstdint>

namespace RDP {

struct Rdp60BulkTables {
    // Literal/end-of-stream/copy-offset (LEC) alphabet: 0-255 literals, 256 end of stream,
    // 257-288 a new copy offset (index into the copy-offset tables), 289-292 a cached offset.
    static constexpr unsigned kLecSymbols = 293;
    static constexpr unsigned kEndOfStream = 256;
    static constexpr unsigned kFirstCopyOffset = 257;
    static constexpr unsigned kFirstCachedOffset = 289;
    // Length-of-match (LOM) alphabet: 32 codes, but only 30 have a row in the length tables.
    static constexpr unsigned kLomSymbols = 32;
    static constexpr unsigned kLomRows = 30;

    // Code length in bits of each LEC symbol (5-13).
    static constexpr uint8_t HuffLengthLEC[293] = {
        6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7, 8, 8, 8, 8, 8,
        8, 8, 9, 8, 9, 9, 9, 9, 8, 8, 9, 9, 9, 9, 9, 9,
        8, 9, 9, 10, 9, 9, 9, 9, 9, 9, 9, 10, 9, 10, 10, 10,
        9, 9, 10, 9, 10, 9, 10, 9, 9, 9, 10, 10, 9, 10, 9, 9,
        8, 9, 9, 9, 9, 10, 10, 10, 9, 9, 10, 10, 10, 10, 10, 10,
        9, 9, 10, 10, 10, 10, 10, 10, 10, 9, 10, 10, 10, 10, 10, 10,
        8, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10,
        9, 10, 10, 10, 10, 10, 10, 10, 9, 10, 10, 10, 10, 10, 10, 9,
        7, 9, 9, 10, 9, 10, 10, 10, 9, 10, 10, 10, 10, 10, 10, 10,
        9, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10,
        10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 13, 10, 10, 10, 10,
        10, 10, 11, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10,
        9, 10, 10, 10, 10, 10, 9, 10, 10, 10, 10, 10, 9, 10, 10, 10,
        9, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10,
        9, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 9, 10,
        8, 9, 9, 10, 9, 10, 10, 10, 9, 10, 10, 10, 9, 9, 8, 7,
        13, 13, 7, 7, 10, 7, 7, 6, 6, 6, 6, 5, 6, 6, 6, 5,
        6, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
        8, 5, 6, 7, 7,
    };
    // LEC codes, bit-reversed (low HuffLengthLEC bits).
    static constexpr uint16_t HuffCodeLEC[293] = {
        0x0004, 0x0024, 0x0014, 0x0011, 0x0051, 0x0031, 0x0071, 0x0009, 0x0049, 0x0029, 0x0069, 0x0015,
        0x0095, 0x0055, 0x00d5, 0x0035, 0x00b5, 0x0075, 0x001d, 0x00f5, 0x011d, 0x009d, 0x019d, 0x005d,
        0x000d, 0x008d, 0x015d, 0x00dd, 0x01dd, 0x003d, 0x013d, 0x00bd, 0x004d, 0x01bd, 0x007d, 0x006b,
        0x017d, 0x00fd, 0x01fd, 0x0003, 0x0103, 0x0083, 0x0183, 0x026b, 0x0043, 0x016b, 0x036b, 0x00eb,
        0x0143, 0x00c3, 0x02eb, 0x01c3, 0x01eb, 0x0023, 0x03eb, 0x0123, 0x00a3, 0x01a3, 0x001b, 0x021b,
        0x0063, 0x011b, 0x0163, 0x00e3, 0x00cd, 0x01e3, 0x0013, 0x0113, 0x0093, 0x031b, 0x009b, 0x029b,
        0x0193, 0x0053, 0x019b, 0x039b, 0x005b, 0x025b, 0x015b, 0x035b, 0x0153, 0x00d3, 0x00db, 0x02db,
        0x01db, 0x03db, 0x003b, 0x023b, 0x013b, 0x01d3, 0x033b, 0x00bb, 0x02bb, 0x01bb, 0x03bb, 0x007b,
        0x002d, 0x027b, 0x017b, 0x037b, 0x00fb, 0x02fb, 0x01fb, 0x03fb, 0x0007, 0x0207, 0x0107, 0x0307,
        0x0087, 0x0287, 0x0187, 0x0387, 0x0033, 0x0047, 0x0247, 0x0147, 0x0347, 0x00c7, 0x02c7, 0x01c7,
        0x0133, 0x03c7, 0x0027, 0x0227, 0x0127, 0x0327, 0x00a7, 0x00b3, 0x0019, 0x01b3, 0x0073, 0x02a7,
        0x0173, 0x01a7, 0x03a7, 0x0067, 0x00f3, 0x0267, 0x0167, 0x0367, 0x00e7, 0x02e7, 0x01e7, 0x03e7,
        0x01f3, 0x0017, 0x0217, 0x0117, 0x0317, 0x0097, 0x0297, 0x0197, 0x0397, 0x0057, 0x0257, 0x0157,
        0x0357, 0x00d7, 0x02d7, 0x01d7, 0x03d7, 0x0037, 0x0237, 0x0137, 0x0337, 0x00b7, 0x02b7, 0x01b7,
        0x03b7, 0x0077, 0x0277, 0x07ff, 0x0177, 0x0377, 0x00f7, 0x02f7, 0x01f7, 0x03f7, 0x03ff, 0x000f,
        0x020f, 0x010f, 0x030f, 0x008f, 0x028f, 0x018f, 0x038f, 0x004f, 0x024f, 0x014f, 0x034f, 0x00cf,
        0x000b, 0x02cf, 0x01cf, 0x03cf, 0x002f, 0x022f, 0x010b, 0x012f, 0x032f, 0x00af, 0x02af, 0x01af,
        0x008b, 0x03af, 0x006f, 0x026f, 0x018b, 0x016f, 0x036f, 0x00ef, 0x02ef, 0x01ef, 0x03ef, 0x001f,
        0x021f, 0x011f, 0x031f, 0x009f, 0x029f, 0x019f, 0x039f, 0x005f, 0x004b, 0x025f, 0x015f, 0x035f,
        0x00df, 0x02df, 0x01df, 0x03df, 0x003f, 0x023f, 0x013f, 0x033f, 0x00bf, 0x02bf, 0x014b, 0x01bf,
        0x00ad, 0x00cb, 0x01cb, 0x03bf, 0x002b, 0x007f, 0x027f, 0x017f, 0x012b, 0x037f, 0x00ff, 0x02ff,
        0x00ab, 0x01ab, 0x006d, 0x0059, 0x17ff, 0x0fff, 0x0039, 0x0079, 0x01ff, 0x0005, 0x0045, 0x0034,
        0x000c, 0x002c, 0x001c, 0x0000, 0x003c, 0x0002, 0x0022, 0x0010, 0x0012, 0x0008, 0x0032, 0x000a,
        0x002a, 0x001a, 0x003a, 0x0006, 0x0026, 0x0016, 0x0036, 0x000e, 0x002e, 0x001e, 0x003e, 0x0001,
        0x00ed, 0x0018, 0x0021, 0x0025, 0x0065,
    };
    // Extra bits after a copy-offset symbol.
    static constexpr uint8_t CopyOffsetBitsLUT[32] = {
        0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
        7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14,
    };
    // Copy offset = base - 1 + extra bits.
    static constexpr uint32_t CopyOffsetBaseLUT[32] = {
        1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193,
        257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153,
    };
    // Code length in bits of each LOM code (2-9).
    static constexpr uint8_t HuffLengthLOM[32] = {
        4, 2, 3, 4, 3, 4, 4, 5, 4, 5, 5, 6, 6, 7, 7, 8,
        7, 8, 8, 9, 9, 8, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9,
    };
    // LOM codes, bit-reversed.
    static constexpr uint16_t HuffCodeLOM[32] = {
        0x0001, 0x0000, 0x0002, 0x0009, 0x0006, 0x0005, 0x000d, 0x000b, 0x0003, 0x001b, 0x0007, 0x0017,
        0x0037, 0x000f, 0x004f, 0x006f, 0x002f, 0x00ef, 0x001f, 0x005f, 0x015f, 0x009f, 0x00df, 0x01df,
        0x003f, 0x013f, 0x00bf, 0x01bf, 0x007f, 0x017f, 0x00ff, 0x01ff,
    };
    // Extra bits after a LOM code (rows 0-29 only).
    static constexpr uint8_t LoMBitsLUT[30] = {
        0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
        3, 3, 3, 3, 4, 4, 4, 4, 6, 6, 8, 8, 14, 14,
    };
    // Length of match = base + extra bits.
    static constexpr uint16_t LoMBaseLUT[30] = {
        2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 14, 16, 18, 22, 26, 30,
        34, 42, 50, 58, 66, 82, 98, 114, 130, 194, 258, 514, 2, 2,
    };
};

// Single-lookup decoding tables for the two Huffman alphabets, derived from the published codes.
// A lec entry holds symbol | length << kLengthShift. Every LEC code is at most 10 bits except four
// that share the 10-bit prefix of all ones; that prefix's entry has length 0 and sends the decoder
// to lecLong, indexed by the next three bits. One 13-bit pattern is unused by the code set: it
// decodes to kInvalidSymbol.
struct Rdp60DecodeTables {
    static constexpr unsigned kLecBits = 10;
    static constexpr unsigned kLecLongBits = 3;
    static constexpr unsigned kLomBits = 9;
    static constexpr unsigned kLengthShift = 9;
    static constexpr unsigned kSymbolMask = (1u << kLengthShift) - 1;
    static constexpr unsigned kInvalidSymbol = kSymbolMask;

    // A lom entry: code length | extra bits << 4 | base << 8, the length of match being the base
    // plus the extra bits; kLomNoRow | code length for the two codes the length tables have no
    // row for.
    static constexpr uint32_t kLomNoRow = 0x80000000u;
    // A copyOffset entry, by symbol - kFirstCopyOffset: base - 1 | extra bits << 16.

    // The fast table decodes the next 12 bits in one step, by the kind in its top bits:
    //   kFastLiteral | code length << 8 | byte          a literal
    //   kFastNewOffset | (32 - code length - extra bits) | (31 - extra bits) << 5 | (base - 1) << 10
    //                                                   a new copy offset, its extra bits behind the
    //                                                   code (the length of match follows): shifted
    //                                                   left by the first field, then right by the
    //                                                   second and one more, the code's word gives
    //                                                   them
    //   kFastCachedCopy | bits | cache index << 4 | length << 8
    //                                                   a whole copy from the offset cache (symbol,
    //                                                   length code and extra bits)
    //   0                                               anything else: the two-step path
    // The kinds sort as literal > new offset > cached copy > two-step.
    static constexpr unsigned kFastBits = 12;
    static constexpr uint32_t kFastLiteral = 0x80000000u;
    static constexpr uint32_t kFastNewOffset = 0x40000000u;
    static constexpr uint32_t kFastCachedCopy = 0x20000000u;

    uint16_t lec[1u << kLecBits];
    uint16_t lecLong[1u << kLecLongBits];
    uint32_t lom[1u << kLomBits];
    uint32_t copyOffset[32];
    uint32_t fast[1u << kFastBits];
    bool complete;  // every table slot got exactly one symbol (checked at compile time)

    constexpr Rdp60DecodeTables() : lec(), lecLong(), lom(), copyOffset(), fast(), complete(true) {
        constexpr unsigned kPrefix = (1u << kLecBits) - 1;
        for (unsigned i = 0; i < (1u << kLecLongBits); ++i) lecLong[i] = (13u << kLengthShift) | kInvalidSymbol;
        for (unsigned s = 0; s < Rdp60BulkTables::kLecSymbols; ++s) {
            const unsigned len = Rdp60BulkTables::HuffLengthLEC[s];
            const unsigned code = Rdp60BulkTables::HuffCodeLEC[s];
            const uint16_t entry = static_cast<uint16_t>(s | (len << kLengthShift));
            if (len <= kLecBits) {
                for (unsigned i = code; i < (1u << kLecBits); i += 1u << len) {
                    if (lec[i] != 0) complete = false;
                    lec[i] = entry;
                }
            } else if ((code & kPrefix) == kPrefix && len <= kLecBits + kLecLongBits) {
                const unsigned high = code >> kLecBits;
                const unsigned highLen = len - kLecBits;
                for (unsigned i = high; i < (1u << kLecLongBits); i += 1u << highLen) lecLong[i] = entry;
            } else {
                complete = false;
            }
        }
        // The all-ones prefix leads to lecLong; no short code may claim it.
        if (lec[kPrefix] != 0) complete = false;
        for (unsigned i = 0; i < (1u << kLecBits); ++i)
            if (lec[i] == 0 && i != kPrefix) complete = false;
        for (unsigned s = 0; s < Rdp60BulkTables::kLomSymbols; ++s) {
            const unsigned len = Rdp60BulkTables::HuffLengthLOM[s];
            const uint32_t entry = s < Rdp60BulkTables::kLomRows
                                       ? len | uint32_t{Rdp60BulkTables::LoMBitsLUT[s]} << 4 |
                                             uint32_t{Rdp60BulkTables::LoMBaseLUT[s]} << 8
                                       : kLomNoRow | len;
            for (unsigned i = Rdp60BulkTables::HuffCodeLOM[s]; i < (1u << kLomBits); i += 1u << len) {
                if (lom[i] != 0) complete = false;
                lom[i] = entry;
            }
        }
        for (unsigned i = 0; i < (1u << kLomBits); ++i)
            if (lom[i] == 0) complete = false;
        for (unsigned i = 0; i < 32; ++i)
            copyOffset[i] = (Rdp60BulkTables::CopyOffsetBaseLUT[i] - 1) | uint32_t{Rdp60BulkTables::CopyOffsetBitsLUT[i]} << 16;

        for (unsigned v = 0; v < (1u << kFastBits); ++v) {
            unsigned entry = lec[v & ((1u << kLecBits) - 1)];
            if (entry == 0) entry = lecLong[(v >> kLecBits) & ((1u << kLecLongBits) - 1)];
            const unsigned len = entry >> kLengthShift;
            const unsigned symbol = entry & kSymbolMask;
            if (len > kFastBits) continue;  // a 13-bit code: slow
            if (symbol < 256) {
                fast[v] = kFastLiteral | len << 8 | symbol;
            } else if (symbol >= Rdp60BulkTables::kFirstCopyOffset && symbol < Rdp60BulkTables::kFirstCachedOffset) {
                const uint32_t offset = copyOffset[symbol - Rdp60BulkTables::kFirstCopyOffset];
                const unsigned extra = offset >> 16;
                fast[v] = kFastNewOffset | (32 - len - extra) | (31 - extra) << 5 | (offset & 0xFFFF) << 10;
            } else if (symbol >= Rdp60BulkTables::kFirstCachedOffset && symbol < Rdp60BulkTables::kLecSymbols) {
                const unsigned rest = v >> len;
                const uint32_t lomEntry = lom[rest & ((1u << kLomBits) - 1)];
                if (lomEntry & kLomNoRow) continue;
                const unsigned lomLen = lomEntry & 15;
                const unsigned extra = (lomEntry >> 4) & 15;
                const unsigned total = len + lomLen + extra;
                if (total > kFastBits) continue;
                const unsigned length = (lomEntry >> 8) + ((rest >> lomLen) & ((1u << extra) - 1));
                fast[v] = kFastCachedCopy | total | (symbol - Rdp60BulkTables::kFirstCachedOffset) << 4 | length << 8;
            }
        }
    }

    static const Rdp60DecodeTables& get();
};

}  // namespace RDP
