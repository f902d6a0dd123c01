/*
 * Parses secondary and alternate secondary drawing orders, which fill caches and manage surfaces,
 * and passes what it decoded to the order handler. Two entry points pick a parser by order type.
 * Bitmap revisions 1 and 2 differ in their headers and meet in one common tail, while revision 3
 * has its own bitmap layout. A nine-grid bitmap arrives in pieces: a first stream order opens the
 * shared stream state, next orders append to it, and the create order consumes and releases it, so
 * these must come in that sequence. Colour tables and glyphs are decoded into storage that the
 * decoder reuses from order to order.
 */
#include "Graphics/CRdpSecondaryOrderDecoder.h"

#include <cstring>
#include <new>

#include "Codecs/RdpImageLimits.h"
#include "PAL/RdpTrace.h"

namespace RDP {

namespace {

// Bits of the orders' flag fields.
const uint16_t kNoBitmapCompressionHeader = 0x0400;  // revision 1 extraFlags
// The kCbr2 bits are tested after extraFlags has been shifted right by 7, so 0x01 here is bit
// 0x0080 of the field on the wire and 0x08 is bit 0x0400.
const uint32_t kCbr2HeightSameAsWidth = 0x01;
const uint32_t kCbr2PersistentKeyPresent = 0x02;
const uint32_t kCbr2NoBitmapCompressionHeader = 0x08;
// Unlike the kCbr2 bits, this one is tested on the unshifted extraFlags.
const uint16_t kCbr3DoNotCache = 0x0800;
const uint16_t kGlyphUnicodePresent = 0x0010;  // revision 1; the same bit in revision 2
const uint16_t kGlyphOrderRev2 = 0x0020;
const uint8_t kExCompressedBitmapHeaderPresent = 0x01;
const uint8_t kStreamBitmapCompressed = 0x02;
const uint8_t kStreamBitmapV2 = 0x04;
const uint16_t kDrawNineGridBitmap = 1;
const uint16_t kOffscreenDeleteListPresent = 0x8000;

const size_t kCompressionHeaderSize = 8;       // TS_CD_HEADER
const size_t kExBitmapHeaderSize = 24;         // TS_COMPRESSED_BITMAP_HEADER_EX
// 1 byte of depth, three 16-bit fields, 4 bytes of flags, four 16-bit margins and a 4-byte colour:
// 1 + 6 + 4 + 8 + 4 = 23.
const size_t kCreateNinegridOrderSize = 23;

// TWO_BYTE_UNSIGNED_ENCODING: 7 bits, or 15 when the top bit is set.
bool ReadTwoByteUnsigned(RdpReader& c, uint16_t& value) {
    if (!c.need(1)) return false;
    const uint8_t b0 = c.in_uint8();
    if (!(b0 & 0x80)) {
        value = b0;
        return true;
    }
    if (!c.need(1)) return false;
    // The first byte supplies the high bits: 0x81 0x2C gives (0x01 << 8) | 0x2C = 300. The largest
    // value is 0x7FFF.
    value = static_cast<uint16_t>(((b0 & 0x7F) << 8) | c.in_uint8());
    return true;
}

// TWO_BYTE_SIGNED_ENCODING: a sign bit (0x40) and 6 bits, or 14 when the top bit is set.
bool ReadTwoByteSigned(RdpReader& c, int16_t& value) {
    if (!c.need(1)) return false;
    const uint8_t b0 = c.in_uint8();
    int magnitude = b0 & 0x3F;
    if (b0 & 0x80) {
        if (!c.need(1)) return false;
        magnitude = (magnitude << 8) | c.in_uint8();
    }
    // The sign is a separate bit, not two's complement: 0x45 is -5, and 0xC1 0x02 is -((1 << 8) |
    // 2) = -258. Magnitudes end at 0x3FFF, so the cast cannot overflow.
    value = static_cast<int16_t>((b0 & 0x40) ? -magnitude : magnitude);
    return true;
}

// FOUR_BYTE_UNSIGNED_ENCODING: the top two bits count the bytes that follow (0 to 3), most
// significant first after the low 6 bits of the first.
bool ReadFourByteUnsigned(RdpReader& c, uint32_t& value) {
    if (!c.need(1)) return false;
    const uint8_t b0 = c.in_uint8();
    const unsigned more = b0 >> 6;
    // One check covers all the following bytes, so the loop below needs none. For 0x81 0x02 0x03,
    // more is 2 and the value grows from 1 to 0x102 to 0x10203. At most 30 bits are used, so the
    // shifts lose nothing.
    if (!c.need(more)) return false;
    value = b0 & 0x3F;
    for (unsigned i = 0; i < more; ++i) value = (value << 8) | c.in_uint8();
    return true;
}

// Images from the network are decoded into surfaces of 4-byte pixels; their size is capped there.
bool ImageWithinLimits(const CRdpImage& image) { return ImageFits(image.width, image.height, 4, kMaxImageBytes); }

}  // namespace

CRdpSecondaryOrderDecoder::CRdpSecondaryOrderDecoder(IRdpOrderHandler& handler) : handler_(handler) {
    // Gives the offscreen and nine-grid limits a value before the owner sets the ones for its
    // session.
    setLimits(OrderSupport::All());
}

OrderResult::xcode_enum CRdpSecondaryOrderDecoder::ProcessSecondaryOrder(uint8_t orderType, uint16_t extraFlags,
                                                                         RdpReader& body) {
    // For revisions 1 and 2 the order type, not a flag, says whether the bitmap is compressed, so
    // two types share one parser and differ in the bool passed to it.
    switch (orderType) {
        case SecondaryOrderType::CacheBitmap: return ProcessCacheBitmap(extraFlags, false, body);
        case SecondaryOrderType::CacheColorTable: return ProcessCacheColorTable(body);
        case SecondaryOrderType::CacheBitmapCompressed: return ProcessCacheBitmap(extraFlags, true, body);
        case SecondaryOrderType::CacheGlyph: return ProcessCacheGlyph(extraFlags, body);
        case SecondaryOrderType::CacheBitmapRev2: return ProcessCacheBitmapRev2(extraFlags, false, body);
        case SecondaryOrderType::CacheBitmapCompressedRev2: return ProcessCacheBitmapRev2(extraFlags, true, body);
        case SecondaryOrderType::CacheBrush: return ProcessCacheBrush(body);
        case SecondaryOrderType::CacheBitmapRev3: return ProcessCacheBitmapRev3(extraFlags, body);
        default:
            RdpTrace::print(1, "Secondary order: no decoder for orderType %u", orderType);
            return OrderResult::Failed;
    }
}

OrderResult::xcode_enum CRdpSecondaryOrderDecoder::ProcessAltSecOrder(uint8_t orderType, RdpReader& cursor) {
    switch (orderType) {
        case AltSecOrderType::SwitchSurface: return ProcessSwitchSurface(cursor);
        case AltSecOrderType::CreateOffscrBitmap: return ProcessCreateOffscrBitmap(cursor);
        case AltSecOrderType::StreamBitmapFirst: return ProcessStreamBitmapFirst(cursor);
        case AltSecOrderType::StreamBitmapNext: return ProcessStreamBitmapNext(cursor);
        case AltSecOrderType::CreateNinegridBitmap: return ProcessCreateNinegridBitmap(cursor);
        case AltSecOrderType::GdipCacheFirst: return ProcessGdipCacheFirst(cursor);
        case AltSecOrderType::FrameMarker: return ProcessFrameMarker(cursor);
        // These types are known but not parsed. Nothing is read for them, so the cursor still
        // stands at the start of the order's body when Unsupported is returned; an unknown type
        // gives Failed instead.
        case AltSecOrderType::GdipFirst:
        case AltSecOrderType::GdipNext:
        case AltSecOrderType::GdipEnd:
        case AltSecOrderType::GdipCacheNext:
        case AltSecOrderType::GdipCacheEnd:
        case AltSecOrderType::Window:
        case AltSecOrderType::Compdesk:
            RdpTrace::print(1, "Alternate secondary order: orderType %u is not supported", orderType);
            return OrderResult::Unsupported;
        default:
            RdpTrace::print(1, "Alternate secondary order: unknown orderType %u", orderType);
            return OrderResult::Failed;
    }
}

// ---- bitmaps ----

OrderResult::xcode_enum CRdpSecondaryOrderDecoder::CacheClassicBitmap(CRdpImage& image, bool compressed,
                                                                      bool hasHeader, uint32_t bitmapLength,
                                                                      RdpReader& body, uint16_t cacheId,
                                                                      uint16_t cacheIndex, uint32_t flags,
                                                                      uint64_t key) {
    // The callers have already set width, height and bpp, and body stands at the compression
    // header or, without one, at the bitmap data. The cache position, flags and key are only
    // passed through to the handler.
    image.flags = compressed ? CRdpImage::kCompressed : 0;
    image.codecId = CRdpImage::kCodecClassic;
    image.dataLength = bitmapLength;
    // The compression header counts in bitmapLength; a length shorter than the header is malformed.
    if (compressed && hasHeader) {
        // The length is compared before the subtraction below, which would otherwise wrap for a
        // length under 8. With a header, a bitmapLength of 100 leaves 92 bytes of data.
        if (bitmapLength < kCompressionHeaderSize || !body.in_skip(kCompressionHeaderSize)) {
            RdpTrace::print(1, "Cache bitmap: bitmapLength %u too short for its compression header", bitmapLength);
            return OrderResult::Failed;
        }
        image.dataLength = bitmapLength - static_cast<uint32_t>(kCompressionHeaderSize);
    }
    if (!body.in_sub(image.data, image.dataLength)) {
        RdpTrace::print(1, "Cache bitmap: bitmapLength %u beyond the order", bitmapLength);
        return OrderResult::Failed;
    }
    // The encoded length says little about the decoded size: a few compressed bytes can claim a
    // huge width and height. The dimensions are therefore checked on their own before the handler
    // sees the image.
    if (!ImageWithinLimits(image)) {
        RdpTrace::print(1, "Cache bitmap: %ux%u is too large", image.width, image.height);
        return OrderResult::Failed;
    }
    return handler_.CacheImage(image, cacheId, cacheIndex, flags, key);
}

// Revision 1 has a fixed header of 9 bytes with one-byte dimensions, so a bitmap is at most
// 255x255. It carries no persistent key, hence the zero flags and key at the end.
OrderResult::xcode_enum CRdpSecondaryOrderDecoder::ProcessCacheBitmap(uint16_t extraFlags, bool compressed,
                                                                      RdpReader& body) {
    if (!body.need(9)) return OrderResult::Failed;
    const uint8_t cacheId = body.in_uint8();
    body.in_skip(1);  // pad1Octet
    CRdpImage image;
    image.width = body.in_uint8();
    image.height = body.in_uint8();
    image.bpp = body.in_uint8();
    const uint16_t bitmapLength = body.in_uint16_le();
    const uint16_t cacheIndex = body.in_uint16_le();
    // The flag announces the absence of the header, so it is inverted to give hasHeader.
    return CacheClassicBitmap(image, compressed, !(extraFlags & kNoBitmapCompressionHeader), bitmapLength, body,
                              cacheId, cacheIndex, 0, 0);
}

OrderResult::xcode_enum CRdpSecondaryOrderDecoder::ProcessCacheBitmapRev2(uint16_t extraFlags, bool compressed,
                                                                          RdpReader& body) {
    // Revision 2 packs three values into extraFlags: the cache id in bits 0 to 2, a depth code in
    // bits 3 to 6 and the flags from bit 7 up. For example 0x0121 means cache 1, code 4 (15 or 16
    // bits per pixel) and flags 0x02, a persistent key.
    const uint16_t cacheId = extraFlags & 0x7;
    if (cacheId >= 4) {
        RdpTrace::print(1, "Cache bitmap rev2: cacheId %u", cacheId);
        return OrderResult::Failed;
    }
    CRdpImage image;
    switch ((extraFlags >> 3) & 0xF) {
        case 3: image.bpp = 8; break;
        // Code 4 stands for both 15 and 16 bits per pixel; colorDepth_ decides which of the two is
        // meant.
        case 4: image.bpp = colorDepth_ == 15 ? 15 : 16; break;
        case 5: image.bpp = 24; break;
        case 6: image.bpp = 32; break;
        // An unlisted code does not fail at this point: the image goes on with a bpp of 0.
        default: image.bpp = 0; break;
    }
    const uint32_t flags = extraFlags >> 7;
    uint64_t key = 0;
    if (flags & kCbr2PersistentKeyPresent) {
        if (!body.need(8)) return OrderResult::Failed;
        // The key comes as two 32-bit halves, low half first. Each is widened to 64 bits before it
        // is combined, since shifting a 32-bit value by 32 is undefined.
        const uint64_t key1 = body.in_uint32_le();
        key = key1 | (static_cast<uint64_t>(body.in_uint32_le()) << 32);
    }
    uint16_t cacheIndex = 0;
    uint32_t bitmapLength = 0;
    if (!ReadTwoByteUnsigned(body, image.width)) return OrderResult::Failed;
    // A square bitmap leaves its height out of the order. Reading one anyway would take the first
    // byte of the length for it and shift every later field.
    if (flags & kCbr2HeightSameAsWidth)
        image.height = image.width;
    else if (!ReadTwoByteUnsigned(body, image.height))
        return OrderResult::Failed;
    if (!ReadFourByteUnsigned(body, bitmapLength) || !ReadTwoByteUnsigned(body, cacheIndex)) return OrderResult::Failed;
    return CacheClassicBitmap(image, compressed, !(flags & kCbr2NoBitmapCompressionHeader), bitmapLength, body,
                              cacheId, cacheIndex, flags, key);
}

OrderResult::xcode_enum CRdpSecondaryOrderDecoder::ProcessCacheBitmapRev3(uint16_t extraFlags, RdpReader& body) {
    const uint16_t cacheId = extraFlags & 0x7;
    // Revision 3 accepts cache ids 0 to 2, one fewer than revision 2.
    if (cacheId >= 3) {
        RdpTrace::print(1, "Cache bitmap rev3: cacheId %u", cacheId);
        return OrderResult::Failed;
    }
    if (!body.need(10)) return OrderResult::Failed;
    const uint16_t cacheIndex = body.in_uint16_le();
    const uint64_t key1 = body.in_uint32_le();
    const uint64_t key = key1 | (static_cast<uint64_t>(body.in_uint32_le()) << 32);
    CRdpImage image;
    if (!ParseBitmapEx(body, image)) {
        RdpTrace::print(1, "Cache bitmap rev3: bitmap data beyond the order");
        return OrderResult::Failed;
    }
    // ParseBitmapEx does not set image.flags, so NSCodec data, which is encoded by nature, is
    // marked compressed here.
    if (image.codecId == CRdpImage::kCodecNSCodec) image.flags = CRdpImage::kCompressed;
    if (!ImageWithinLimits(image)) {
        RdpTrace::print(1, "Cache bitmap rev3: %ux%u is too large", image.width, image.height);
        return OrderResult::Failed;
    }
    // The handler gets the flags in the shifted form that revision 2 uses. 0x02 is
    // kCbr2PersistentKeyPresent, as revision 3 always carries a key, and 0x10 is kCbr3DoNotCache
    // shifted right by 7.
    return handler_.CacheImage(image, cacheId, cacheIndex, (extraFlags & kCbr3DoNotCache) ? 0x12 : 0x02, key);
}

// Reads a fixed part of 12 bytes, steps over the optional extended header and then takes
// dataLength bytes as the bitmap. On false the image may be partly filled. The dimensions are not
// checked here; that is left to the caller.
bool CRdpSecondaryOrderDecoder::ParseBitmapEx(RdpReader& cursor, CRdpImage& image) {
    if (!cursor.need(12)) return false;
    image.bpp = cursor.in_uint8();
    const uint8_t flags = cursor.in_uint8();
    cursor.in_skip(1);  // reserved
    image.codecId = cursor.in_uint8();
    image.width = cursor.in_uint16_le();
    image.height = cursor.in_uint16_le();
    image.dataLength = cursor.in_uint32_le();
    // The extended header stands between the length and the data it counts.
    if ((flags & kExCompressedBitmapHeaderPresent) && !cursor.in_skip(kExBitmapHeaderSize)) return false;
    return cursor.in_sub(image.data, image.dataLength);
}

// ---- colour tables, glyphs, brushes ----

OrderResult::xcode_enum CRdpSecondaryOrderDecoder::ProcessCacheColorTable(RdpReader& body) {
    if (!body.need(3)) return OrderResult::Failed;
    tagCACHE_COLOR_TABLE_ORDER order;
    order.cacheIndex = body.in_uint8();
    order.numberColors = body.in_uint16_le();
    // Both tests must pass before the first entry is stored: one keeps the reads within the order
    // at 4 bytes per colour, the other keeps the writes within the table allocated below. Sixteen
    // colours need 64 bytes.
    if (!body.need(static_cast<size_t>(order.numberColors) * 4) || order.numberColors > kMaxColorTableEntries) {
        RdpTrace::print(1, "Cache color table: %u colours beyond the order", order.numberColors);
        return OrderResult::Failed;
    }
    // The table is allocated on first use at its full size and kept, so later orders need no
    // allocation whatever their colour count.
    if (!colorTable_) colorTable_.reset(new (std::nothrow) CRdpColorQuad[kMaxColorTableEntries]);
    if (!colorTable_) return OrderResult::Failed;
    for (unsigned i = 0; i < order.numberColors; ++i) {
        CRdpColorQuad& q = colorTable_[i];
        q.blue = body.in_uint8();
        q.green = body.in_uint8();
        q.red = body.in_uint8();
        q.pad = body.in_uint8();
    }
    // Points at the decoder's own table, which the next colour table order overwrites. Only the
    // first numberColors entries belong to this order; those after them may be left over from an
    // earlier one or never set.
    order.colorTable = colorTable_.get();
    return handler_.CacheColorTable(order);
}

OrderResult::xcode_enum CRdpSecondaryOrderDecoder::ProcessCacheGlyph(uint16_t extraFlags, RdpReader& body) {
    // The order record is allocated once and reused. Whatever an order does not write still holds
    // values from an earlier one, so glyphData beyond cGlyphs has no meaning.
    if (!glyphs_) glyphs_.reset(new (std::nothrow) tagCACHE_GLYPH_ORDER());
    if (!glyphs_) return OrderResult::Failed;
    tagCACHE_GLYPH_ORDER& order = *glyphs_;
    const bool rev2 = (extraFlags & kGlyphOrderRev2) != 0;
    order.revision = rev2 ? 2 : 1;
    if (rev2) {
        // Revision 2 has no header bytes of its own: the id and the count sit in extraFlags.
        // 0x0523 has the revision bit 0x0020 set and gives cache 3 with 5 glyphs.
        order.cacheId = extraFlags & 0x0F;
        order.cGlyphs = static_cast<uint8_t>(extraFlags >> 8);
    } else {
        if (!body.need(2)) return OrderResult::Failed;
        order.cacheId = body.in_uint8();
        order.cGlyphs = body.in_uint8();
    }
    for (unsigned i = 0; i < order.cGlyphs; ++i) {
        // cGlyphs is a single byte, so one order fills at most 255 entries.
        tagCACHE_GLYPH_DATA& g = order.glyphData[i];
        if (rev2) {
            // The revision 2 metrics vary in length, so each field is checked as it is read;
            // revision 1 below can check its fixed 10 bytes at once.
            if (!body.need(1)) return OrderResult::Failed;
            g.cacheIndex = body.in_uint8();
            if (!ReadTwoByteSigned(body, g.x) || !ReadTwoByteSigned(body, g.y) || !ReadTwoByteUnsigned(body, g.cx) ||
                !ReadTwoByteUnsigned(body, g.cy))
                return OrderResult::Failed;
        } else {
            if (!body.need(10)) return OrderResult::Failed;
            g.cacheIndex = body.in_uint16_le();
            g.x = body.in_sint16_le();
            g.y = body.in_sint16_le();
            g.cx = body.in_uint16_le();
            g.cy = body.in_uint16_le();
        }
        // Rows of whole bytes, the mask padded to a multiple of four bytes.
        const uint64_t maskBytes = ((static_cast<uint64_t>(g.cx) + 7) / 8 * g.cy + 3) & ~uint64_t{3};
        // A 9x5 glyph takes (9 + 7) / 8 = 2 bytes a row, 10 for five rows, padded to 12. A zero
        // width or height gives 0 bytes. The masks follow their metrics directly, so a wrong size
        // here would misplace all later glyphs.
        if (maskBytes > body.remaining() || !body.in_sub(g.aj, static_cast<size_t>(maskBytes))) {
            RdpTrace::print(1, "Cache glyph: glyph %u of %ux%u beyond the order", i, g.cx, g.cy);
            return OrderResult::Failed;
        }
    }
    // Cleared because the record is reused: without this, an order that has no characters would
    // hand over those of an earlier one.
    order.unicodeCharacters = RdpBuffer();
    // The characters come once after all the glyphs, two bytes for each glyph.
    if ((extraFlags & kGlyphUnicodePresent) && !body.in_sub(order.unicodeCharacters, 2u * order.cGlyphs))
        return OrderResult::Failed;
    return handler_.CacheGlyph(order);
}

OrderResult::xcode_enum CRdpSecondaryOrderDecoder::ProcessCacheBrush(RdpReader& body) {
    if (!body.need(6)) return OrderResult::Failed;
    tagCACHE_BRUSH_ORDER order;
    order.cacheEntry = body.in_uint8();
    order.iBitmapFormat = body.in_uint8();
    order.cx = body.in_uint8();
    order.cy = body.in_uint8();
    order.style = body.in_uint8();
    order.iBytes = body.in_uint8();
    // iBytes alone sizes the data. The dimensions and the format go to the handler as received,
    // without being compared with it.
    if (!body.in_sub(order.brushData, order.iBytes)) return OrderResult::Failed;
    return handler_.CacheBrush(order);
}

// ---- alternate secondary orders ----

OrderResult::xcode_enum CRdpSecondaryOrderDecoder::ProcessSwitchSurface(RdpReader& cursor) {
    if (!cursor.need(2)) return OrderResult::Failed;
    // This handler call gives no result back, so an order that was read whole counts as Ok.
    handler_.SwitchSurface(cursor.in_uint16_le());
    return OrderResult::Ok;
}

OrderResult::xcode_enum CRdpSecondaryOrderDecoder::ProcessCreateOffscrBitmap(RdpReader& cursor) {
    if (!cursor.need(6)) return OrderResult::Failed;
    tagCREATE_OFFSCR_BITMAP_ORDER order;
    const uint16_t flags = cursor.in_uint16_le();
    // The top bit of the field announces the delete list and the other 15 bits are the id: 0x8005
    // is bitmap 5 with a list following.
    order.offscreenBitmapId = flags & 0x7FFF;
    order.cx = cursor.in_uint16_le();
    order.cy = cursor.in_uint16_le();
    order.cIndices = 0;
    order.indices = RdpBuffer();
    if (flags & kOffscreenDeleteListPresent) {
        if (!cursor.need(2)) return OrderResult::Failed;
        order.cIndices = cursor.in_uint16_le();
        // The list is taken before the limits are tested, so the cursor already stands after the
        // order when the bitmap is refused.
        if (!cursor.in_sub(order.indices, 2u * order.cIndices)) return OrderResult::Failed;
    }
    // The server keeps the offscreen cache within the entries and bytes the client announced, at
    // the session's depth; a bitmap that alone breaks them is no bitmap of that cache.
    const uint64_t bytes = uint64_t{order.cx} * order.cy * ((colorDepth_ + 7) / 8);
    // Ids run from 0 to offscreenEntries_ - 1. The depth is rounded up to whole bytes, so 15 bits
    // count as 2 bytes and a 100x50 bitmap takes 10000. The product is taken in 64 bits and cannot
    // wrap.
    if (order.offscreenBitmapId >= offscreenEntries_ || bytes > offscreenBytes_) {
        RdpTrace::print(1, "Create offscreen bitmap: id %u of %ux%u beyond the announced cache (%u entries, %u bytes)",
                        order.offscreenBitmapId, order.cx, order.cy, offscreenEntries_, offscreenBytes_);
        return OrderResult::Failed;
    }
    handler_.CreateOffscreenBitmap(order);
    return OrderResult::Ok;
}

void CRdpSecondaryOrderDecoder::setLimits(const OrderSupport& limits) {
    // New limits apply to the orders decoded from now on; a stream that is already open was
    // measured against the old ones and is not checked again.
    offscreenBytes_ = limits.offscreenBytes;
    offscreenEntries_ = limits.offscreenEntries;
    nineGridBytes_ = limits.nineGridBytes;
}

void CRdpSecondaryOrderDecoder::ReleaseStream() {
    // Can be called with no stream open. The dimensions and dataLength in streamImage_ keep their
    // old values, so they mean something only while streaming_ is true.
    streaming_ = false;
    stream_.reset();
    streamCapacity_ = 0;
    streamWritten_ = 0;
    streamImage_.data = RdpBuffer();
}

bool CRdpSecondaryOrderDecoder::AppendToStream(const uint8_t* block, uint32_t size) {
    // An empty block changes nothing, and returning early keeps memcpy from being called on a
    // buffer that may not exist yet.
    if (size == 0) return true;
    // The caller keeps streamWritten_ + size within streamImage_.dataLength.
    const uint32_t needed = streamWritten_ + size;
    if (needed > streamCapacity_) {
        // Doubling keeps the copies linear in what arrives; the claim only caps the growth.
        const uint64_t doubled = uint64_t{streamCapacity_} * 2;
        // With a capacity of 1000, 900 bytes written and a block of 300, needed is 1200 and
        // doubling gives 2000; a dataLength of 1500 then cuts that to 1500. The cut never goes
        // below needed, because needed is within dataLength.
        uint32_t capacity = doubled < needed ? needed : static_cast<uint32_t>(doubled);
        if (capacity > streamImage_.dataLength) capacity = streamImage_.dataLength;
        // The new buffer is obtained before the old one is given up, so a failed allocation leaves
        // the stream as it was.
        std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[capacity]);
        if (!grown) return false;
        // The received bytes must be copied before the assignment below, which frees the old
        // buffer.
        if (streamWritten_) std::memcpy(grown.get(), stream_.get(), streamWritten_);
        stream_ = std::move(grown);
        streamCapacity_ = capacity;
    }
    std::memcpy(stream_.get() + streamWritten_, block, size);
    streamWritten_ = needed;
    return true;
}

