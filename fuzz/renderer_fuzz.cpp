// Fuzzes the software renderer with server-chosen geometry: a run of drawing operations whose
// rectangles, clips, source points, brush origins and raster operations come from the input, on a
// small desktop with exactly-sized source images, so that any read or write outside an image is
// caught. Each operation is one byte (its kind) followed by little-endian 32-bit fields, read with
// the cursor; the run ends where the input does. Property: the dirty rectangle stays inside the
// desktop.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "RDPHelpers/CMemoryRdpGraphics.h"
#include "RDPHelpers/CRawCachedImage.h"
#include "Utils/RdpBuffer.h"

namespace {

void Require(bool ok) {
    if (!ok) std::abort();
}

RDP::CRdpRect ReadRect(RdpReader& in) {
    RDP::CRdpRect r;
    r.x = in.in_sint32_le();
    r.y = in.in_sint32_le();
    r.width = in.in_sint32_le();
    r.height = in.in_sint32_le();
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr uint32_t kW = 37, kH = 23;
    RDPHelpers::CMemoryRdpGraphics surface(kW, kH);
    RDP::NativeObjectPtr<RDP::INativeImage> tile(surface.CreateImage(7, 5));
    std::vector<uint32_t> decoded(6 * 4, 0x11223344);
    RDP::CRdpRectList list(3);

    RdpReader in(data, size);
    while (in.has(1)) {
        const uint8_t kind = in.in_uint8();
        switch (kind % 10) {
        case 0: surface.ClipToRect(ReadRect(in)); break;
        case 1: surface.SetFillColor(RDP::CRdpColor{in.in_uint8(), in.in_uint8(), in.in_uint8(), 0xFF}); break;
        case 2: {
            RDP::CRdpPattern p;
            for (uint8_t& row : p.rows) row = in.in_uint8();
            surface.SetPattern(p);
            surface.SetPatternOrigin(in.in_sint32_le(), in.in_sint32_le());
            break;
        }
        case 3:
        case 4:
        case 5: {
            const unsigned rop = in.in_uint8();
            const unsigned n = 1 + in.in_uint8() % 3;
            RDP::CRdpRectList rects(n);
            for (unsigned i = 0; i < n; ++i) rects.rects[i] = ReadRect(in);
            if (kind % 10 == 3) surface.FillRects(rects, rop);
            if (kind % 10 == 4) surface.PatternFillRects(rects, rop);
            if (kind % 10 == 5) surface.StrokeRects(rects, rop);
            break;
        }
        case 6: {
            const RDP::CRdpRect dst = ReadRect(in);
            const RDP::CRdpPoint from{in.in_sint32_le(), in.in_sint32_le()};
            surface.BitBlt(dst, tile.get(), from, in.in_uint8());
            break;
        }
        case 7: {
            // Decoded pixels whose claimed size may exceed what the data holds.
            RDP::CRdpImage image;
            image.width = in.in_uint16_le();
            image.height = in.in_uint16_le();
            image.data = RdpBuffer(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size() * 4);
            surface.Blt(ReadRect(in), image);
            break;
        }
        case 8: {
            const RDP::CRdpRect dst = ReadRect(in);
            const RDP::CRdpRect src = ReadRect(in);
            surface.CopyArea(dst, src, in.in_uint8());
            break;
        }
        case 9: {
            RDP::NativeObjectPtr<RDP::INativeImage> copy(surface.CreateImage(in.in_uint8() % 9, in.in_uint8() % 9));
            surface.CopyAreaToImage(ReadRect(in), copy.get());
            surface.Flush();
            break;
        }
        }
        const RDP::CRdpRect dirty = surface.getDirtyRect();
        if (!dirty.isEmpty()) Require(dirty.x >= 0 && dirty.y >= 0 && dirty.right() <= kW && dirty.bottom() <= kH);
    }
    return 0;
}
