#pragma once
// CUserGraphics: the execution layer between the decoders and the drawing surface. It translates
// order colours from the session's depth, turns bounds into the surface's one-shot clip, clips to the
// work area in auto-fit mode (asking the server again for what a clipped screen copy cannot provide),
// runs each primary order as a fixed sequence of surface calls, decodes bitmaps into platform images
// for drawing and for the bitmap caches, and drives the persistent bitmap cache through the
// platform's store.
//
// Ownership: every platform object it makes ends up in a cache (which owns it) or is disposed of here
// before the call returns, also on failure.
//
// Drawing work is charged to the dispatcher's budget before each surface call; once the budget refuses,
// nothing more is drawn (see CDrawingBudget). Calls that would write more than a piece's worth are
// made in pieces, each set up as the order sets up its one call.
//
// Threads: "gfx_loop" only (or the receive thread while no loop is registered). LoadPersistentCache
// runs on the receive thread while the loops are paused and drained, StorePersistentCache after the
// receive loop has ended. The work-area size is written by the platform thread and read here without
// a lock; a drawing call may see the old or the new size.
#include <cstdint>
#include <memory>
#include <vector>

#include "Graphics/CDrawingBudget.h"
#include "Graphics/CGlyphCache.h"
#include "Graphics/CRdpImage.h"
#include "Graphics/CRdpRect.h"
#include "Graphics/CRdpRectList.h"
#include "Graphics/INativeImage.h"
#include "Graphics/INativeObject.h"
#include "Graphics/IRdpOrderHandler.h"
#include "Graphics/RdpColor.h"
#include "Utils/RdpBuffer.h"
#include "Utils/RdpString.h"

namespace RDP {

class CRdpConnecter;
class IRdpGraphics;
class IRdpImageDecompressor;
class IPersistentCacheManager;
struct CPersistentCacheNameParams;

class CUserGraphics : public IRdpOrderHandler {
public:
    // Bits of the mode word.
    static const uint32_t kColorDepthMask = 0xFF;
    static const uint32_t kPaletteMode = 0x100;
    // Persistent-cache flags.
    static const uint32_t kKeyListSent = 0x1;
    static const uint32_t kCacheLoaded = 0x4;
    // The MemBlt cache index that names the waiting list of its cache id.
    static const uint16_t kWaitingListIndex = 0x7FFF;
    static const unsigned kPaletteSize = 256;

    // The budget is borrowed (the dispatcher's); without one nothing is counted.
    explicit CUserGraphics(CRdpConnecter* connecter, CDrawingBudget* budget = nullptr);
    ~CUserGraphics() override = default;
    CUserGraphics(const CUserGraphics&) = delete;
    CUserGraphics& operator=(const CUserGraphics&) = delete;

    // ---- session set-up ----
    // After every capability exchange.
    void UpdateSettings(unsigned colorDepth, int paletteMode);
    uint32_t getMode() const { return m_mode; }
    unsigned getColorDepth() const { return m_mode & kColorDepthMask; }
    bool isPaletteMode() const { return (m_mode & kPaletteMode) != 0; }

    // An order colour at the session's depth; alpha 255 unless it comes from the palette.
    CRdpColor translateColorToARGB(const tagTS_COLOR& color) const;
    // A palette update: `count` three-byte entries {red, green, blue} at data's position (not moved).
    // Only a full table of 256 is taken, and only when all its bytes are there.
    void setColorTable(RdpReader* data, unsigned count);
    const CRdpColor& getPaletteEntry(uint8_t index) const { return m_palette[index]; }

    // Selects a colour table on the surface and remembers it, so that replacing a cached table that
    // is selected never leaves the surface with a disposed one. Null deselects (for tear-down).
    // Whoever selects a table on the surface goes through here.
    void SelectColorTable(INativeObject* table);
    INativeObject* getSelectedColorTable() const { return m_selectedColorTable; }

