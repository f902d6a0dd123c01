// Planar (RDP 6.0) bitmaps from hostile bytes. Input: width, height, flags, then the bitmap
// (format byte first). The destination is exactly the capacity the decoder is told. Without a short
// destination the bitmap is also decoded in bands of 1 to 32 rows, which must agree.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "Codecs/CRdpImageDecompressor.h"
#include "RDPHelpers/DecompressPlanar.h"
#include "band_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const unsigned w = data[0] % 129, h = data[1] % 65;
    const bool keepAlpha = data[2] & 1, shortDestination = data[2] & 2, viaFacade = data[2] & 4;
    const uint8_t* src = data + 3;
    const uint32_t len = static_cast<uint32_t>(size - 3);
    size_t capacity = size_t{w} * h * 4;
    if (shortDestination && capacity) capacity -= 1;
    std::unique_ptr<uint8_t[]> dst(new uint8_t[capacity + (capacity ? 0 : 1)]);
    if (viaFacade) {
        static RDP::CRdpImageDecompressor<RdpColorRGBA> facade;
        RdpBuffer out(dst.get(), capacity);
        facade.DecompressPlanarCodec(out, static_cast<uint16_t>(w), static_cast<uint16_t>(h),
                                     RdpReader(src, len), len, keepAlpha);
    } else {
        const bool whole = RDPHelpers::DecompressPlanar<RdpColorRGBA>(
            dst.get(), capacity, static_cast<uint16_t>(w), static_cast<uint16_t>(h), len ? src : nullptr, len, keepAlpha);
        if (!shortDestination)
            qelfuzz::CheckBands(w, h, 1 + (data[2] >> 3), false, whole, reinterpret_cast<const uint32_t*>(dst.get()),
                                [&](RDP::Codecs::CRowBands& bands) {
                                    return RDPHelpers::DecompressPlanarInBands<RdpColorRGBA>(
                                               bands, len ? src : nullptr, len, keepAlpha)
                                               ? 1
                                               : 0;
                                });
    }
    return 0;
}
