#pragma once
// IRdpGraphics: the drawing surface. The engine draws nothing by itself: every drawing operation,
// every platform object the caches hold (colour tables, images, pointer shapes), the drawing caches,
// the platform's capabilities and a few connection notifications go through the one object of the
// platform that implements this. The connection keeps it without owning it.
//
// Threads: drawing, object creation and Flush come from the graphics thread ("gfx_loop"), one at a
// time. getPlatformCapabilities, getCacheManager and GetPersistentCacheManager are also asked on the
// receive thread while the event loops are paused; the connection notifications (OnShutdown,
// monitors, SetServerStatusInfo, EnableUserInput, ResizeSurface, OnX224ConnectionConfirm) come from
// the receive thread. The interface takes no lock: the destination image's lock is the only meeting
// point of drawing and the platform's own use of the pixels.
//
// ROP codes are ternary raster operations (0 to 255) unless said otherwise. Objects returned by the
// Create operations belong to the caller, who disposes of them (Release(), then delete).
#include "Graphics/CRdpCursor.h"
#include "Graphics/CRdpImage.h"
#include "Graphics/CRdpMonitor.h"
#include "Graphics/CRdpPattern.h"
#include "Graphics/CRdpPlatformCapabilities.h"
#include "Graphics/CRdpPoint.h"
#include "Graphics/CRdpRect.h"
#include "Graphics/CRdpRectList.h"
#include "Graphics/INativeImage.h"
#include "Graphics/INativeObject.h"
#include "Graphics/RdpColor.h"
#include "Graphics/RdpColorTableEntries.h"
#include "Graphics/RdpStrokeStyle.h"

namespace RDP {

class IRdpImageDecompressor;
class ICacheManager;
class IPersistentCacheManager;

class IRdpGraphics {
public:
    // The most monitors a layout holds.
    static const unsigned kMaxMonitors = 16;

    virtual ~IRdpGraphics() {}

    // The bitmap decoder front: the same object for the whole connection, never null once bitmaps
    // arrive.
    virtual IRdpImageDecompressor* GetImageDecompressor() = 0;
    // The drawing caches: never null, the same object for the life of the surface.
    virtual ICacheManager* getCacheManager() = 0;
    // The persistent bitmap-cache store; null keeps no persistent cache.
    virtual IPersistentCacheManager* GetPersistentCacheManager() { return nullptr; }
    virtual const CRdpPlatformCapabilities* getPlatformCapabilities() const = 0;
    // The server denied a shutdown request: 1 ends the connection now, anything else goes on.
    virtual int OnShutdown() = 0;

    // A colour table from a palette update (256 entries) or a Cache Color Table order. The entries
    // are copied; the caller owns the result.
    virtual INativeObject* CreateColorTable(const CRdpPaletteEntry* entries, unsigned count) = 0;
    virtual INativeObject* CreateColorTable(const CRdpColorQuad* quads, unsigned count) = 0;
    // Selects the table that decodes 8-bit bitmaps and pointers until the next call. Ownership stays
    // with the caller; null is accepted.
    virtual void SetColorTable(INativeObject* table) = 0;

    // The next drawing operation draws only inside rect; that operation consumes the clip (a list
    // operation applies it to each of its rectangles).
    virtual void ClipToRect(const CRdpRect& rect) = 0;
    // Pen colour, and the colour of the brush's 0 bits.
    virtual void SetStrokeColor(const CRdpColor& color) = 0;
    // Fill colour, and the colour of the brush's 1 bits.
    virtual void SetFillColor(const CRdpColor& color) = 0;
    virtual void SetStrokeWidth(unsigned char width) = 0;
    virtual void SetStrokeStyle(RdpStrokeStyle style) = 0;
    // A line with a two-operand raster operation.
    virtual void StrokeLine(int x1, int y1, int x2, int y2, unsigned rop2) = 0;
    // Destination-only and pattern raster operations over each rectangle of a list.
    virtual void StrokeRects(const CRdpRectList& rects, unsigned rop) = 0;
    virtual void FillRects(const CRdpRectList& rects, unsigned rop) = 0;
    virtual void CreateColorPattern(const CRdpColorPattern& pattern) = 0;
    virtual void SetColorPattern(unsigned index) = 0;
    virtual void SetHorizontalPattern() = 0;
    virtual void SetVerticalPattern() = 0;
    virtual void SetForwardDiagonalPattern() = 0;
    virtual void SetBackDiagonalPattern() = 0;
    virtual void SetCrossPattern() = 0;
    virtual void SetDiagonalCrossPattern() = 0;
    // The 8 x 8 monochrome brush and its origin.
    virtual void SetPattern(const CRdpPattern& pattern) = 0;
    virtual void SetPatternOrigin(int x, int y) = 0;
    virtual void PatternFillRects(const CRdpRectList& rects, unsigned rop) = 0;

