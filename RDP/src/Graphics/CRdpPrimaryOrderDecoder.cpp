/*
 * Rebuilds primary drawing orders that carry only the fields that changed. Each order type has a
 * record in history_; the field flags say which of its fields are on the wire, and the others keep
 * the values of the last order of that type. ProcessPrimaryOrder settles the type, reads flags and
 * bounds, runs the type's decoder from kTypes through a FieldReader, and hands the completed
 * record to the handler. The order type and the bounds rectangle are remembered too, across all
 * types, so orders must be decoded strictly in arrival order and the history cleared only when the
 * sender starts afresh.
 */
#include "Graphics/CRdpPrimaryOrderDecoder.h"

#include <cstring>

#include "PAL/RdpTrace.h"

namespace RDP {

// Reads the fields an order's flags name. A field is stored only when all its bytes are there; a
// short read marks the cursor failed and leaves the field as it was.
class CRdpPrimaryOrderDecoder::FieldReader {
public:
    // Borrows the cursor of the whole update, so what is read here moves the position at which the
    // next order starts.
    FieldReader(RdpReader& cursor, uint32_t flags, bool deltaCoordinates)
        : cursor_(cursor), flags_(flags), delta_(deltaCoordinates) {}

    bool has(uint32_t bit) const { return (flags_ & bit) != 0; }
    bool ok() const { return cursor_.ok(); }
    RdpReader& cursor() { return cursor_; }

    // A coordinate: a signed byte added to the stored value (wrapping in 16 bits) in delta mode, else
    // a 16-bit value that replaces it.
    void Coord(uint32_t bit, int16_t& value) {
        // An absent field is not an error: the value from the previous order of this type stands.
        if (!has(bit)) return;
        if (delta_) {
            // With 100 stored, the byte 0xF6 (-10) gives 90. The sum is made on unsigned values
            // and cut to 16 bits, so a stored 32767 plus 1 becomes -32768.
            if (cursor_.need(1))
                value = static_cast<int16_t>(static_cast<uint16_t>(value) + static_cast<uint16_t>(cursor_.in_sint8()));
        } else if (cursor_.need(2)) {
            value = cursor_.in_sint16_le();
        }
    }
    // The four coordinates of an order's rectangle, flagged by four consecutive bits.
    template <class Record>
    void Rect(uint32_t firstBit, Record& r) {
        // The bits need only be consecutive: most orders start at 0x01, but MemBlt starts at 0x02
        // and so uses 0x02, 0x04, 0x08 and 0x10.
        Coord(firstBit, r.nLeftRect);
        Coord(firstBit << 1, r.nTopRect);
        Coord(firstBit << 2, r.nWidth);
        Coord(firstBit << 3, r.nHeight);
    }
    void Byte(uint32_t bit, uint8_t& value) {
        if (has(bit) && cursor_.need(1)) value = cursor_.in_uint8();
    }
    void U16(uint32_t bit, uint16_t& value) {
        if (has(bit) && cursor_.need(2)) value = cursor_.in_uint16_le();
    }
    void U32(uint32_t bit, uint32_t& value) {
        if (has(bit) && cursor_.need(4)) value = cursor_.in_uint32_le();
    }
    // A 16-bit value also in delta mode (the glyph orders' rectangles and origin).
    void S16(uint32_t bit, int16_t& value) {
        if (has(bit) && cursor_.need(2)) value = cursor_.in_sint16_le();
    }
    // A one-byte length and that many bytes, copied into data.
    void Variable1(uint32_t bit, uint8_t& cbData, uint8_t* data) {
        // The length is only peeked at until all its bytes are known to be there, so a short order
        // changes neither cbData nor the data. `data` needs room for 255 bytes, the most a
        // one-byte length can announce. Bytes past the new cbData are left from earlier orders, so
        // readers must go by cbData.
        if (!has(bit) || !cursor_.need(1)) return;
        const uint8_t n = cursor_.peek_uint8();
        if (!cursor_.need(1 + static_cast<size_t>(n))) return;
        cursor_.in_skip(1);
        cbData = n;
        cursor_.in_copy(data, n);
    }
    void Color(uint32_t bit, tagTS_COLOR& color) {
        // The three bytes stand under one flag and are taken together or not at all, so a short
        // read cannot mix an old colour with a new one.
        if (!has(bit) || !cursor_.need(3)) return;
        color.red = cursor_.in_uint8();
        color.green = cursor_.in_uint8();
        color.blue = cursor_.in_uint8();
    }
    // Two bytes under one flag, stored in two fields in arrival order.
    void BytePair(uint32_t bit, uint8_t& first, uint8_t& second) {
        if (!has(bit) || !cursor_.need(2)) return;
        first = cursor_.in_uint8();
        second = cursor_.in_uint8();
    }
    // The five brush fields, flagged by the five bits from bit `shift` up.
    void Brush(unsigned shift, tagTS_BRUSH& brush) {
        // With shift 7 the brush takes flags 0x80 to 0x800. The result is dropped here because a
        // short read also shows in ok(), which ProcessPrimaryOrder tests after the decoder
        // returns.
        in_brush(static_cast<uint8_t>((flags_ >> shift) & 0x1F), cursor_, brush);
    }

