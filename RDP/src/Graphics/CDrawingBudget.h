#pragma once
// CDrawingBudget: what one update may make the engine draw, and the stop of drawing when the session
// ends.
//
// Work is counted where the engine calls the surface, before the call: every pixel a drawing call
// writes (cut to its clip and the desktop) or a bitmap decode produces, plus a fixed cost per executed
// order (also one that draws nothing), per call, per rectangle, per row and per glyph. One update may
// do at most kDesktopMultiple times the desktop's pixels plus kPerByte for each of its bytes (after
// decompression): enough for any real server's frame many times
// over, while a few bytes that replay the order history or a glyph fragment can no longer make the
// phone draw without end. A charge past that limit, or any charge once Stop was called, is refused
// and nothing more of the update is drawn.
//
// Stop is the session's end (the transport closed by the engine, the server or the platform): the
// update being drawn stops at its next charge, and the dispatcher drops what is still queued. Hold is
// the client's disconnect request, which the server may deny: nothing is drawn from the next charge
// on, but updates go on for what later ones draw from (order history, caches), whose work
// ChargeCaching still counts, until Resume. Long drawing calls are made in pieces of at most
// kPieceWork so that a stop or a hold waits for no more than that.
//
// Threads: Begin, Charge, ChargeCaching and End on the graphics thread; Stop, Hold, Resume, isStopped,
// isHeld and the peak from any thread; Restart while no update is drawn (a new connection attempt).
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace RDP {

class CDrawingBudget {
public:
    // The limit: this many times the desktop's pixels, plus kPerByte per byte of the update. A real
    // server's costliest updates take about a fifth of it (a whole NSCodec frame: every pixel decoded
    // at eight to eleven, see CUserGraphics::DecodeWork) or about 0.38 (a whole RemoteFX frame: each
    // tile charged what its content makes the decoder do, see CRfxGraphicsSurface, then written); the
    // per-byte part lets a large update of many small bitmaps or orders draw what it carries.
    static constexpr uint64_t kDesktopMultiple = 32;
    static constexpr uint64_t kPerByte = 64;
    // Fixed costs, in pixels of a large fill (about 4 instructions each on the 32-bit target), so
    // that what an order, a call, a rectangle and a row cost beyond their pixels is charged too:
    // - an order the engine executes, whether it draws or not (decoding a one-byte repeat and
    //   reaching its handler: about 400 instructions);
    // - a surface call (about 500 more for a one-pixel fill);
    // - one rectangle of a list (up to about 300 for a one-pixel rectangle of a fill, and 60 more
    //   for a run of text), or of a list drawn through a raster operation (up to about 600);
    // - one row of a rectangle's visible cut (a row's set-up: up to about 40 for a narrow row of a
    //   pattern or a copy, so three units beside its pixels);
    // - one glyph visited or placed, or a glyph fragment used (up to about 300 with its pen move);
    // - a cached bitmap's own image: made for it, and the one it replaces freed (about 3,000);
    // - a RemoteFX tile's call under one rectangle of its region: finding that part of the tile
    //   (about 2,000 beyond the call);
    // - a pixel of a blit whose raster operation combines the destination with both a source and a
    //   brush (DSPDxax, PSDPxax and the like: two loads, three operations and the opaque alpha,
    //   about 7.5 instructions against a fill's 4): two units, as two pixels of a fill.
    // scripts/cpusweep.sh's shape search shows each path's instructions per unit at its worst shape.
    static constexpr uint32_t kOrderCost = 96;
    static constexpr uint32_t kCallCost = 160;
    static constexpr uint32_t kRectCost = 48;
    static constexpr uint32_t kRopRectCost = 96;
    static constexpr uint32_t kRowCost = 3;
    static constexpr uint32_t kGlyphCost = 48;
    static constexpr uint32_t kImageCost = 640;
    static constexpr uint32_t kTileCallCost = 512;
    static constexpr uint32_t kThreeWayPixelCost = 2;
    // Decoding a bitmap, beside its pixels at one unit each (see CUserGraphics::DecodeWork), at the
    // cost of the content that makes each codec work hardest (scripts/cpusweep.sh shapes-codecs):
    // - an 8-bit pixel of interleaved RLE, written through the palette with its index kept beside
    //   it for the orders that XOR the row below (up to about 9 instructions);
    // - a byte of interleaved RLE: an order of one pixel is read and dispatched in up to about 110
    //   instructions (a colour run's header and colour, or a one-byte run);
    // - a row of interleaved RLE: a run that goes on from row to row of a bitmap two pixels wide,
    //   copying the row below with its palette indices, takes about 95 instructions a row;
    // - a planar pixel: runs of a non-zero delta add it to every byte of their planes' rows, about
    //   19 instructions a pixel with the merge of the planes (a delta of 0 costs nothing, but the
    //   charge cannot know);
    // - a byte of planar data: a segment may be its control byte alone (a short run, or nothing),
    //   read, checked and decoded in up to about 50 instructions;
    // - an NSCodec pixel (about 33 instructions: its planes' rows and the conversion from YCoCg), or
    //   46 where full-resolution chroma is scaled by a colour loss above 1, and a byte of its planes
    //   (a run-length segment of a few bytes: about 17 instructions a byte).
    static constexpr uint32_t kPalettePixelCost = 2;
    static constexpr uint32_t kRleByteCost = 20;
    static constexpr uint32_t kRleRowCost = 12;
    static constexpr uint32_t kPlanarPixelCost = 4;
    static constexpr uint32_t kPlanarByteCost = 12;
    static constexpr uint32_t kNSCodecPixelCost = 8;
    static constexpr uint32_t kNSCodecScaledPixelCost = 11;
    static constexpr uint32_t kNSCodecByteCost = 4;
    // A surface command's frame marker: read and its frame ended (about 160 instructions), whatever
    // it costs beyond (a present, an acknowledgement) charged apart.
    static constexpr uint32_t kMarkerCost = 40;
    // A PDU the client sends in answer to the update (the acknowledgement of its newest frame):
    // built, encrypted and written, about 1,500 instructions beside the transport's own work.
    static constexpr uint32_t kAnswerCost = 384;
    // A drawing call that would write more than this is made in pieces of at most this much: a
    // whole 1920 x 1080 desktop is still one call, and a stop waits for no more than that.
    static constexpr uint32_t kPieceWork = 1u << 21;
    // The share of its limit an update used, in millionths.
    static constexpr uint32_t kShareUnit = 1000000;

    // The limit of one update of `updateBytes` on a desktop of `desktopPixels`; work starts at 0.
    void Begin(uint64_t desktopPixels, size_t updateBytes);
    // Counts `work` against the update's limit. False when it does not fit or the drawing stopped or
    // is held: the caller then draws nothing more. Outside an update only a stop or a hold refuses.
    bool Charge(uint64_t work);
    // Counts work that fills a cache rather than the surface (a bitmap decoded for it): as Charge,
    // but taken while held too, as later updates draw from it.
    bool ChargeCaching(uint64_t work);
    // Counts work done whether the drawing is held or not (an order executed into the history): as
    // ChargeCaching, but true only when drawing may follow it.
    bool ChargeExecuted(uint64_t work);
    // The update's end: its share of the limit goes into the peak.
    void End();

    // The update in progress (or the last one) was refused a charge by its limit.
    bool isExceeded() const { return m_exceeded; }
    // Nothing is drawn any more: the session is ending.
    bool isStopped() const { return m_stopped.load(std::memory_order_relaxed); }
    // Nothing is drawn until Resume: the client asked to end the session.
    bool isHeld() const { return m_held.load(std::memory_order_relaxed); }
    // Whether the next charge may still succeed.
    bool canDraw() const { return !m_exceeded && !isStopped() && !isHeld(); }
    // The update ends here: past its limit, or the session is ending. A held update goes on.
    bool isUpdateStopped() const { return m_exceeded || isStopped(); }
    // Sequentially consistent, as a resume is judged against the transport's close (CRdpGraphics).
    void Stop() { m_stopped.store(true); }
    void Hold() { m_held.store(true); }
    // Ends a hold; a stop stays until Restart.
    void Resume() { m_held.store(false); }
    // A new connection attempt: drawing may go on, the peak starts again.
    void Restart();

    uint64_t getWork() const { return m_work; }
    uint64_t getLimit() const { return m_limit; }
    // The largest share of its limit any update has used since Restart, in millionths.
    uint32_t getPeakShare() const { return m_peakShare.load(std::memory_order_relaxed); }

private:
    uint64_t m_work = 0;
    uint64_t m_limit = 0;
    bool m_inUpdate = false;
    bool m_exceeded = false;
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_held{false};
    std::atomic<uint32_t> m_peakShare{0};
};

}  // namespace RDP