    // An image of the surface's pixel type with packed rows, contents undefined; null when it cannot
    // be made. The caller owns it.
    virtual INativeImage* CreateImage(unsigned short width, unsigned short height) = 0;
    // Draws decoded pixels of the surface's type (height packed rows of width pixels).
    virtual void Blt(const CRdpRect& dst, const CRdpImage& image) = 0;
    // Decoding in place. When this surface lets decoders write its pixels directly and dst lies
    // wholly inside it (and no clip is pending), locks the pixels, points `pixels` at dst's top-left
    // pixel (up to the end of the pixels), sets `stride` to the row step in pixels and returns true;
    // each true is paired with one UnlockDecodeArea, which counts dst as drawn when `drawn`. The
    // decode then runs under the surface's lock, so a surface whose lock must be short says false
    // (the default): the caller decodes elsewhere and draws with Blt.
    virtual bool LockDecodeArea(const CRdpRect& dst, RdpBuffer& pixels, uint32_t& stride) { return false; }
    virtual void UnlockDecodeArea(const CRdpRect& dst, bool drawn) {}
    // Screen to screen; only src's x and y are used, the size is dst's.
    virtual void CopyArea(const CRdpRect& dst, const CRdpRect& src, unsigned rop) = 0;
    virtual void CopyAreaToImage(const CRdpRect& rect, INativeImage* image) {}
    // From an image made by CreateImage; a null src draws nothing.
    virtual void BitBlt(const CRdpRect& dst, INativeObject* src, const CRdpPoint& srcPoint, unsigned rop) = 0;
    virtual void PatternBlt(const CRdpRect& dst, INativeObject* src, const CRdpRect& srcRect, unsigned rop) = 0;

    virtual void MousePointerPositionUpdate(int x, int y) = 0;
    virtual void HideMousePointer() = 0;
    virtual void SetDefaultMousePointer() = 0;
    // A new pointer shape; the caller owns the result (the pointer cache keeps it).
    virtual INativeObject* CreateMousePointer(CRdpCursor& cursor) = 0;
    // Shows a shape made by CreateMousePointer. Ownership stays with the caller.
    virtual void SetMousePointer(INativeObject* pointer) = 0;

    virtual void EnableUserInput(int enable) = 0;
    virtual void SetServerStatusInfo(unsigned status) = 0;
    // Fills up to kMaxMonitors records and returns their number; only 1 to kMaxMonitors sends
    // monitor data.
    virtual unsigned GetMonitorsInfo(CRdpMonitor* monitors) = 0;
    // Asked with the count GetMonitorsInfo gave; non-zero when the records were filled.
    virtual int GetMonitorsAttributes(CRdpMonitorAttributes* attributes, unsigned count) { return 0; }
    virtual void OnLogon() {}
    // Once per accepted X.224 Connection Confirm, right before the MCS Connect Initial is sent.
    virtual void OnX224ConnectionConfirm() {}
    // A batch of drawing is complete: present what was drawn since the last call.
    virtual void Flush() = 0;
    // The session is over (true) or a new connection attempt begins (false). While stopped, a drawing
    // operation that waits for a lock of the platform's own (one the app may hold as long as it
    // likes) gives up and draws nothing, so the end of a session never waits for the app. Any thread.
    virtual void SetDrawingStopped(bool stopped) {}
    // The desktop size changed; 0 is a failure.
    virtual int ResizeSurface(unsigned short surface, unsigned width, unsigned height) = 0;
};

}  // namespace RDP