    // ---- bitmaps ----
    // Decodes `image` into the pixels of `target`: 1 decoded, 0 failed (no target, lock failed, an
    // unknown or RemoteFX codec, or the decoder refused the data).
    static int DecompressImage(const CRdpImage& image, IRdpImageDecompressor& decompressor, INativeImage* target);
    // Draws one bitmap at destination (clipped in place to the work area): decoded straight onto the
    // surface where the surface allows it and the bitmap lands there whole, otherwise decoded into a
    // reused scratch buffer and drawn with Blt: whole when it fits kScratchBytes, else a band of
    // rows at a time. No allocation once the scratch buffer has grown to its size, which stays
    // within kMaxScratchBytes whatever the desktop. A decode that fails leaves on the surface only
    // pixels of that bitmap's own data (never scratch contents). 1 when drawn, 0 when nothing was.
    int DrawImage(CRdpRect& destination, const CRdpImage& image);
    // A bitmap of at most this many bytes of pixels is decoded whole into the scratch buffer; a
    // larger one in bands of as many rows as fit (64 rows of a 2048-pixel desktop).
    static constexpr size_t kScratchBytes = 512 * 1024;
    // What the scratch buffer may hold: kScratchBytes, or a band of two rows and the row below them
    // for a bitmap wider than kScratchBytes / 12 pixels (3 x 65,535 x 4 bytes at most).
    static constexpr size_t kMaxScratchBytes = 3 * size_t{0xFFFF} * 4 > kScratchBytes ? 3 * size_t{0xFFFF} * 4
                                                                                         : kScratchBytes;
    size_t getScratchBytes() const { return m_scratchPixels * 4; }

    // ---- auto-fit clipping (no-ops unless auto-fit is on) ----
    void ClipToWorkArea(CRdpRect& rect) const;
    // Clips a screen copy's source to the work area, asks the server to redraw the part of the
    // destination that the clipped source cannot fill, then gives both the common size.
    void ClipCopyAreaToWorkArea(CRdpRect& destination, CRdpRect& source);

    // Clip (bounds ∩ work area), stroke colour and brush for PatBlt, MultiPatBlt and Mem3Blt.
    void PatBlt_init(IRdpGraphics& surface, const tagTS_BOUNDSRECT* bounds, const CRdpColor& backColor,
                     const CRdpColor& foreColor, const tagTS_BRUSH& brush);

    // ---- primary orders ----
    void DstBlt(const tagTS_BOUNDSRECT* bounds, const tagDSTBLT_ORDER_STATE& order) override;
    void PatBlt(const tagTS_BOUNDSRECT* bounds, const tagPATBLT_ORDER_STATE& order) override;
    void ScrBlt(const tagTS_BOUNDSRECT* bounds, const tagSCRBLT_ORDER_STATE& order) override;
    void NineGrid(const tagTS_BOUNDSRECT* bounds, const tagDRAWNINEGRID_ORDER_STATE& order) override;
    void MultiNineGrid(const tagTS_BOUNDSRECT* bounds, const tagMULTI_DRAWNINEGRID_ORDER_STATE& order) override;
    void LineTo(const tagTS_BOUNDSRECT* bounds, const tagLINETO_ORDER_STATE& order) override;
    void OpaqueRect(const tagTS_BOUNDSRECT* bounds, const tagOPAQUERECT_ORDER_STATE& order) override;
    void SaveBitmap(const tagTS_BOUNDSRECT* bounds, const tagSAVEBITMAP_ORDER_STATE& order) override;
    void MemBlt(const tagTS_BOUNDSRECT* bounds, const tagMEMBLT_ORDER_STATE& order) override;
    void Mem3Blt(const tagTS_BOUNDSRECT* bounds, const tagMEM3BLT_ORDER_STATE& order) override;
    void MultiDstBlt(const tagTS_BOUNDSRECT* bounds, const tagMULTI_DSTBLT_ORDER_STATE& order) override;
    void MultiPatBlt(const tagTS_BOUNDSRECT* bounds, const tagMULTI_PATBLT_ORDER_STATE& order) override;
    void MultiScrBlt(const tagTS_BOUNDSRECT* bounds, const tagMULTI_SCRBLT_ORDER_STATE& order) override;
    void MultiOpaqueRect(const tagTS_BOUNDSRECT* bounds, const tagMULTI_OPAQUERECT_ORDER_STATE& order) override;
    void FastIndex(const tagTS_BOUNDSRECT* bounds, const tagFASTINDEX_ORDER_STATE& order) override;
    // The opaque rectangle in ForeColor, then the set bits of all glyphs in BackColor (the text colour),
    // clipped to the bounds. The glyphs are put together into one mask of what is visible, so the
    // work follows the pixels drawn, the glyphs' rows and a fixed cost per glyph, however often a
    // fragment replays (CUserGraphics_Text.cpp).
    void GlyphIndex(const tagTS_BOUNDSRECT* bounds, const tagGLYPHINDEX_ORDER_STATE& order) override;
    // The budget is spent or the session is ending: the decoder stops the update. A held drawing lets
    // it go on, drawing nothing, for what later updates draw from.
    bool isDrawingStopped() const override { return m_budget && m_budget->isUpdateStopped(); }

