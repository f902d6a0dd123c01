/*
 * Fills the connecter's client capability record from what the server offers, what this client
 * implements, what the surface can draw and the user's settings. A flag counts only when server
 * and client both have it; the drawing orders start from the client's own table and lose those the
 * surface cannot draw. The bitmap caches are sized near the end, in one of two record layouts. The
 * negotiated flags and the fast-path update limit are also stored in the session settings, so the
 * record and the session agree.
 */
#include "Session/CapabilityNegotiation.h"

#include <cstring>

#include "Session/CRdpConnecter.h"
#include "Session/CRdpImplSettings.h"
#include "Session/CRdpSessionSettings.h"
#include "Session/ClientCapabilities.h"
#include "Session/ServerCapabilityFlag.h"

namespace RDP {

namespace {

typedef SurfaceCapabilities Surface;

// Positions in the orderSupport array of the order capability. The protocol fixes them, hence the
// gaps, and renumbering would announce other orders.
enum OrderIndex : unsigned {
    DstBlt = 0,
    PatBlt = 1,
    ScrBlt = 2,
    MemBlt = 3,
    Mem3Blt = 4,
    DrawNineGrid = 7,
    LineTo = 8,
    MultiDrawNineGrid = 9,
    OpaqueRect = 10,
    MultiDstBlt = 15,
    MultiPatBlt = 16,
    MultiScrBlt = 17,
    MultiOpaqueRect = 18,
    PolygonSC = 20,
    PolygonCB = 21,
    Polyline = 22,
    EllipseSC = 25,
    EllipseCB = 26,
};

// Ties a surface feature word to the orders that cannot be announced without it. The count
// matters: unused places in orders are zero, and 0 is DstBlt, so a loop over all five would
// withdraw DstBlt as well.
struct Withdrawal {
    Surface::Word word;
    unsigned orders[5];
    unsigned count;
};

// The rows only ever clear entries, so their order is free and an order may stand in several.
// Mem3Blt does: it needs both cached bitmaps and pattern fills, and goes when either is missing.
const Withdrawal kWithdrawals[] = {
    {Surface::CachedBitmaps, {MemBlt, Mem3Blt}, 2},
    {Surface::PatternFills, {Mem3Blt, PatBlt, MultiPatBlt, OpaqueRect, MultiOpaqueRect}, 5},
    {Surface::Lines, {LineTo}, 1},
    {Surface::DestinationBlits, {DstBlt, MultiDstBlt}, 2},
    {Surface::ScreenBlits, {ScrBlt, MultiScrBlt}, 2},
    {Surface::SolidEllipses, {EllipseSC}, 1},
    {Surface::BrushedEllipses, {EllipseCB}, 1},
    {Surface::SolidPolygons, {PolygonSC}, 1},
    {Surface::BrushedPolygons, {PolygonCB}, 1},
    {Surface::Polylines, {Polyline}, 1},
    {Surface::NineGrid, {DrawNineGrid, MultiDrawNineGrid}, 2},
};

unsigned atMost(unsigned v, unsigned cap) { return v < cap ? v : cap; }

// Writes one of the two bitmap cache records and leaves the other as it was. Each entry count is
// the surface's slot count cut to a limit, so the server is never told of more slots than the
// surface reported.
void negotiateBitmapCaches(ClientCapabilities& c, const CRdpSessionSettings& session, const Surface& surface,
                           const CRdpAdvancedSettings& advanced) {
    const unsigned* slots = surface.bitmapCacheSlots;
    // The setting's value 1 selects the revision 2 record; other values fall through to the older
    // layout below.
    if (session.getBitmapCacheVersion() == 1) {
        c.bitmapCacheRev2.cacheFlags = static_cast<uint16_t>(0x0002 | (surface.persistentKeyCount ? 0x0001 : 0));
        c.bitmapCacheRev2.numCellCaches = 3;
        c.bitmapCacheRev2.cellInfo[0] = atMost(slots[0], 600);
        c.bitmapCacheRev2.cellInfo[1] = atMost(slots[1], 600);
        // The top bit shares this word with the entry count, and the limit keeps the count clear
        // of it: 70000 slots become 65536, and the word is 0x80010000.
        c.bitmapCacheRev2.cellInfo[2] = atMost(slots[2], 65536) | 0x80000000u;
        c.bitmapCacheRev2.cellInfo[3] = 0;
        c.bitmapCacheRev2.cellInfo[4] = 0;
        return;
    }
    // Servers read the cell sizes as bytes: a 64x64 tile at 32 bpp needs 16 KB, and xrdp leaves out
    // every bitmap too big for the largest cell, so the sizes scale with the bytes per pixel.
    const short depth = advanced.getColorDepth();
    // Depths 15 and 16 both give 2, so the cells hold 512, 2048 and 8192 bytes.
    const uint16_t bytesPerPixel = static_cast<uint16_t>(depth <= 8 ? 1 : depth <= 16 ? 2 : depth <= 24 ? 3 : 4);
    // The limit of 600 on both counts also keeps the unsigned subtraction for room from wrapping:
    // at most 153600 + 614400 = 768000 is taken from 1572864, and the 804864 left give 196 large
    // cells.
    const unsigned entries0 = atMost(slots[0], 600);
    const unsigned entries1 = atMost(slots[1], 600);
    // The three caches together stay within 1.5 MB.
    const unsigned room = (0x180000u - 256u * entries0 - 1024u * entries1) / 4096u;
    c.bitmapCache.entries[0] = static_cast<uint16_t>(entries0);
    c.bitmapCache.maximumCellSize[0] = static_cast<uint16_t>(256 * bytesPerPixel);
    c.bitmapCache.entries[1] = static_cast<uint16_t>(entries1);
    c.bitmapCache.maximumCellSize[1] = static_cast<uint16_t>(1024 * bytesPerPixel);
    c.bitmapCache.entries[2] = static_cast<uint16_t>(atMost(slots[2], room));
    c.bitmapCache.maximumCellSize[2] = static_cast<uint16_t>(4096 * bytesPerPixel);
}

}  // namespace

// Changes the record in place, so a field not assigned here keeps its earlier value. If the record
// or either settings object is missing, nothing is touched.
void UpdateClientCapabilities(CRdpConnecter& connecter, const SurfaceCapabilities& surface) {
    ClientCapabilities* caps = connecter.getClientCapabilities();
    CRdpSessionSettings* session = connecter.getRdpSessionSettings();
    const CRdpImplSettings* impl = connecter.getRdpImplSettings();
    if (!caps || !session || !impl) return;
    ClientCapabilities& c = *caps;
    CRdpAdvancedSettings& advanced = connecter.getRdpSettings().getRdpAdvancedSettings();
    const uint32_t raw = session->getServerCapabilityFlags();
    // A bit survives only if the server sent it and the client implements it. All has() tests
    // below read this one value, so a feature missing on either side stays off throughout.
    const uint32_t f = raw & impl->getServerCapabilityImplementation();
    session->negotiatedCapabilityFlags = f;
    const auto has = [f](uint32_t bit) { return (f & bit) != 0; };
    const auto can = [&surface](Surface::Word w) { return surface.words[w] != 0; };

    // General
    c.general.osMajorType = 4;  // UNIX
    c.general.osMinorType = 7;  // native X server
    c.general.generalCompressionTypes = 0;
    c.general.updateCapabilityFlag = 0;
    c.general.remoteUnshareFlag = 0;
    c.general.extraFlags = static_cast<uint16_t>(
        (has(ServerCapFastPathOutput) ? 0x0001 : 0) | (has(ServerCapNoBitmapCompressionHeader) ? 0x0400 : 0) |
        (has(ServerCapShadowCompression) ? 0x0002 : 0) | (has(ServerCapLongCredentials) ? 0x0004 : 0) |
        (has(ServerCapAutoReconnect) ? 0x0008 : 0) | (has(ServerCapSaltedChecksum) ? 0x0010 : 0));
    c.general.refreshRectSupport = has(ServerCapRefreshRect) ? 1 : 0;
    c.general.suppressOutputSupport = has(ServerCapSuppressOutput) ? 1 : 0;

    // Bitmap
    const short depth = advanced.getColorDepth();
    // Only this field lowers 32 to 24; negotiateBitmapCaches reads the depth again and sizes its
    // cells for 4 bytes per pixel.
    c.bitmap.preferredBitsPerPixel = static_cast<uint16_t>(depth == 32 ? 24 : depth);
    c.bitmap.highColorFlags = 0;
    c.bitmap.desktopWidth = advanced.getDesktopWidth();
    c.bitmap.desktopHeight = advanced.getDesktopHeight();
    c.bitmap.desktopResizeFlag = has(ServerCapDesktopResize) ? 1 : 0;
    c.bitmap.drawingFlags = static_cast<uint8_t>((has(ServerCapDynamicColorFidelity) ? 0x02 : 0) |
                                                 (has(ServerCapColorSubsampling) ? 0x04 : 0) |
                                                 (has(ServerCapSkipAlpha) ? 0x08 : 0));
    c.bitmap.bitmapCompressionFlag = 1;
    c.bitmap.multipleRectangleSupport = 1;

    // Order: values the server never gave keep the record's.
    if (session->getDesktopSaveXGranularity()) c.order.desktopSaveXGranularity = session->getDesktopSaveXGranularity();
    if (session->getDesktopSaveYGranularity()) c.order.desktopSaveYGranularity = session->getDesktopSaveYGranularity();
    // The smaller side wins, so a surface with no desktop save area brings this to 0 whatever the
    // session says.
    c.order.desktopSaveSize = atMost(session->getDesktopSaveSize(), surface.desktopSaveSize);
    // Bit 0x40 works in reverse: it is set when the negotiated flag is absent or the surface has
    // no brushes, and stays clear only with both. With the color index flag and brushes on both
    // sides the result is 0x8A | 0x20 = 0xAA.
    c.order.orderFlags = static_cast<uint16_t>(0x8A | (has(ServerCapColorIndex) ? 0x20 : 0) |
                                               (!has(ServerCapSolidPatternBrushOnly) ? 0x40 : 0) |
                                               (!can(Surface::Brushes) ? 0x40 : 0));
    if (session->getTextANSICodePage()) c.order.textANSICodePage = session->getTextANSICodePage();
    // The copy has to come before the withdrawals, since it overwrites the whole array and would
    // bring withdrawn orders back.
    std::memcpy(c.order.orderSupport, impl->orderSupport, sizeof(c.order.orderSupport));
    for (const Withdrawal& w : kWithdrawals) {
        if (can(w.word)) continue;
        for (unsigned i = 0; i < w.count; ++i) c.order.orderSupport[w.orders[i]] = 0;
    }

    // Bitmap codecs
    const unsigned codecs = static_cast<unsigned>(advanced.getSupportedBitmapCodecs()) & session->getServerSupportedCodecs();
    c.bitmapCodecs.nsCodecEnabled = (codecs & BitmapCodecs::NSCodec) ? 1 : 0;
    c.bitmapCodecs.remoteFxEnabled = (codecs & BitmapCodecs::RemoteFX) ? 1 : 0;

    // Pointer
    c.pointer.colorPointerFlag = (has(ServerCapColorPointer) && can(Surface::ColorPointers)) ? 1 : 0;
    // Without color pointers the size field is left alone and keeps the record's value.
    if (c.pointer.colorPointerFlag) c.pointer.colorPointerCacheSize = static_cast<uint16_t>(surface.colorPointerSlots);
    c.pointer.pointerCacheSize = static_cast<uint16_t>(surface.pointerSlots);

    // Input
    c.input.inputFlags = static_cast<uint16_t>(0x0011 | (has(ServerCapExtendedMouse) ? 0x0004 : 0) |
                                               (has(ServerCapFastPathInput) ? 0x0008 : 0) |
                                               (has(ServerCapFastPathInput2) ? 0x0020 : 0) |
                                               (has(ServerCapHorizontalWheel) ? 0x0100 : 0));
    c.input.keyboardLayout = static_cast<uint32_t>(advanced.getKeyboardLayout());
    c.input.keyboardType = static_cast<uint32_t>(advanced.getKeyboardType());
    c.input.keyboardSubType = static_cast<uint32_t>(advanced.getKeyboardSubtype());
    c.input.keyboardFunctionKey = static_cast<uint32_t>(advanced.getKeyboardFunctionKeys());

    c.largePointer.largePointerSupportFlags = has(ServerCapLargePointer) ? 1 : 0;
    c.colorTable.colorTableCacheSize = static_cast<uint16_t>(surface.colorTableSlots);
    c.brush.brushSupportLevel = surface.colorPatternSupported ? 2 : (surface.colorPatternSmallSupported ? 1 : 0);
    // Overrides the level just chosen: pattern support in the cache manager counts for nothing if
    // the surface cannot draw with brushes.
    if (!can(Surface::Brushes)) c.brush.brushSupportLevel = 0;
    c.glyphCache.glyphSupportLevel = 0;
    if (!can(Surface::OffscreenBitmaps)) {
        // Nothing in this function sets the entry back to true, so once cleared it stays cleared
        // for later calls on the same record.
        c.present[ClientCapabilities::OffscreenCache] = false;
        c.offscreen.offscreenSupportLevel = 0;
    }
    c.sound.soundFlags = 0;
    c.font.fontSupportFlags = 0;

    // Testing the client's own table is enough here, because a missing CachedBitmaps word is the
    // only thing that withdraws MemBlt above. When the test fails, both cache records stay
    // unchanged.
    if (can(Surface::CachedBitmaps) && impl->orderSupport[MemBlt]) negotiateBitmapCaches(c, *session, surface, advanced);

    // The largest fast-path update; a graphics-pipeline session with RemoteFX keeps it in 16 bits. Only
    // when this client speaks the pipeline too: the loopback shadow server flags it in every confirm and
    // sends planar bitmaps instead of RemoteFX to a client whose updates are capped at 16 bits.
    session->setFastUpdateMaxRequestSize(advanced.getMaxFastPathUpdateSize());
    if (has(ServerCapGraphicsPipeline) && (codecs & BitmapCodecs::RemoteFX)) {
        session->setFastUpdateMaxRequestSize(atMost(session->getFastUpdateMaxRequestSize(), 0xFFFF));
    }
    // Read back from the session after the cap, so the size announced is the one the session
    // holds.
    c.multifragmentUpdate.maxRequestSize = session->getFastUpdateMaxRequestSize();
}

}  // namespace RDP