OrderResult::xcode_enum CRdpSecondaryOrderDecoder::ProcessStreamBitmapFirst(RdpReader& cursor) {
    if (!cursor.need(8)) return OrderResult::Failed;
    const uint8_t bitmapFlags = cursor.in_uint8();
    const uint8_t bpp = cursor.in_uint8();
    const uint16_t bitmapType = cursor.in_uint16_le();
    const uint16_t width = cursor.in_uint16_le();
    const uint16_t height = cursor.in_uint16_le();
    // The V2 flag widens this field from 16 to 32 bits and so moves the block size and the data
    // behind it.
    const uint32_t bitmapSize = (bitmapFlags & kStreamBitmapV2) ? cursor.in_uint32_le() : cursor.in_uint16_le();
    const uint16_t blockSize = cursor.in_uint16_le();
    RdpReader block;
    if (!cursor.in_sub(block, blockSize)) {
        ReleaseStream();
        return OrderResult::Failed;
    }
    // A first block always ends the stream before it, even an unfinished one and even when this
    // order is refused further down. Blocks of two bitmaps therefore never mix.
    ReleaseStream();
    if (bitmapType != kDrawNineGridBitmap) {
        RdpTrace::print(1, "Stream bitmap first: BitmapType %u", bitmapType);
        return OrderResult::Failed;
    }
    // A nine-grid bitmap decodes to 4-byte pixels into the nine-grid cache, so it must fit that
    // cache; its encoded form may run somewhat larger (run-length overhead), never twice.
    const uint64_t decoded = static_cast<uint64_t>(width) * height * 4;
    // For a 32x32 bitmap the decoded size is 4096 bytes, so BitmapSize may reach 2 * 4096 + 64 =
    // 8256. The constant leaves room for tiny bitmaps, and the last test bounds the encoded size
    // by itself.
    if (!ImageFits(width, height, 4, kMaxImageBytes) || decoded > nineGridBytes_ || bitmapSize > 2 * decoded + 64 ||
        bitmapSize > kMaxImageBytes) {
        RdpTrace::print(1, "Stream bitmap first: BitmapSize %u for %ux%u", bitmapSize, width, height);
        return OrderResult::Failed;
    }
    // Starts from a fresh image so that no field of the previous stream carries over.
    streamImage_ = CRdpImage();
    streamImage_.width = width;
    streamImage_.height = height;
    streamImage_.bpp = bpp;
    streamImage_.flags = (bitmapFlags & kStreamBitmapCompressed) ? CRdpImage::kCompressed : 0;
    streamImage_.dataLength = bitmapSize;
    if (bitmapSize == 0) return OrderResult::Ok;  // nothing to assemble: no stream
    streaming_ = true;
    // A first block larger than the bitmap is dropped; the stream then cannot complete.
    if (blockSize <= bitmapSize && !AppendToStream(block.p, blockSize)) {
        ReleaseStream();  // as if never announced: the nine-grid order will fail
    }
    // Also Ok when the allocation failed: the order was read whole, and the loss shows when a
    // later order finds streaming_ false.
    return OrderResult::Ok;
}