    // Whether a bitmap of width x height is no larger than the session's desktop: its pixels within
    // the desktop's, both sides rounded up to whole 64-pixel tiles (servers pad bitmap rows, and
    // codecs work in tiles). Bitmaps for the caches and for drawing are held to it.
    bool FitsDesktop(uint32_t width, uint32_t height) const;

    // ---- caching: secondary and alternate-secondary orders ----
    // Ok when the bitmap was decoded (kept, or disposed of for an index or waiting-list id beyond its
    // cache); Failed when it could not be decoded (nothing kept), is larger than the desktop or would
    // pass its cache's budget (nothing decoded). Of flags only 0x10 (the waiting list) counts.
    OrderResult::xcode_enum CacheImage(const CRdpImage& image, uint16_t cacheId, uint16_t cacheIndex, uint32_t flags,
                                       uint64_t key) override;
    OrderResult::xcode_enum CacheColorTable(const tagCACHE_COLOR_TABLE_ORDER& order) override;
    // Failed for a glyph beyond its cache or larger than its cache's cell.
    OrderResult::xcode_enum CacheGlyph(const tagCACHE_GLYPH_ORDER& order) override;
    const CGlyphCache& getGlyphCache() const { return m_glyphs; }
    // At every connection attempt.
    void ClearGlyphCache() { m_glyphs.Clear(); }
    // Failed for a bitmap that is not 32 bpp, smaller than the grid, larger than the desktop, past the
    // nine-grid budget or that does not decode (the entry is then left empty).
    OrderResult::xcode_enum CacheNineGrid(const CRdpImage& image, const CCreateNineGridOrder& order) override;
    void FrameMarker(uint32_t action) override;

    // ---- persistent bitmap cache ----
    // The number of keys now waiting to be sent: 0 without a store or when already loaded in this
    // connection.
    int LoadPersistentCache(const CPersistentCacheNameParams& params);
    // Hands cache 2 to the store, when this connection loaded it from there. Called when Connect
    // ends and before the reconnect of a server redirection.
    void StorePersistentCache();
    // The store's name for these parameters.
    static RdpString PersistentCacheName(const CPersistentCacheNameParams& params);

    uint32_t getPersistentCacheFlags() const { return m_persistentFlags; }
    bool isKeyListSent() const { return (m_persistentFlags & kKeyListSent) != 0; }
    bool isPersistentCacheLoaded() const { return (m_persistentFlags & kCacheLoaded) != 0; }
    void setKeyListSent() { m_persistentFlags |= kKeyListSent; }
    // At every connection attempt.
    void ResetPersistentCacheFlags() { m_persistentFlags = 0; }