    // nDeltaEntries and the coded delta list that follows it. A new count clears the rectangles, so
    // a count without a list leaves zeroed ones. The list is decoded inside its cbData bytes and the
    // cursor moves past all of them.
    bool DeltaList(uint32_t countBit, uint32_t listBit, tagDELTA_RECT_LIST& list) {
        // The count persists like any other field: a list that arrives without a new count is
        // decoded with the stored one.
        if (has(countBit) && cursor_.need(1)) {
            list.nDeltaEntries = cursor_.in_uint8();
            std::memset(list.rects, 0, sizeof(list.rects));
        }
        if (!has(listBit)) return cursor_.ok();
        if (!cursor_.need(2)) return false;
        const uint16_t cbData = cursor_.in_uint16_le();
        RdpReader coded;
        if (!cursor_.in_sub(coded, cbData)) {
            RdpTrace::print(1, "Delta list: cbData %u beyond the update", cbData);
            return false;
        }
        // Decoding from `coded` keeps a bad list from reading into the next order. Coded bytes
        // left over after the last rectangle are skipped without an error.
        if (!in_delta_rects(coded, list.nDeltaEntries, list.rects)) {
            RdpTrace::print(1, "Delta list: %u rectangles do not fit in %u bytes", list.nDeltaEntries, cbData);
            return false;
        }
        return true;
    }

private:
    RdpReader& cursor_;
    uint32_t flags_;
    // Consulted by Coord alone; the other readers take full-size values in either mode.
    bool delta_;
};

// By order type: field-flag bytes and decoder; types 20 to 22 and 24 to 26 are refused, the gaps have
// no decoder.
const CRdpPrimaryOrderDecoder::TypeEntry CRdpPrimaryOrderDecoder::kTypes[28] = {
    {1, &CRdpPrimaryOrderDecoder::ProcessDstBlt, false},             // 0
    {2, &CRdpPrimaryOrderDecoder::ProcessPatBlt, false},             // 1
    {1, &CRdpPrimaryOrderDecoder::ProcessScrBlt, false},             // 2
    {0, nullptr, false},                                             // 3
    {0, nullptr, false},                                             // 4
    {0, nullptr, false},                                             // 5
    {0, nullptr, false},                                             // 6
    {1, &CRdpPrimaryOrderDecoder::ProcessDrawNineGrid, false},       // 7
    {1, &CRdpPrimaryOrderDecoder::ProcessMultiDrawNineGrid, false},  // 8
    {2, &CRdpPrimaryOrderDecoder::ProcessLineTo, false},             // 9
    {1, &CRdpPrimaryOrderDecoder::ProcessOpaqueRect, false},         // 10
    {1, &CRdpPrimaryOrderDecoder::ProcessSaveBitmap, false},         // 11
    {0, nullptr, false},                                             // 12
    {2, &CRdpPrimaryOrderDecoder::ProcessMemBlt, false},             // 13
    {3, &CRdpPrimaryOrderDecoder::ProcessMem3Blt, false},            // 14
    {1, &CRdpPrimaryOrderDecoder::ProcessMultiDstBlt, false},        // 15
    {2, &CRdpPrimaryOrderDecoder::ProcessMultiPatBlt, false},        // 16
    {2, &CRdpPrimaryOrderDecoder::ProcessMultiScrBlt, false},        // 17
    {2, &CRdpPrimaryOrderDecoder::ProcessMultiOpaqueRect, false},    // 18
    {2, &CRdpPrimaryOrderDecoder::ProcessFastIndex, false},          // 19
    {0, nullptr, true},                                              // 20 PolygonSC
    {0, nullptr, true},                                              // 21 PolygonCB
    {0, nullptr, true},                                              // 22 Polyline
    {0, nullptr, false},                                             // 23
    {0, nullptr, true},                                              // 24 FastGlyph
    {0, nullptr, true},                                              // 25 EllipseSC
    {0, nullptr, true},                                              // 26 EllipseCB
    {3, &CRdpPrimaryOrderDecoder::ProcessGlyphIndex, false},         // 27
};

CRdpPrimaryOrderDecoder::CRdpPrimaryOrderDecoder(IRdpOrderHandler& handler) : handler_(handler) {
    ClearOrdersHistory();
}

void CRdpPrimaryOrderDecoder::ClearOrdersHistory() {
    // Clears the bounds and the fields of every type in one go, which requires History to remain
    // plain data without constructors or owning members.
    std::memset(&history_, 0, sizeof(history_));
    // Must follow the memset, which leaves type 0 (DstBlt). This is the type used by a first order
    // that comes without the TypeChange flag.
    history_.orderType = PrimaryOrderType::PatBlt;
    currentBounds_ = nullptr;
}

OrderResult::xcode_enum CRdpPrimaryOrderDecoder::ProcessPrimaryOrder(uint8_t controlFlags, RdpReader& cursor) {
    // Bounds apply to an order only if its own flag asks for them; without it the handler gets a
    // null pointer, even though the history still holds a rectangle.
    currentBounds_ = nullptr;
    failure_ = nullptr;
    if (controlFlags & OrderControlFlags::TypeChange) {
        if (!cursor.need(1)) {
            failure_ = "primary order: orderType missing";
            return OrderResult::Failed;
        }
        // Stored in the history because later orders without TypeChange repeat this type.
        history_.orderType = cursor.in_uint8();
    }
    const uint8_t type = history_.orderType;
    // Keeps the table index in range, since the type is a raw byte that can go up to 255.
    if (type >= sizeof(kTypes) / sizeof(kTypes[0])) {
        RdpTrace::print(1, "Primary order: unknown orderType %u", type);
        failure_ = "primary order: unknown orderType";
        return OrderResult::Failed;
    }
    const TypeEntry& entry = kTypes[type];
    // Refused types are Unsupported even when announced. Of the rest, a type with a decoder must
    // have its bit set in announced_ (bit 9 for LineTo), and a gap such as type 3 falls through to
    // Failed.
    if (entry.refused) {
        RdpTrace::print(1, "Primary order: orderType %u is not supported", type);
        failure_ = "primary order: orderType not supported";
        return OrderResult::Unsupported;
    }
    if (entry.decode && !((announced_ >> type) & 1u)) {
        RdpTrace::print(1, "Primary order: orderType %u was not announced", type);
        failure_ = "primary order: orderType not announced";
        return OrderResult::Unsupported;
    }
    if (!entry.decode) {
        RdpTrace::print(1, "Primary order: no decoder for orderType %u", type);
        failure_ = "primary order: orderType without a decoder";
        return OrderResult::Failed;
    }

    // The order on the wire is fixed: field flags, then bounds, then fields. Reading them in
    // another sequence would take one part's bytes for another's.
    const uint32_t flags = ProcessFieldFlags(entry.fieldFlagBytes, controlFlags, cursor);
    if (controlFlags & OrderControlFlags::Bounds)
        ProcessBounds(cursor, (controlFlags & OrderControlFlags::ZeroBoundsDeltas) != 0);
    FieldReader fields(cursor, flags, (controlFlags & OrderControlFlags::DeltaCoordinates) != 0);
    // The conditions run left to right: the decoder is not entered if flags or bounds were cut
    // short, and the cursor is tested again afterwards for a short read inside it. Fields stored
    // before the failure stay in the history, but the order is not drawn.
    if (!cursor.ok() || !(this->*entry.decode)(fields) || !fields.ok()) {
        RdpTrace::print(1, "Primary order: orderType %u truncated or malformed (fieldFlags 0x%06X)", type, flags);
        failure_ = "primary order: fields truncated or malformed";
        currentBounds_ = nullptr;
        return OrderResult::Failed;
    }
    // Reached only with every flagged field read, so the handler does not see a half-updated
    // record. Ok means decoded: whether the handler stopped drawing is asked by the caller through
    // isDrawingStopped.
    DrawOrder();
    return OrderResult::Ok;
}

uint32_t CRdpPrimaryOrderDecoder::ProcessFieldFlags(unsigned flagBytes, uint8_t controlFlags, RdpReader& cursor) {
    // The two zero bits count the top flag bytes that are zero and therefore not sent. One-byte
    // flags look at bit 0 only.
    unsigned zeroBytes = (controlFlags & OrderControlFlags::ZeroFieldByteBit0) ? 1 : 0;
    // With three flag bytes and only bit 1 set, two bytes are left out and one is read. With two
    // flag bytes and both bits set, the count of 3 exceeds them, so none is read and all fields
    // keep their values.
    if (flagBytes > 1 && (controlFlags & OrderControlFlags::ZeroFieldByteBit1)) zeroBytes += 2;
    const unsigned present = zeroBytes >= flagBytes ? 0 : flagBytes - zeroBytes;
    uint32_t flags = 0;
    // The lowest byte comes first, so the bytes left out are the ones with the highest flags. The
    // caller tests the cursor before using the result.
    for (unsigned i = 0; i < present; ++i) flags |= static_cast<uint32_t>(cursor.in_uint8()) << (8 * i);
    return flags;
}

void CRdpPrimaryOrderDecoder::ProcessBounds(RdpReader& cursor, bool zeroBoundsDeltas) {
    // With zeroBoundsDeltas there is no description byte at all, and the rectangle of the last
    // bounded order is used again unchanged.
    if (!zeroBoundsDeltas && cursor.need(1)) {
        const uint8_t description = cursor.in_uint8();
        // The low four bits of the description announce 16-bit values and the high four signed
        // byte deltas, both in the order left, top, right, bottom. For example, 0x12 followed by
        // FB 64 00 moves left by -5, sets top to 100 and keeps right and bottom.
        int32_t* edges[4] = {&history_.bounds.left, &history_.bounds.top, &history_.bounds.right,
                             &history_.bounds.bottom};
        for (unsigned i = 0; i < 4; ++i) {
            // A delta wins over an absolute value when both bits are set.
            if (description & (0x10 << i)) {
                if (cursor.need(1))
                    *edges[i] = static_cast<int32_t>(static_cast<uint32_t>(*edges[i]) +
                                                     static_cast<uint32_t>(static_cast<int32_t>(cursor.in_sint8())));
            } else if (description & (0x01 << i)) {
                // Signed, as the published encodings use it (a bound left of or above the screen).
                if (cursor.need(2)) *edges[i] = cursor.in_sint16_le();
            }
        }
    }
    // Points into the history instead of copying, so the rectangle is good only until the next
    // bounds are read.
    currentBounds_ = &history_.bounds;
}

// `out` must have room for `count` rectangles. On failure the ones decoded so far have already
// been written; a count of 0 reads nothing and succeeds.
bool CRdpPrimaryOrderDecoder::in_delta_rects(RdpReader& cursor, uint8_t count, tagTS_RECT* out) {
    RdpReader zeroBits;
    // Four bits per rectangle, two rectangles to a byte, rounded up: 3 rectangles take 2 bytes.
    // These bytes all come before the first delta.
    if (!cursor.in_sub(zeroBits, (static_cast<size_t>(count) + 1) / 2)) return false;
    // Running values: left and top accumulate deltas, width and height are replaced; an absent value
    // keeps the previous rectangle's. All of it wraps in 16 bits.
    int16_t running[4] = {0, 0, 0, 0};
    for (unsigned i = 0; i < count; ++i) {
        const uint8_t bits = zeroBits.p[i / 2];
        // Even entries use the high half of the byte, odd ones the low half. Within it, 0x8 stands
        // for left, 0x4 for top, 0x2 for width and 0x1 for height.
        const unsigned nibble = (i % 2 == 0) ? bits >> 4 : bits & 0x0F;
        for (unsigned field = 0; field < 4; ++field) {
            // The sense is the reverse of the field flags: a set bit means that the value is
            // absent. An absent left or top is a delta of zero, and an absent width or height
            // repeats the last one.
            if (nibble & (0x8 >> field)) continue;
            if (!cursor.need(1)) return false;
            const uint8_t b0 = cursor.in_uint8();
            uint16_t raw;
            if (b0 & 0x80) {
                if (!cursor.need(1)) return false;
                // 15 bits, bit 14 the sign
                raw = static_cast<uint16_t>(((b0 & 0x7F) << 8) | cursor.in_uint8());
                // Copies the sign into bit 15: 0x81 0x2C gives 0x012C (300), while 0xFF 0x38 gives
                // 0x7F38 and then 0xFF38 (-200). The range is -16384 to 16383.
                if (raw & 0x4000) raw |= 0x8000;
            } else {
                // 7 bits, bit 6 the sign
                raw = b0;
                // One byte covers -64 to 63: 0x7E has bit 6 set and becomes 0xFFFE, which is -2.
                if (raw & 0x40) raw |= 0xFF80;
            }
            running[field] = field < 2 ? static_cast<int16_t>(static_cast<uint16_t>(running[field]) + raw)
                                       : static_cast<int16_t>(raw);
        }
        out[i].left = running[0];
        out[i].top = running[1];
        // The wire gives sizes but the record holds edges: left 100 and width 50 give right 150,
        // one past the last column.
        out[i].right = static_cast<int16_t>(static_cast<uint16_t>(running[0]) + static_cast<uint16_t>(running[2]));
        out[i].bottom = static_cast<int16_t>(static_cast<uint16_t>(running[1]) + static_cast<uint16_t>(running[3]));
    }
    return true;
}

// Bits 0 to 3 each announce one byte, in the order of the array below, and bit 4 announces the
// whole BrushExtra block. Parts not announced keep the brush of the previous order of that type.
bool CRdpPrimaryOrderDecoder::in_brush(uint8_t brushFlags, RdpReader& cursor, tagTS_BRUSH& brush) {
    uint8_t* fields[4] = {&brush.BrushOrgX, &brush.BrushOrgY, &brush.BrushStyle, &brush.BrushHatch};
    for (unsigned i = 0; i < 4; ++i)
        if ((brushFlags & (1u << i)) && cursor.need(1)) *fields[i] = cursor.in_uint8();
    if ((brushFlags & 0x10) && cursor.need(sizeof(brush.BrushExtra)))
        cursor.in_copy(brush.BrushExtra, sizeof(brush.BrushExtra));
    return cursor.ok();
}

bool CRdpPrimaryOrderDecoder::ProcessDstBlt(FieldReader& f) {
    tagDSTBLT_ORDER_STATE& o = history_.dstBlt;
    f.Rect(0x01, o);
    f.Byte(0x10, o.bRop);
    return f.ok();
}

bool CRdpPrimaryOrderDecoder::ProcessMultiDstBlt(FieldReader& f) {
    tagMULTI_DSTBLT_ORDER_STATE& o = history_.multiDstBlt;
    f.Rect(0x01, o);
    f.Byte(0x10, o.bRop);
    // The list's flags follow directly on those of the single order, here 0x20 for the count and
    // 0x40 for the list. The other Multi orders are built the same way, with their own bits.
    return f.DeltaList(0x20, 0x40, o);
}

// PatBlt's fields, shared with MultiPatBlt.
static void ReadPatBltFields(CRdpPrimaryOrderDecoder::FieldReader& f, tagPATBLT_ORDER_STATE& o) {
    f.Rect(0x01, o);
    f.Byte(0x10, o.bRop);
    f.Color(0x20, o.BackColor);
    f.Color(0x40, o.ForeColor);
    f.Brush(7, o.brush);
}

bool CRdpPrimaryOrderDecoder::ProcessPatBlt(FieldReader& f) {
    ReadPatBltFields(f, history_.patBlt);
    return f.ok();
}

bool CRdpPrimaryOrderDecoder::ProcessMultiPatBlt(FieldReader& f) {
    // The multi record serves both as a PatBlt record and as a rectangle list, so the shared
    // reader can fill its first part. It is separate from history_.patBlt, and neither order type
    // changes the other's remembered fields.
    ReadPatBltFields(f, history_.multiPatBlt);
    return f.DeltaList(0x1000, 0x2000, history_.multiPatBlt);
}

static void ReadScrBltFields(CRdpPrimaryOrderDecoder::FieldReader& f, tagSCRBLT_ORDER_STATE& o) {
    f.Rect(0x01, o);
    f.Byte(0x10, o.bRop);
    // The source corner follows delta mode like the rectangle, so in that mode each changed
    // coordinate takes one byte.
    f.Coord(0x20, o.nXSrc);
    f.Coord(0x40, o.nYSrc);
}

bool CRdpPrimaryOrderDecoder::ProcessScrBlt(FieldReader& f) {
    ReadScrBltFields(f, history_.scrBlt);
    return f.ok();
}

bool CRdpPrimaryOrderDecoder::ProcessMultiScrBlt(FieldReader& f) {
    ReadScrBltFields(f, history_.multiScrBlt);
    return f.DeltaList(0x80, 0x100, history_.multiScrBlt);
}

// OpaqueRect's colour bytes have a flag each.
static void ReadOpaqueRectFields(CRdpPrimaryOrderDecoder::FieldReader& f, tagOPAQUERECT_ORDER_STATE& o) {
    f.Rect(0x01, o);
    // Flags 0x20 alone replace green and keep the red and blue of the previous order, which Color
    // with its single flag cannot do.
    f.Byte(0x10, o.color.red);
    f.Byte(0x20, o.color.green);
    f.Byte(0x40, o.color.blue);
}

bool CRdpPrimaryOrderDecoder::ProcessOpaqueRect(FieldReader& f) {
    ReadOpaqueRectFields(f, history_.opaqueRect);
    return f.ok();
}

bool CRdpPrimaryOrderDecoder::ProcessMultiOpaqueRect(FieldReader& f) {
    ReadOpaqueRectFields(f, history_.multiOpaqueRect);
    return f.DeltaList(0x80, 0x100, history_.multiOpaqueRect);
}

static void ReadNineGridFields(CRdpPrimaryOrderDecoder::FieldReader& f, tagDRAWNINEGRID_ORDER_STATE& o) {
    // The source is given by its four edges, not as a corner and a size, so Rect does not fit
    // here.
    f.Coord(0x01, o.srcLeft);
    f.Coord(0x02, o.srcTop);
    f.Coord(0x04, o.srcRight);
    f.Coord(0x08, o.srcBottom);
    f.U16(0x10, o.bitmapId);
}

bool CRdpPrimaryOrderDecoder::ProcessDrawNineGrid(FieldReader& f) {
    ReadNineGridFields(f, history_.drawNineGrid);
    return f.ok();
}

bool CRdpPrimaryOrderDecoder::ProcessMultiDrawNineGrid(FieldReader& f) {
    ReadNineGridFields(f, history_.multiDrawNineGrid);
    return f.DeltaList(0x20, 0x40, history_.multiDrawNineGrid);
}

bool CRdpPrimaryOrderDecoder::ProcessLineTo(FieldReader& f) {
    tagLINETO_ORDER_STATE& o = history_.lineTo;
    // Always two bytes when present; of this order's fields, only the four end-point coordinates
    // shrink to one byte in delta mode.
    f.U16(0x0001, o.BackMode);
    f.Coord(0x0002, o.nXStart);
    f.Coord(0x0004, o.nYStart);
    f.Coord(0x0008, o.nXEnd);
    f.Coord(0x0010, o.nYEnd);
    f.Color(0x0020, o.BackColor);
    f.Byte(0x0040, o.bRop2);
    f.Byte(0x0080, o.PenStyle);
    f.Byte(0x0100, o.PenWidth);
    f.Color(0x0200, o.PenColor);
    return f.ok();
}

bool CRdpPrimaryOrderDecoder::ProcessSaveBitmap(FieldReader& f) {
    tagSAVEBITMAP_ORDER_STATE& o = history_.saveBitmap;
    f.U32(0x01, o.SavedBitmapPosition);
    // This order too gives right and bottom edges, so the coordinates are read one by one. The
    // 32-bit position is sent whole, even in delta mode.
    f.Coord(0x02, o.nLeftRect);
    f.Coord(0x04, o.nTopRect);
    f.Coord(0x08, o.nRightRect);
    f.Coord(0x10, o.nBottomRect);
    f.Byte(0x20, o.Operation);
    return f.ok();
}

// MemBlt's fields, shared with Mem3Blt. The wire cacheId is the bitmap cache id in its low byte and
// the colour-table index in its high byte.
static void ReadMemBltFields(CRdpPrimaryOrderDecoder::FieldReader& f, tagMEMBLT_ORDER_STATE& o) {
    f.BytePair(0x01, o.cacheId, o.colorIndex);
    f.Rect(0x02, o);
    f.Byte(0x20, o.bRop);
    f.Coord(0x40, o.nXSrc);
    f.Coord(0x80, o.nYSrc);
}

bool CRdpPrimaryOrderDecoder::ProcessMemBlt(FieldReader& f) {
    tagMEMBLT_ORDER_STATE& o = history_.memBlt;
    ReadMemBltFields(f, o);
    // Left out of the shared reader because its flag differs: 0x100 here, but 0x8000 in Mem3Blt,
    // where 0x100 announces BackColor.
    f.U16(0x100, o.cacheIndex);
    return f.ok();
}

bool CRdpPrimaryOrderDecoder::ProcessMem3Blt(FieldReader& f) {
    tagMEM3BLT_ORDER_STATE& o = history_.mem3Blt;
    ReadMemBltFields(f, o);
    f.Color(0x0100, o.BackColor);
    f.Color(0x0200, o.ForeColor);
    // The brush takes flags 0x400 to 0x4000, which leaves 0x8000 for cacheIndex.
    f.Brush(10, o.brush);
    f.U16(0x8000, o.cacheIndex);
    // A flag beyond the published fields: its two bytes are stepped over.
    if (f.has(0x10000)) f.cursor().in_skip(2);
    return f.ok();
}

bool CRdpPrimaryOrderDecoder::ProcessFastIndex(FieldReader& f) {
    tagFASTINDEX_ORDER_STATE& o = history_.fastIndex;
    f.Byte(0x0001, o.cacheId);
    f.BytePair(0x0002, o.ulCharInc, o.flAccel);
    f.Color(0x0004, o.BackColor);
    f.Color(0x0008, o.ForeColor);
    // The array order is the flag order, from 0x0010 for BkLeft to 0x1000 for x and 0x2000 for y.
    // Moving an entry would store a coordinate in the wrong field.
    int16_t* coords[10] = {&o.BkLeft, &o.BkTop, &o.BkRight, &o.BkBottom, &o.OpLeft,
                           &o.OpTop,  &o.OpRight, &o.OpBottom, &o.x, &o.y};
    for (unsigned i = 0; i < 10; ++i) f.Coord(0x0010u << i, *coords[i]);
    f.Variable1(0x4000, o.cbData, o.data);
    return f.ok();
}

bool CRdpPrimaryOrderDecoder::ProcessGlyphIndex(FieldReader& f) {
    tagGLYPHINDEX_ORDER_STATE& o = history_.glyphIndex;
    f.Byte(0x000001, o.cacheId);
    f.Byte(0x000002, o.flAccel);
    f.Byte(0x000004, o.ulCharInc);
    f.Byte(0x000008, o.fOpRedundant);
    f.Color(0x000010, o.BackColor);
    f.Color(0x000020, o.ForeColor);
    int16_t* edges[8] = {&o.BkLeft, &o.BkTop, &o.BkRight, &o.BkBottom, &o.OpLeft, &o.OpTop, &o.OpRight, &o.OpBottom};
    // The edges take flags 0x40 to 0x2000 and the brush 0x4000 to 0x40000, so x begins at 0x80000.
    // S16 is used because these values stay two bytes long even with the delta flag set; Coord
    // would then read too few bytes.
    for (unsigned i = 0; i < 8; ++i) f.S16(0x000040u << i, *edges[i]);
    f.Brush(14, o.brush);
    f.S16(0x080000, o.x);
    f.S16(0x100000, o.y);
    f.Variable1(0x200000, o.cbData, o.data);
    return f.ok();
}

// Passes on the complete record, with both the newly read and the remembered fields. The bounds
// pointer leads into history_, so a handler must be done with it when it returns. A type added to
// kTypes needs a case here as well, or it is decoded and then dropped without an error.
void CRdpPrimaryOrderDecoder::DrawOrder() {
    const tagTS_BOUNDSRECT* b = currentBounds_;
    const History& h = history_;
    switch (h.orderType) {
        case PrimaryOrderType::DstBlt: handler_.DstBlt(b, h.dstBlt); break;
        case PrimaryOrderType::PatBlt: handler_.PatBlt(b, h.patBlt); break;
        case PrimaryOrderType::ScrBlt: handler_.ScrBlt(b, h.scrBlt); break;
        case PrimaryOrderType::DrawNineGrid: handler_.NineGrid(b, h.drawNineGrid); break;
        case PrimaryOrderType::MultiDrawNineGrid: handler_.MultiNineGrid(b, h.multiDrawNineGrid); break;
        case PrimaryOrderType::LineTo: handler_.LineTo(b, h.lineTo); break;
        case PrimaryOrderType::OpaqueRect: handler_.OpaqueRect(b, h.opaqueRect); break;
        case PrimaryOrderType::SaveBitmap: handler_.SaveBitmap(b, h.saveBitmap); break;
        case PrimaryOrderType::MemBlt: handler_.MemBlt(b, h.memBlt); break;
        case PrimaryOrderType::Mem3Blt: handler_.Mem3Blt(b, h.mem3Blt); break;
        case PrimaryOrderType::MultiDstBlt: handler_.MultiDstBlt(b, h.multiDstBlt); break;
        case PrimaryOrderType::MultiPatBlt: handler_.MultiPatBlt(b, h.multiPatBlt); break;
        case PrimaryOrderType::MultiScrBlt: handler_.MultiScrBlt(b, h.multiScrBlt); break;
        case PrimaryOrderType::MultiOpaqueRect: handler_.MultiOpaqueRect(b, h.multiOpaqueRect); break;
        case PrimaryOrderType::FastIndex: handler_.FastIndex(b, h.fastIndex); break;
        case PrimaryOrderType::GlyphIndex: handler_.GlyphIndex(b, h.glyphIndex); break;
        default: break;
    }
    currentBounds_ = nullptr;
}

}  // namespace RDP
