// Classic bitmaps (raw rows, interleaved RLE, planar at 32 bpp) from hostile bytes.
// Input: width, height, depth selector, flags, then the bitmap. The destination is allocated to
// exactly the capacity the decoder is told, so a write past it is caught. Compressed 8-24 bpp
// input is also decoded through the per-pixel reference path, which must agree (8 bpp also through the
// palette, both ways, as the reference's indices mapped after). Flag 8 goes
// through the image decompressor instead, whose null codec then takes the same bytes. Without a
// short destination the bitmap is also decoded in bands of 1 to 8 rows, which must agree.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "Codecs/CRdpImageDecompressor.h"
#include "RDPHelpers/DecompressRLEBitmapStream.h"
#include "band_check.h"

namespace {

template <class Reader>
void CompareWithReference(unsigned w, unsigned h, const uint8_t* src, uint32_t len) {
    const size_t n = size_t{w} * h;
    std::unique_ptr<uint32_t[]> fast(new uint32_t[n + 1]()), ref(new uint32_t[n + 1]());
    const bool a = RDPHelpers::BitmapDecompressRLE_RDP5<Reader, RdpColorRGBA, RDPHelpers::RlePath::Fast>(
        reinterpret_cast<uint8_t*>(fast.get()), n * 4, static_cast<uint16_t>(w), static_cast<uint16_t>(h), src, len);
    const bool b = RDPHelpers::BitmapDecompressRLE_RDP5<Reader, RdpColorRGBA, RDPHelpers::RlePath::Reference>(
        reinterpret_cast<uint8_t*>(ref.get()), n * 4, static_cast<uint16_t>(w), static_cast<uint16_t>(h), src, len);
    if (a != b || std::memcmp(fast.get(), ref.get(), n * 4) != 0) __builtin_trap();
}

// 8-bit pixels through a palette, fast and per pixel, as the indices of the reference mapped after.
void CompareThroughPalette(unsigned w, unsigned h, const uint8_t* src, uint32_t len, const uint32_t* palette) {
    const size_t n = size_t{w} * h;
    std::unique_ptr<uint32_t[]> indices(new uint32_t[n + 1]()), fast(new uint32_t[n + 1]()), ref(new uint32_t[n + 1]());
    const auto width = static_cast<uint16_t>(w), height = static_cast<uint16_t>(h);
    const bool ok = RDPHelpers::BitmapDecompressRLE_RDP5<RDPHelpers::ColorReader8, RdpColorRGBA>(
        reinterpret_cast<uint8_t*>(indices.get()), n * 4, width, height, src, len);
    const bool a = RDPHelpers::BitmapDecompressRLE8<RdpColorRGBA, RDPHelpers::RlePath::Fast>(
        reinterpret_cast<uint8_t*>(fast.get()), n * 4, width, height, src, len, palette);
    const bool b = RDPHelpers::BitmapDecompressRLE8<RdpColorRGBA, RDPHelpers::RlePath::Reference>(
        reinterpret_cast<uint8_t*>(ref.get()), n * 4, width, height, src, len, palette);
    if (a != ok || b != ok) __builtin_trap();
    for (size_t i = 0; ok && i < n; ++i)
        if (fast[i] != (palette[indices[i] & 0xFF] | 0xFF000000u) || ref[i] != fast[i]) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    static const uint16_t kDepths[] = {8, 15, 16, 24, 32, 4};
    const unsigned w = data[0] % 97, h = data[1] % 65;
    const uint16_t bpp = kDepths[data[2] % 6];
    const bool compressed = data[3] & 1, shortDestination = data[3] & 2, noPalette = data[3] & 4,
               viaFacade = data[3] & 8, flip = data[3] & 16;
    const uint8_t* src = data + 4;
    const uint32_t len = static_cast<uint32_t>(size - 4);

    static uint32_t palette[256];
    for (unsigned i = 0; i < 256; ++i) palette[i] = RdpColorRGBA::Make(i, 255 - i, i ^ 0x5A);
    size_t capacity = size_t{w} * h * 4;
    if (shortDestination && capacity) capacity -= 4;
    std::unique_ptr<uint8_t[]> dst(new uint8_t[capacity + (capacity ? 0 : 1)]);
    if (viaFacade) {
        static RDP::CRdpImageDecompressor<RdpColorRGBA> facade;
        facade.SetPalette(noPalette ? nullptr : palette);
        facade.DecompressRLEBitmapStream(dst.get(), capacity, static_cast<uint16_t>(w), static_cast<uint16_t>(h),
                                         len ? src : nullptr, len, bpp, compressed);
        facade.DecompressNullCodec(dst.get(), capacity, static_cast<uint16_t>(w), static_cast<uint16_t>(h),
                                   len ? src : nullptr, len, flip);
        return 0;
    }
    const int whole = RDPHelpers::DecompressRLEBitmapStream<RdpColorRGBA>(
        dst.get(), capacity, static_cast<uint16_t>(w), static_cast<uint16_t>(h), len ? src : nullptr, len, bpp,
        compressed, noPalette ? nullptr : palette);
    if (!shortDestination)
        qelfuzz::CheckBands(w, h, 1 + (data[3] >> 5), compressed && bpp < 32, whole == 1,
                            reinterpret_cast<const uint32_t*>(dst.get()), [&](RDP::Codecs::CRowBands& bands) {
                                return RDPHelpers::DecompressRLEBitmapStreamInBands<RdpColorRGBA>(
                                    bands, len ? src : nullptr, len, bpp, compressed, noPalette ? nullptr : palette);
                            });
    if (compressed) {
        switch (bpp) {
            case 8:
                CompareWithReference<RDPHelpers::ColorReader8>(w, h, src, len);
                CompareThroughPalette(w, h, src, len, palette);
                break;
            case 15: CompareWithReference<RDPHelpers::ColorReader15>(w, h, src, len); break;
            case 16: CompareWithReference<RDPHelpers::ColorReader16>(w, h, src, len); break;
            case 24: CompareWithReference<RDPHelpers::ColorReader24>(w, h, src, len); break;
            default: break;
        }
    }
    return 0;
}