    // ---- frames and presents ----
    // Set from a frame-begin marker to the next frame marker; the dispatcher does not flush while set.
    bool isInFrame() const { return m_inFrame != 0; }
    void setInFrame(bool inFrame) { m_inFrame = inFrame ? 1 : 0; }
    // A frame-end marker of either kind, or the end-of-update command: the frame is over and what was
    // drawn is presented (the surface's Flush). Within an update only the first end presents; the
    // later ones leave it to the dispatcher's present at the update's end, as on the phone every
    // present redraws the whole desktop and one update may end a frame every few bytes.
    void EndFrame();
    // The dispatcher brackets every update with these; outside an update every frame end presents.
    void BeginUpdate() {
        m_inUpdate = true;
        m_presentedInUpdate = false;
    }
    void EndUpdate() { m_inUpdate = false; }

private:
    IRdpGraphics* Surface() const;
    // A new image of the surface holding the decoded bitmap; null when it is too large, cannot be
    // made or does not decode (nothing is left behind).
    static NativeObjectPtr<INativeImage> DecodeImage(IRdpGraphics& surface, const CRdpImage& image);
    // Decodes into `bytes` of pixels, rows `stride` pixels apart (0: packed). 1 decoded, 0 failed,
    // -1 this codec or depth is not decoded into strided rows.
    static int DecodeInto(const CRdpImage& image, IRdpImageDecompressor& decompressor, unsigned char* pixels,
                          size_t bytes, uint32_t stride);
    // DrawImage past the clip: decodes and draws; 0 when the image could not be decoded or drawn, -1
    // when the drawing budget refused it.
    int DrawVisibleImage(IRdpGraphics& surface, CRdpRect& destination, const CRdpImage& image);
    // DrawImage on the surface's own pixels: 1 drawn, 0 failed, -1 not possible here.
    static int DrawInPlace(IRdpGraphics& surface, IRdpImageDecompressor& decompressor, const CRdpRect& destination,
                           const CRdpImage& image);
    // DrawImage a band of rows at a time through the scratch buffer: 1 drawn, 0 failed, -1 the drawing
    // budget refused its calls.
    int DrawInBands(IRdpGraphics& surface, IRdpImageDecompressor& decompressor, const CRdpRect& destination,
                    const CRdpImage& image);
    // The scratch buffer with room for at least `pixels`; false when it cannot be had.
    bool ReserveScratch(size_t pixels);
    bool isAutoFit() const;
    CRdpRect WorkArea() const;
    // ∩ work area, only in auto-fit mode.
    CRdpRect FitToWorkArea(const CRdpRect& rect) const;
    // The image a MemBlt or Mem3Blt draws from (owned by its cache), or null.
    INativeObject* CachedImage(uint8_t cacheId, uint16_t cacheIndex) const;
    // Selects the cached colour table at index when there is one; an empty slot keeps the selection.
    void SelectCachedColorTable(uint8_t index);
    void RefreshDisplayArea(const CRdpRect& area);
    // A bounds record (inclusive edges) as a rectangle.
    static CRdpRect BoundsRect(const tagTS_BOUNDSRECT& bounds);
    // rect filled in one colour, cut to clip (null: none), in pieces when large. False when the
    // budget stopped it.
    bool FillSolid(IRdpGraphics& surface, const CRdpRect& rect, const CRdpRect* clip, const CRdpColor& color);
    // ---- text (CUserGraphics_Text.cpp) ----
    struct GlyphRun;
    struct PlacedGlyph {
        const CGlyph* glyph;
        int32_t left;
        int32_t top;
    };
    // Walks glyph-index bytes: places each glyph and moves the pen; fragments are stored and replayed
    // unless this is a replay. False when the bytes end inside an entry or name bytes that are not
    // there, or when the budget stopped the walk (run.stopped).
    bool DrawGlyphRun(GlyphRun& run, const uint8_t* data, size_t size, bool replay);
    // A glyph entry's or fragment use's visit (as caching for a walk that keeps fragments); false,
    // the run stopped, when the budget refused it.
    bool ChargeVisit(GlyphRun& run);
    // GlyphIndex as drawn.
    void DrawGlyphIndex(const tagTS_BOUNDSRECT* bounds, const tagGLYPHINDEX_ORDER_STATE& order);
    // The glyph-index bytes walked as DrawGlyphRun walks them, keeping their fragments and placing
    // nothing: a held drawing draws nothing, but later orders use the fragments.
    void KeepGlyphFragments(const tagGLYPHINDEX_ORDER_STATE& order);
    // Notes a glyph whose mask meets the run's area; draws what was noted once enough has gathered.
    bool PlaceGlyph(GlyphRun& run, const CGlyph& glyph, int32_t left, int32_t top);
    // Draws the noted glyphs: their masks ORed into one mask of their bounding box, its runs of set
    // bits filled in the text colour.
    bool DrawPlacedGlyphs(GlyphRun& run);
    // The shared rectangle list, holding n rectangles; null when it could not be made.
    CRdpRectList* Rects(unsigned n);

