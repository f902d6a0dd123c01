/*
 * Supplies two pieces that order fuzz targets use together or apart. TwoUpdates turns one fuzz
 * input into two separately allocated updates and passes each to a callback, which typically feeds
 * a decoder. CheckingOrderHandler is the receiving end of such a decoder: its callbacks check
 * counts against ranges, then read the ranges through Touch, List or Image. It keeps no state
 * between orders, so anything carried from one update to the next lives in the decoder.
 */
#pragma once
// An order handler for the order fuzz targets: it reads every byte of every range it is handed (so a
// range reaching past its update is caught by ASan) and traps on records that break the decoders'
// promises.
#include <cstdint>

#include "Graphics/IRdpOrderHandler.h"

namespace orderfuzz {

// The volatile sink keeps the compiler from dropping the reads, whose only purpose is to happen. A
// null start reads nothing.
inline void Touch(const RdpReader& range) {
    volatile uint8_t sink = 0;
    for (const unsigned char* p = range.p; p && p < range.end; ++p) sink ^= *p;
    (void)sink;
}

// The cache callbacks answer Ok whenever their checks pass, so a decoder never sees a refusal from
// here. A broken promise traps instead of returning an error.
class CheckingOrderHandler : public RDP::IRdpOrderHandler {
public:
    void DstBlt(const RDP::tagTS_BOUNDSRECT*, const RDP::tagDSTBLT_ORDER_STATE&) override {}
    void PatBlt(const RDP::tagTS_BOUNDSRECT*, const RDP::tagPATBLT_ORDER_STATE&) override {}
    void ScrBlt(const RDP::tagTS_BOUNDSRECT*, const RDP::tagSCRBLT_ORDER_STATE&) override {}
    void NineGrid(const RDP::tagTS_BOUNDSRECT*, const RDP::tagDRAWNINEGRID_ORDER_STATE&) override {}
    void MultiNineGrid(const RDP::tagTS_BOUNDSRECT*, const RDP::tagMULTI_DRAWNINEGRID_ORDER_STATE& o) override { List(o); }
    void LineTo(const RDP::tagTS_BOUNDSRECT*, const RDP::tagLINETO_ORDER_STATE&) override {}
    void OpaqueRect(const RDP::tagTS_BOUNDSRECT*, const RDP::tagOPAQUERECT_ORDER_STATE&) override {}
    void SaveBitmap(const RDP::tagTS_BOUNDSRECT*, const RDP::tagSAVEBITMAP_ORDER_STATE&) override {}
    void MemBlt(const RDP::tagTS_BOUNDSRECT*, const RDP::tagMEMBLT_ORDER_STATE&) override {}
    void Mem3Blt(const RDP::tagTS_BOUNDSRECT*, const RDP::tagMEM3BLT_ORDER_STATE&) override {}
    void MultiDstBlt(const RDP::tagTS_BOUNDSRECT*, const RDP::tagMULTI_DSTBLT_ORDER_STATE& o) override { List(o); }
    void MultiPatBlt(const RDP::tagTS_BOUNDSRECT*, const RDP::tagMULTI_PATBLT_ORDER_STATE& o) override { List(o); }
    void MultiScrBlt(const RDP::tagTS_BOUNDSRECT*, const RDP::tagMULTI_SCRBLT_ORDER_STATE& o) override { List(o); }
    void MultiOpaqueRect(const RDP::tagTS_BOUNDSRECT*, const RDP::tagMULTI_OPAQUERECT_ORDER_STATE& o) override {
        List(o);
    }
    void FastIndex(const RDP::tagTS_BOUNDSRECT*, const RDP::tagFASTINDEX_ORDER_STATE& o) override {
        // The range is rebuilt from the order's own pointer and count, so a cbData larger than the
        // bytes behind it shows up as an over-read.
        Touch(RdpReader(o.data, o.cbData));
    }
    void GlyphIndex(const RDP::tagTS_BOUNDSRECT*, const RDP::tagGLYPHINDEX_ORDER_STATE& o) override {
        Touch(RdpReader(o.data, o.cbData));
    }

