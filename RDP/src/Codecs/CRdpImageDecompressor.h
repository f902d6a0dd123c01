/*
 * Routes each bitmap request either to a decoder object held here or to a free RDPHelpers routine
 * that works straight on the caller's memory. Init creates the held decoders and may be called
 * again later to add more; a request for a missing NSCodec decoder returns 0, and the getters
 * return null for a missing one. The RLE calls, whole or in bands, pass on the palette pointer as
 * it stands at that moment, so SetPalette has to come before the bitmap that needs it. The
 * NSCodec, planar and uncompressed paths return 1 for success and 0 for failure.
 */
#pragma once
// CRdpImageDecompressor<P>: the image decompressor for pixel type P. It owns the stateful decoders
// and keeps the borrowed 8-bit palette; each request goes to the codec that serves it.
//
// Threads: "gfx_loop" only; made and deleted by the platform surface's set-up and clean-up.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "Codecs/CNSCodecDecompressor.h"
#include "Codecs/ClearCodec/CClearCodecDecoder.h"
#include "Codecs/CRfxTileDecoder.h"
#include "Codecs/INSCodecDecompressor.h"
#include "Codecs/IRdpImageDecompressor.h"
#include "Codecs/RdpImageLimits.h"
#include "Graphics/RdpColor.h"
#include "RDPHelpers/Bitmap32Convert.h"
#include "RDPHelpers/DecompressPlanar.h"
#include "RDPHelpers/DecompressRLEBitmapStream.h"

namespace RDP {

template <class P>
class CRdpImageDecompressor : public IRdpImageDecompressor {
public:
    // Init flags: which decoders to create.
    enum : int {
        // The values are separate bits to be ORed: 1 | 2 = 3 asks for NSCodec and RemoteFX, and 3
        // | 8 = 11 for all three.
        kNSCodec = 1,
        kRemoteFX = 2,
        kClearCodec = 8,
    };

    // ClearCodec is left out here, so GetClearCodecDecoder() returns null until Init(kClearCodec)
    // has succeeded.
    CRdpImageDecompressor() { Init(kNSCodec | kRemoteFX); }
    explicit CRdpImageDecompressor(int flags) { Init(flags); }
    ~CRdpImageDecompressor() override;

    // Creates each decoder that is asked for and still missing; existing ones stay.
    void Init(int flags);