    // ---- work ----
    // What decoding a bitmap is charged, by its codec and pixels.
    static uint64_t DecodeWork(const CRdpImage& image);
    bool Charge(uint64_t work) { return !m_budget || m_budget->Charge(work); }
    bool ChargeCaching(uint64_t work) { return !m_budget || m_budget->ChargeCaching(work); }
    bool isHeld() const { return m_budget && m_budget->isHeld(); }
    bool canDraw() const { return !m_budget || m_budget->canDraw(); }
    // The desktop as the settings know it, at (0, 0).
    CRdpRect Desktop() const;
    // The part of rect inside clip (when given) and the desktop, and its pixels.
    CRdpRect Visible(const CRdpRect& rect, const CRdpRect* clip) const;
    uint64_t VisiblePixels(const CRdpRect& rect, const CRdpRect* clip) const;
    // What one rectangle of a call is charged: its fixed cost, and the rows and pixels of its visible
    // cut, each pixel at pixelCost.
    uint64_t RectWork(const CRdpRect& rect, const CRdpRect* clip, uint32_t pixelCost = 1) const;
    // The same where `bound` is what of the desktop the clip leaves, at `rectCost` a rectangle.
    static uint64_t RectWorkWithin(const CRdpRect& rect, const CRdpRect& bound, uint32_t rectCost,
                                   uint32_t pixelCost = 1);
    // What a pixel of a blit through `rop` is charged (CDrawingBudget::kThreeWayPixelCost when it
    // combines the destination, the source and the brush).
    static uint32_t BlitPixelCost(uint8_t rop);
    // An order's fixed cost, charged when the engine executes it, whether it draws or not (held, as
    // caching). False when the order draws nothing: the budget refused it or the drawing is held.
    bool ChargeOrder();
    // Draws list through draw(list) in one surface call, or in pieces when it would write more than
    // a piece's worth; setup() comes before every call (a list call leaves the surface's drawing state
    // reset). clip is the clip setup() sets (null: none), for the count; each rectangle costs
    // rectCost beside its rows and pixels. False when the budget stopped it.
    template <class Setup, class Draw>
    bool DrawRects(const CRdpRectList& list, const CRdpRect* clip, uint32_t rectCost, Setup&& setup, Draw&& draw);
    // One rectangle's call in horizontal strips of its visible rows, each within a piece (pixels at
    // pixelCost): draw(strip) after its charge; bottom up when asked (a copy whose source lies above its destination).
    // False when the budget stopped it.
    template <class Draw>
    bool DrawStrips(const CRdpRect& rect, const CRdpRect* clip, bool bottomUp, Draw&& draw, uint32_t pixelCost = 1);

    CRdpConnecter* m_connecter;
    CDrawingBudget* m_budget;  // borrowed; may be null
    uint32_t m_mode = 16;
    CRdpColor m_defaultColor = {0, 0, 0, 255};
    CRdpColor m_palette[kPaletteSize];
    uint32_t m_inFrame = 0;
    bool m_inUpdate = false;
    bool m_presentedInUpdate = false;  // a frame end of the update in progress presented
    uint32_t m_persistentFlags = 0;
    INativeObject* m_selectedColorTable = nullptr;  // borrowed: owned by its cache or the dispatcher
    // Reused by every order: a Multi order holds at most kMaxDeltaEntries rectangles.
    CRdpRectList m_rects{kMaxDeltaEntries};
    unsigned m_rectCapacity;
    // The rectangles of one piece of a call drawn in pieces.
    CRdpRectList m_pieces{kMaxDeltaEntries};
    CGlyphCache m_glyphs;
    // The glyphs of a text order waiting to be drawn, and the mask they are drawn through (kept
    // between orders while small): its rows with a clear word before and after them.
    std::vector<PlacedGlyph> m_placed;
    std::vector<uint32_t> m_glyphMask;
    // DrawImage's decoded pixels when they cannot go straight onto the surface; grows, never shrinks,
    // never beyond kMaxScratchBytes.
    std::unique_ptr<uint32_t[]> m_scratch;
    size_t m_scratchPixels = 0;
};

}  // namespace RDP