OrderResult::xcode_enum CRdpSecondaryOrderDecoder::ProcessStreamBitmapNext(RdpReader& cursor) {
    if (!cursor.need(5)) {
        ReleaseStream();
        return OrderResult::Failed;
    }
    cursor.in_skip(1);  // BitmapFlags
    const uint16_t bitmapType = cursor.in_uint16_le();
    const uint16_t blockSize = cursor.in_uint16_le();
    RdpReader block;
    // With 900 of 1000 bytes received, a block may bring at most 100. The subtraction cannot wrap,
    // since streamWritten_ stays within dataLength while a stream is open. Any mismatch ends the
    // stream, so a bitmap with a gap is never completed by later blocks.
    if (!cursor.in_sub(block, blockSize) || bitmapType != kDrawNineGridBitmap || !streaming_ ||
        blockSize > streamImage_.dataLength - streamWritten_) {
        RdpTrace::print(1, "Stream bitmap next: block of %u bytes (type %u) does not continue a stream", blockSize,
                        bitmapType);
        ReleaseStream();
        return OrderResult::Failed;
    }
    if (!AppendToStream(block.p, blockSize)) {
        RdpTrace::print(1, "Stream bitmap next: no memory for %u bytes", streamWritten_ + blockSize);
        ReleaseStream();
        return OrderResult::Failed;
    }
    return OrderResult::Ok;
}

