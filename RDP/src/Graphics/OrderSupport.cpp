#include "Graphics/OrderSupport.h"

#include "Graphics/PrimaryOrderStates.h"
#include "Graphics/SecondaryOrderRecords.h"
#include "Session/Capabilities/ClientCapabilities.h"

namespace RDP {

namespace {

// Where each primary order's support byte sits in the Order set's orderSupport array (TS_NEG_*),
// by the order's encoding number.
struct NegotiationIndex {
    uint8_t type;
    uint8_t index;
};
const NegotiationIndex kNegotiation[] = {
    {PrimaryOrderType::DstBlt, 0},        {PrimaryOrderType::PatBlt, 1},
    {PrimaryOrderType::ScrBlt, 2},        {PrimaryOrderType::MemBlt, 3},
    {PrimaryOrderType::Mem3Blt, 4},       {PrimaryOrderType::DrawNineGrid, 7},
    {PrimaryOrderType::LineTo, 8},        {PrimaryOrderType::MultiDrawNineGrid, 9},
    {PrimaryOrderType::OpaqueRect, 10},   {PrimaryOrderType::SaveBitmap, 11},
    {PrimaryOrderType::MultiDstBlt, 15},  {PrimaryOrderType::MultiPatBlt, 16},
    {PrimaryOrderType::MultiScrBlt, 17},  {PrimaryOrderType::MultiOpaqueRect, 18},
    {PrimaryOrderType::FastIndex, 19},    {PrimaryOrderType::PolygonSC, 20},
    {PrimaryOrderType::PolygonCB, 21},    {PrimaryOrderType::Polyline, 22},
    {PrimaryOrderType::FastGlyph, 24},    {PrimaryOrderType::EllipseSC, 25},
    {PrimaryOrderType::EllipseCB, 26},    {PrimaryOrderType::GlyphIndex, 27},
};

const uint16_t kOrderFlagsExtraFlags = 0x0080;        // orderSupportExFlags is valid
const uint16_t kExCacheBitmapRev3Support = 0x0002;
const uint16_t kExAltSecFrameMarkerSupport = 0x0004;

uint16_t Bit(unsigned n) { return static_cast<uint16_t>(1u << n); }

}  // namespace

OrderSupport OrderSupport::All() {
    const ClientCapabilities defaults;
    OrderSupport all;
    all.primary = 0xFFFFFFFFu;
    all.secondary = 0xFFFF;
    all.altSec = 0xFFFF;
    all.offscreenBytes = uint32_t{defaults.offscreen.offscreenCacheSize} * 1024;
    all.offscreenEntries = defaults.offscreen.offscreenCacheEntries;
    all.nineGridBytes = uint32_t{defaults.drawNineGrid.drawNineGridCacheSize} * 1024;
    return all;
}

OrderSupport OrderSupport::Announced(const ClientCapabilities& caps) {
    OrderSupport s;
    // The Order set always goes out.
    for (const NegotiationIndex& n : kNegotiation)
        if (caps.order.orderSupport[n.index]) s.primary |= 1u << n.type;
    const bool extraFlags = (caps.order.orderFlags & kOrderFlagsExtraFlags) != 0;

    // Either bitmap cache set announces the bitmap caches; servers pick the revision by the set, and
    // both revisions fill the same caches under the same limits.
    if (caps.isPresent(ClientCapabilities::BitmapCache) || caps.isPresent(ClientCapabilities::BitmapCacheRev2)) {
        s.secondary |= Bit(SecondaryOrderType::CacheBitmap) | Bit(SecondaryOrderType::CacheBitmapCompressed) |
                       Bit(SecondaryOrderType::CacheBitmapRev2) | Bit(SecondaryOrderType::CacheBitmapCompressedRev2);
        if (extraFlags && (caps.order.orderSupportExFlags & kExCacheBitmapRev3Support))
            s.secondary |= Bit(SecondaryOrderType::CacheBitmapRev3);
    }
    if (caps.isPresent(ClientCapabilities::ColorTableCache) && caps.colorTable.colorTableCacheSize)
        s.secondary |= Bit(SecondaryOrderType::CacheColorTable);
    if (caps.isPresent(ClientCapabilities::GlyphCache) && caps.glyphCache.glyphSupportLevel)
        s.secondary |= Bit(SecondaryOrderType::CacheGlyph);
    if (caps.isPresent(ClientCapabilities::Brush) && caps.brush.brushSupportLevel)
        s.secondary |= Bit(SecondaryOrderType::CacheBrush);

    if (caps.isPresent(ClientCapabilities::OffscreenCache) && caps.offscreen.offscreenSupportLevel) {
        s.altSec |= Bit(AltSecOrderType::SwitchSurface) | Bit(AltSecOrderType::CreateOffscrBitmap);
        s.offscreenBytes = uint32_t{caps.offscreen.offscreenCacheSize} * 1024;
        s.offscreenEntries = caps.offscreen.offscreenCacheEntries;
    }
    if (caps.isPresent(ClientCapabilities::DrawNineGrid) && caps.drawNineGrid.drawNineGridSupportLevel) {
        s.altSec |= Bit(AltSecOrderType::StreamBitmapFirst) | Bit(AltSecOrderType::StreamBitmapNext) |
                    Bit(AltSecOrderType::CreateNinegridBitmap);
        s.nineGridBytes = uint32_t{caps.drawNineGrid.drawNineGridCacheSize} * 1024;
    } else {
        // The drawing orders need the cache the set announces.
        s.primary &= ~((1u << PrimaryOrderType::DrawNineGrid) | (1u << PrimaryOrderType::MultiDrawNineGrid));
    }
    // xrdp sends its text as cached glyphs whatever the Confirm Active says (its login screen does so
    // to this client, which announces no glyph support); the glyph cache keeps a fixed number of cells
    // of fixed sizes, so taking these costs no more than announcing them would.
    s.secondary |= Bit(SecondaryOrderType::CacheGlyph);
    s.primary |= (1u << PrimaryOrderType::GlyphIndex) | (1u << PrimaryOrderType::FastIndex);
    // GDI+, window and desktop composition orders: this client's records of those sets hold support
    // level 0, so no Confirm Active announces them.
    if (extraFlags && (caps.order.orderSupportExFlags & kExAltSecFrameMarkerSupport))
        s.altSec |= Bit(AltSecOrderType::FrameMarker);
    return s;
}

}  // namespace RDP
