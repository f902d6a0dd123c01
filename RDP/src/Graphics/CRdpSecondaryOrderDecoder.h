#pragma once
// CRdpSecondaryOrderDecoder: reads the secondary orders (cache bitmap revisions 1 to 3, colour table,
// glyph, brush) and the alternate secondary orders (surfaces, streamed and nine-grid bitmaps, GDI+
// records, frame markers), and hands what they carry to the order handler.
//
// Every length an order announces is checked against the bytes that are there before it sizes
// anything: a bitmap, glyph mask, colour table or block that does not fit its order fails the order.
// The decoder keeps one piece of state, the streamed bitmap that Stream Bitmap First/Next orders
// assemble for a nine-grid bitmap. Its buffer grows with the blocks that arrive, never ahead of them
// to the size the first block claims; that claim is capped by the bitmap's dimensions, and those by
// the nine-grid cache the client announced.
//
// Threads: the graphics thread only (or whoever owns the decoder); no locks.
#include <cstdint>
#include <memory>

#include "Graphics/CRdpImage.h"
#include "Graphics/IRdpOrderHandler.h"
#include "Graphics/OrderResult.h"
#include "Graphics/OrderSupport.h"
#include "Graphics/SecondaryOrderRecords.h"
#include "Utils/RdpBuffer.h"

namespace RDP {

class CRdpSecondaryOrderDecoder {
public:
    // The handler is borrowed and must outlive the decoder.
    explicit CRdpSecondaryOrderDecoder(IRdpOrderHandler& handler);

    // The session's colour depth: a revision-2 bitmap of bitsPerPixelId 4 is 15 bits deep when it is
    // 15, else 16. 16 until set.
    void setColorDepth(unsigned bitsPerPixel) { colorDepth_ = bitsPerPixel; }
    // The announced offscreen and nine-grid cache sizes (OrderSupport::All()'s until set).
    void setLimits(const OrderSupport& limits);

    // One secondary order: `body` spans exactly its bytes after the 6-byte header.
    OrderResult::xcode_enum ProcessSecondaryOrder(uint8_t orderType, uint16_t extraFlags, RdpReader& body);
    // One alternate secondary order of type `orderType` (its control byte >> 2): reads its fields from
    // `cursor` (the rest of the update, just past the control byte) and leaves the cursor after them.
    OrderResult::xcode_enum ProcessAltSecOrder(uint8_t orderType, RdpReader& cursor);

    // Reads one TS_BITMAP_DATA_EX into image (bpp, codecId, width, height, dataLength, data) and moves
    // the cursor past it; false when any of it is missing. An extended header (flags bit 0) is stepped
    // over. The other fields of image are left as they are.
    static bool ParseBitmapEx(RdpReader& cursor, CRdpImage& image);

    // A stream is being assembled; streamWritten() of streamSize() bytes have arrived, held in
    // streamCapacity() bytes of buffer.
    bool isStreaming() const { return streaming_; }
    uint32_t streamSize() const { return streamImage_.dataLength; }
    uint32_t streamWritten() const { return streamWritten_; }
    uint32_t streamCapacity() const { return streamCapacity_; }

private:
    OrderResult::xcode_enum ProcessCacheBitmap(uint16_t extraFlags, bool compressed, RdpReader& body);
    OrderResult::xcode_enum ProcessCacheBitmapRev2(uint16_t extraFlags, bool compressed, RdpReader& body);
    OrderResult::xcode_enum ProcessCacheBitmapRev3(uint16_t extraFlags, RdpReader& body);
    OrderResult::xcode_enum ProcessCacheColorTable(RdpReader& body);
    OrderResult::xcode_enum ProcessCacheGlyph(uint16_t extraFlags, RdpReader& body);
    OrderResult::xcode_enum ProcessCacheBrush(RdpReader& body);

    OrderResult::xcode_enum ProcessSwitchSurface(RdpReader& cursor);
    OrderResult::xcode_enum ProcessCreateOffscrBitmap(RdpReader& cursor);
    OrderResult::xcode_enum ProcessStreamBitmapFirst(RdpReader& cursor);
    OrderResult::xcode_enum ProcessStreamBitmapNext(RdpReader& cursor);
    OrderResult::xcode_enum ProcessCreateNinegridBitmap(RdpReader& cursor);
    OrderResult::xcode_enum ProcessGdipCacheFirst(RdpReader& cursor);
    OrderResult::xcode_enum ProcessFrameMarker(RdpReader& cursor);

    // Hands a classic (revision 1 or 2) bitmap over once its data is checked against the body.
    OrderResult::xcode_enum CacheClassicBitmap(CRdpImage& image, bool compressed, bool hasHeader,
                                               uint32_t bitmapLength, RdpReader& body, uint16_t cacheId,
                                               uint16_t cacheIndex, uint32_t flags, uint64_t key);
    void ReleaseStream();
    // Appends a block to the stream, growing the buffer (at most to the announced size); false when
    // the memory is not there.
    bool AppendToStream(const uint8_t* block, uint32_t size);

    IRdpOrderHandler& handler_;
    unsigned colorDepth_ = 16;
    uint32_t offscreenBytes_ = 0;
    uint16_t offscreenEntries_ = 0;
    uint32_t nineGridBytes_ = 0;

    // The streamed bitmap of streamImage_.dataLength bytes: the first streamWritten_ of them have
    // arrived and sit in stream_, streamCapacity_ bytes long (null while nothing has arrived).
    // streamImage_.data is empty until the creation order hands the complete stream over.
    bool streaming_ = false;
    std::unique_ptr<uint8_t[]> stream_;
    uint32_t streamCapacity_ = 0;
    uint32_t streamWritten_ = 0;
    CRdpImage streamImage_;

    // Scratch for the records handed out, made on first use and kept. A secondary order's body is
    // below 32 KB, so no colour table has more entries than this.
    static const unsigned kMaxColorTableEntries = 8192;
    std::unique_ptr<CRdpColorQuad[]> colorTable_;
    std::unique_ptr<tagCACHE_GLYPH_ORDER> glyphs_;
};

}  // namespace RDP