OrderResult::xcode_enum CRdpSecondaryOrderDecoder::ProcessCreateNinegridBitmap(RdpReader& cursor) {
    if (!cursor.need(kCreateNinegridOrderSize)) return OrderResult::Failed;
    const uint8_t bpp = cursor.in_uint8();
    CCreateNineGridOrder order;
    order.bitmapId = cursor.in_uint16_le();
    order.cx = cursor.in_uint16_le();
    order.cy = cursor.in_uint16_le();
    order.flFlags = cursor.in_uint32_le();
    order.ulLeftWidth = cursor.in_uint16_le();
    order.ulRightWidth = cursor.in_uint16_le();
    order.ulTopHeight = cursor.in_uint16_le();
    order.ulBottomHeight = cursor.in_uint16_le();
    order.crTransparent = cursor.in_uint32_le();
    // The depth tested is the one in this order; the depth announced by the first stream order
    // stays in streamImage_.bpp.
    if (bpp != 32 || !streaming_) {
        RdpTrace::print(1, "Create nine-grid bitmap: BitmapBpp %u, %s", bpp, streaming_ ? "stream" : "no stream");
        return OrderResult::Failed;
    }
    // Only a complete stream is a bitmap: the bytes never received are not data.
    if (streamWritten_ != streamImage_.dataLength) {
        RdpTrace::print(1, "Create nine-grid bitmap: stream has %u of %u bytes", streamWritten_,
                        streamImage_.dataLength);
        ReleaseStream();
        return OrderResult::Failed;
    }
    streamImage_.data = RdpBuffer(stream_.get(), streamWritten_);
    // The handler has to run before ReleaseStream, which frees the assembled bytes. The result is
    // kept aside so that the stream is released whether or not caching succeeded; one stream
    // serves one nine-grid bitmap.
    const OrderResult::xcode_enum result = handler_.CacheNineGrid(streamImage_, order);
    ReleaseStream();
    return result;
}

OrderResult::xcode_enum CRdpSecondaryOrderDecoder::ProcessGdipCacheFirst(RdpReader& cursor) {
    // Nothing here draws GDI+ records; the order is stepped over by its own length.
    if (!cursor.need(11)) return OrderResult::Failed;
    cursor.in_skip(5);  // Flags, CacheType, CacheIndex
    const uint16_t cbSize = cursor.in_uint16_le();
    cursor.in_skip(4);  // cbTotalSize
    // The header is 5 + 2 + 4 = 11 bytes and cbSize counts the data after it. Stepping over
    // exactly that much leaves the cursor at the next order, so Ok is returned although nothing
    // reaches the handler.
    return cursor.in_skip(cbSize) ? OrderResult::Ok : OrderResult::Failed;
}

OrderResult::xcode_enum CRdpSecondaryOrderDecoder::ProcessFrameMarker(RdpReader& cursor) {
    if (!cursor.need(4)) return OrderResult::Failed;
    // The marker's 32-bit value is passed on uninterpreted, and values are not checked for order
    // or pairing here.
    handler_.FrameMarker(cursor.in_uint32_le());
    return OrderResult::Ok;
}

}  // namespace RDP
