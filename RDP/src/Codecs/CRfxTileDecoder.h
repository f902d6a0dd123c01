#pragma once
// CRfxTileDecoder<P>: one RemoteFX tile into 64 x 64 pixels of type P (RdpColorRGBA or RdpColorBGRA):
// entropy decoding of Y, Cb and Cr, LL3 differential decoding, dequantisation, the three-level
// inverse transform and the colour conversion, all in the caller's buffer set.
//
// The library builds only the RdpColorRGBA instantiation (explicitly, in the .cpp); other pixel types
// are instantiated where they are used.
//
// Threads: the graphics thread ("gfx_loop"); no state of its own.
#include "Codecs/CRLGRDecoder.h"
#include "Codecs/CRfxDecodingBufferSet.h"
#include "Codecs/IRfxTileDecoder.h"
#include "Codecs/RfxTransform.h"
#include "Graphics/RdpColor.h"

namespace RDP {
namespace Codecs {

template <class P>
class CRfxTileDecoder : public IRfxTileDecoder {
    static_assert(P::kBytes == 4 && P::kGreenByte == 1 && P::kAlphaByte == 3 &&
                      ((P::kRedByte == 0 && P::kBlueByte == 2) || (P::kRedByte == 2 && P::kBlueByte == 0)),
                  "tiles are decoded into 32-bit RGBA or BGRA pixels");

public:
    CRfxTileDecoder() {}
    ~CRfxTileDecoder() override {}

    bool DecodeTile(RfxTile& tile, RfxQuant* quantTable, int rlgr1, CRfxDecodingBufferSet& buffers) override {
        if (!quantTable) return false;
        EntropyDecode(tile, rlgr1, buffers);
        Reconstruct(buffers.Y(), quantTable[tile.quantIdxY], buffers.Temp());
        Reconstruct(buffers.Cb(), quantTable[tile.quantIdxCb], buffers.Temp());
        Reconstruct(buffers.Cr(), quantTable[tile.quantIdxCr], buffers.Temp());
        ColorConvert_YCbCr_to_RGB(buffers.Y(), buffers.Cb(), buffers.Cr(), CRfxDecodingBufferSet::kPlaneSize,
                                  buffers.Output());
        return true;
    }

    Outcome DecodeCharged(RfxTile& tile, RfxQuant* quantTable, int rlgr1, CRfxDecodingBufferSet& buffers,
                          IRfxTileCharge& charge) override {
        if (!quantTable) return Outcome::Failed;
        RfxTileContent content;
        content.codes = EntropyDecode(tile, rlgr1, buffers);
        RfxPlaneRows rows[3];
        RfxTransform::Survey(buffers.Y(), content, rows[0]);
        RfxTransform::Survey(buffers.Cb(), content, rows[1]);
        RfxTransform::Survey(buffers.Cr(), content, rows[2]);
        if (!charge.ChargeContent(content)) return Outcome::Refused;
        Reconstruct(buffers.Y(), quantTable[tile.quantIdxY], buffers.Temp(), &rows[0]);
        Reconstruct(buffers.Cb(), quantTable[tile.quantIdxCb], buffers.Temp(), &rows[1]);
        Reconstruct(buffers.Cr(), quantTable[tile.quantIdxCr], buffers.Temp(), &rows[2]);
        ColorConvert_YCbCr_to_RGB(buffers.Y(), buffers.Cb(), buffers.Cr(), CRfxDecodingBufferSet::kPlaneSize,
                                  buffers.Output());
        return Outcome::Decoded;
    }

    // The stages on their own (the benchmark times them one by one). The entropy decode returns the
    // codes it read.
    static uint32_t EntropyDecode(RfxTile& tile, int rlgr1, CRfxDecodingBufferSet& buffers) {
        auto decode = rlgr1 ? &CRLGRDecoder::RLGR1Decode : &CRLGRDecoder::RLGR3Decode;
        const int codes = decode(tile.YData, buffers.Y(), CRfxDecodingBufferSet::kPlaneSize) +
                          decode(tile.CbData, buffers.Cb(), CRfxDecodingBufferSet::kPlaneSize) +
                          decode(tile.CrData, buffers.Cr(), CRfxDecodingBufferSet::kPlaneSize);
        return static_cast<uint32_t>(codes);
    }
    static void Reconstruct(short* plane, const RfxQuant& quant, short* temp, const RfxPlaneRows* rows = nullptr) {
        RfxTransform::ReconstructLL3(plane);
        RfxTransform::DequantiseAndInverse(plane, quant, temp, rows);
    }
    // Each value from the second on gets its predecessor added (16-bit), within one plane.
    static void ReconstructSubBands(short* const& plane, unsigned index, unsigned count) {
        const unsigned size = CRfxDecodingBufferSet::kPlaneSize;
        if (index >= size || count > size - index) return;
        for (unsigned i = index + 1; i < index + count; ++i)
            plane[i] = static_cast<short>(static_cast<uint16_t>(plane[i] + plane[i - 1]));
    }
    static void Dequantise(short* const& plane, const RfxQuant& quant) { RfxTransform::Dequantise(plane, quant); }
    static void DWTInverseBand(short* const& band, unsigned width, short* const& temp) {
        if (width == 16 || width == 32 || width == 64)
            RfxTransform::RefDWTInverseBand(band, static_cast<int>(width / 2), temp);
    }
    static void DWTInverse(short* const& plane, short* temp) { RfxTransform::DWTInverse(plane, temp); }
    static void ColorConvert_YCbCr_to_RGB(const short* y, const short* cb, const short* cr, int count, uint32_t* out) {
        RfxTransform::ColorConvert(y, cb, cr, count, out, P::kRedByte == 2);
    }
};

extern template class CRfxTileDecoder<RdpColorRGBA>;

}  // namespace Codecs
}  // namespace RDP