    // Only the pointer is kept: the table must stay valid until it is replaced or the last RLE
    // call that uses it has returned.
    void SetPalette(const uint32_t* palette) override { m_palette = palette; }
    int DecompressRLEBitmapStream(unsigned char* destination, size_t destinationBytes, uint16_t width, uint16_t height,
                                  const unsigned char* source, uint32_t length, uint16_t bitsPerPixel,
                                  int compressed) override;
    int DecompressRLEBitmapStreamStrided(unsigned char* destination, size_t destinationBytes, uint32_t stride,
                                         uint16_t width, uint16_t height, const unsigned char* source, uint32_t length,
                                         uint16_t bitsPerPixel, int compressed) override;
    // This getter and the next lend a raw pointer that stays owned here. It is null when the
    // decoder was not asked for or could not be allocated, so callers have to test it.
    Codecs::IRfxTileDecoder* GetRfxTileDecoder() override { return m_rfxTileDecoder.get(); }
    Codecs::IClearCodecDecoder* GetClearCodecDecoder() override { return m_clearCodec.get(); }
    // Null whatever the Init flags were: this class holds no progressive decoder.
    Codecs::IRfxProgressiveTileDecoder* GetRfxProgressiveTileDecoder() override { return nullptr; }
    int DecompressNScodec(const RdpReader& source, uint32_t width, uint32_t height, uint32_t* destination,
                          size_t destinationBytes, int32_t stride) override;
    int DecompressPlanarCodec(RdpBuffer& destination, uint16_t width, uint16_t height, const RdpReader& source,
                              uint32_t length, bool keepAlpha) override;
    int DecompressNullCodec(unsigned char* destination, size_t destinationBytes, uint16_t width, uint16_t height,
                            const unsigned char* source, uint32_t length, bool flip) override;
    int DecompressRLEBitmapStreamInBands(Codecs::CRowBands& bands, const unsigned char* source, uint32_t length,
                                         uint16_t bitsPerPixel, int compressed) override {
        return RDPHelpers::DecompressRLEBitmapStreamInBands<P>(bands, source, length, bitsPerPixel, compressed != 0,
                                                               m_palette);
    }
    int DecompressNScodecInBands(Codecs::CRowBands& bands, const RdpReader& source) override {
        // The && is evaluated before the ?:, so a missing decoder gives 0 without touching the
        // bands.
        return m_nscodec && m_nscodec->DecompressInBands(source, bands) ? 1 : 0;
    }
    int DecompressNullCodecInBands(Codecs::CRowBands& bands, const unsigned char* source, uint32_t length) override;

private:
    // Null means not created. Members are destroyed in reverse order, so the ClearCodec decoder,
    // which was given a reference to this object, goes before the other two.
    std::unique_ptr<Codecs::INSCodecDecompressor> m_nscodec;
    std::unique_ptr<Codecs::IRfxTileDecoder> m_rfxTileDecoder;
    std::unique_ptr<Codecs::IClearCodecDecoder> m_clearCodec;  // large: its caches are embedded
    const uint32_t* m_palette = nullptr;  // borrowed
};

template <class P>
CRdpImageDecompressor<P>::~CRdpImageDecompressor() = default;

// Calling this again with the same flags is harmless: a decoder that exists is not rebuilt, so its
// state and the pointers lent by the getters survive. A decoder whose allocation failed is tried
// again.
template <class P>
void CRdpImageDecompressor<P>::Init(int flags) {
    // A decoder that cannot be allocated stays missing; its requests then fail.
    if ((flags & kNSCodec) && !m_nscodec) m_nscodec.reset(new (std::nothrow) Codecs::CNSCodecDecompressor<P>());
    if ((flags & kRemoteFX) && !m_rfxTileDecoder)
        m_rfxTileDecoder.reset(new (std::nothrow) Codecs::CRfxTileDecoder<P>());
    if ((flags & kClearCodec) && !m_clearCodec)
        m_clearCodec.reset(new (std::nothrow) Codecs::CClearCodecDecoder<P>(*this));
}

template <class P>
int CRdpImageDecompressor<P>::DecompressRLEBitmapStream(unsigned char* destination, size_t destinationBytes,
                                                        uint16_t width, uint16_t height, const unsigned char* source,
                                                        uint32_t length, uint16_t bitsPerPixel, int compressed) {
    return RDPHelpers::DecompressRLEBitmapStream<P>(destination, destinationBytes, width, height, source, length,
                                                    bitsPerPixel, compressed != 0, m_palette);
}

template <class P>
int CRdpImageDecompressor<P>::DecompressRLEBitmapStreamStrided(unsigned char* destination, size_t destinationBytes,
                                                               uint32_t stride, uint16_t width, uint16_t height,
                                                               const unsigned char* source, uint32_t length,
                                                               uint16_t bitsPerPixel, int compressed) {
    // The stride is measured in the same unit as the width, pixels rather than bytes. For a width
    // of 64, a stride of 64 is accepted and 63 is refused.
    if (stride < width) return 0;  // 0 would mean packed rows to the decoder
    return RDPHelpers::DecompressRLEBitmapStream<P>(destination, destinationBytes, width, height, source, length,
                                                    bitsPerPixel, compressed != 0, m_palette, stride);
}

template <class P>
int CRdpImageDecompressor<P>::DecompressNScodec(const RdpReader& source, uint32_t width, uint32_t height,
                                                uint32_t* destination, size_t destinationBytes, int32_t stride) {
    if (!m_nscodec) return 0;
    // A stride of 0 is replaced by minus the width, so a width of 64 gives -64. The check on the
    // width comes first because a larger value would not fit the signed cast.
    if (stride == 0) {
        if (width > 0x7FFFFFFFu) return 0;
        stride = -static_cast<int32_t>(width);
    }
    return m_nscodec->Decompress(source, width, height, destination, destinationBytes, stride) ? 1 : 0;
}

template <class P>
int CRdpImageDecompressor<P>::DecompressPlanarCodec(RdpBuffer& destination, uint16_t width, uint16_t height,
                                                    const RdpReader& source, uint32_t length, bool keepAlpha) {
    // The planar decoder gets a bare pointer and a length, not the reader, so the claimed length
    // has to be held against the reader's remaining bytes here. The source is const, so its cursor
    // does not move for the caller.
    if (length > source.remaining()) return 0;
    return RDPHelpers::DecompressPlanar<P>(destination.out_ptr(), destination.remaining(), width, height, source.p, length,
                                           keepAlpha)
               ? 1
               : 0;
}

template <class P>
int CRdpImageDecompressor<P>::DecompressNullCodec(unsigned char* destination, size_t destinationBytes, uint16_t width,
                                                  uint16_t height, const unsigned char* source, uint32_t length,
                                                  bool flip) {
    // The length must match exactly: 64 x 64 pixels need 16384 bytes, and one more or one less is
    // refused. The product is taken in 64 bits because 65535 x 65535 x 4 overflows 32. The
    // destination must be aligned to 4 bytes, and a null source passes only with length 0.
    if (!ImageFits(width, height, 4, destinationBytes) || uint64_t{width} * 4 * height != length ||
        (reinterpret_cast<uintptr_t>(destination) & 3) || (length && !source))
        return 0;
    if (flip)
        RDPHelpers::BitmapInvert32<P>(destination, width, height, source);
    else
        RDPHelpers::BitmapBGRAToNative<P>(destination, width, height, source);
    return 1;
}

template <class P>
int CRdpImageDecompressor<P>::DecompressNullCodecInBands(Codecs::CRowBands& bands, const unsigned char* source,
                                                         uint32_t length) {
    const uint32_t width = bands.width(), height = bands.height();
    // Capping both sides at 65535 comes first, as two full 32-bit sizes times 4 could wrap even 64
    // bits and match a small length. A refusal returns before any row is requested or Finish is
    // called.
    if (width > 0xFFFF || height > 0xFFFF || uint64_t{width} * 4 * height != length || (length && !source)) return 0;
    // The source's first row is the bitmap's bottom one.
    for (uint32_t y = 0; y < height; ++y)
        RDPHelpers::bitmap32::ConvertRow<P>(bands.Next(), source + size_t{y} * width * 4, width);
    // Finish comes after Next has been called exactly once for each row, also when the height is
    // 0.
    bands.Finish();
    return 1;
}

// Stops including files from instantiating this type themselves; they link to the single explicit
// instantiation. Another pixel type would still be instantiated where it is used, since the bodies
// are in this header.
extern template class CRdpImageDecompressor<RdpColorRGBA>;

}  // namespace RDP