    RDP::OrderResult::xcode_enum CacheImage(const RDP::CRdpImage& image, uint16_t, uint16_t, uint32_t,
                                            uint64_t) override {
        Image(image);
        return RDP::OrderResult::Ok;
    }
    RDP::OrderResult::xcode_enum CacheColorTable(const RDP::tagCACHE_COLOR_TABLE_ORDER& o) override {
        volatile uint8_t sink = 0;
        // Reading one field per entry is enough to reach each index that numberColors claims.
        for (unsigned i = 0; i < o.numberColors; ++i) sink ^= o.colorTable[i].red;
        (void)sink;
        return RDP::OrderResult::Ok;
    }
    RDP::OrderResult::xcode_enum CacheGlyph(const RDP::tagCACHE_GLYPH_ORDER& o) override {
        for (unsigned i = 0; i < o.cGlyphs; ++i) {
            const RDP::tagCACHE_GLYPH_DATA& g = o.glyphData[i];
            // Glyph rows are one bit per pixel, rounded up to whole bytes: cx 9 and cy 3 need (9 +
            // 7) / 8 * 3 = 6 bytes. More is accepted, less traps. The cast keeps the product in 64
            // bits.
            if (g.aj.remaining() < (static_cast<uint64_t>(g.cx) + 7) / 8 * g.cy) __builtin_trap();
            Touch(g.aj);
        }
        Touch(o.unicodeCharacters);
        return RDP::OrderResult::Ok;  // accepted, so that the orders after it are reached
    }
    RDP::OrderResult::xcode_enum CacheBrush(const RDP::tagCACHE_BRUSH_ORDER& o) override {
        if (o.brushData.remaining() != o.iBytes) __builtin_trap();
        Touch(o.brushData);
        return RDP::OrderResult::Ok;
    }
    void CreateOffscreenBitmap(const RDP::tagCREATE_OFFSCR_BITMAP_ORDER& o) override {
        // Each index takes two bytes, so 3 indices must come with exactly 6.
        if (o.indices.remaining() != 2u * o.cIndices) __builtin_trap();
        Touch(o.indices);
    }
    RDP::OrderResult::xcode_enum CacheNineGrid(const RDP::CRdpImage& image, const RDP::CCreateNineGridOrder&) override {
        Image(image);
        return RDP::OrderResult::Ok;
    }
    void FrameMarker(uint32_t) override {}

private:
    static void List(const RDP::tagDELTA_RECT_LIST& list) {
        volatile int16_t sink = 0;
        for (unsigned i = 0; i < list.nDeltaEntries; ++i) sink ^= list.rects[i].right;
        (void)sink;
    }
    static void Image(const RDP::CRdpImage& image) {
        if (image.data.remaining() != image.dataLength) __builtin_trap();
        // Caps an image at 64 MiB of 32-bit pixels: 4096 x 4096 is exactly the limit and passes,
        // 4097 x 4096 traps. The product is formed in 64 bits so that large sizes cannot wrap
        // below the limit.
        if (static_cast<uint64_t>(image.width) * image.height * 4 > (uint64_t{64} << 20)) __builtin_trap();
        Touch(image.data);
    }
};

// Cuts the input into two updates at the position its first two bytes name, each copied to an
// allocation of its own size, and hands them to `run` in order.
template <class Run>
void TwoUpdates(const uint8_t* data, size_t size, Run run) {
    if (size < 2) return;
    // The size still counts the two split bytes here, so the split runs from 0 to the whole
    // payload. With size 10 and a split value of 12, 12 % 9 = 3 gives updates of 3 and 5 bytes.
    // Size 2 gives two empty updates.
    const size_t split = (static_cast<size_t>(data[0]) | (static_cast<size_t>(data[1]) << 8)) % (size - 1);
    data += 2;
    size -= 2;
    const size_t lengths[2] = {split, size - split};
    // The offset advances before i does, so it grows by the length of the update just handed over.
    for (size_t i = 0, offset = 0; i < 2; offset += lengths[i], ++i) {
        uint8_t* copy = new uint8_t[lengths[i] ? lengths[i] : 1];
        for (size_t k = 0; k < lengths[i]; ++k) copy[k] = data[offset + k];
        RdpBuffer update(copy, lengths[i]);
        run(update);
        // The copy dies before the next update is made, so a decoder that kept a pointer into the
        // first one is caught reading freed memory.
        delete[] copy;
    }
}

}  // namespace orderfuzz
