// RLGR entropy decoding of arbitrary data, then the rest of the tile pipeline on what it produced.
// Input: byte 0 picks the variant (bit 0) and the count (the remaining bits, scaled up to 4,096 and
// beyond it, which must be cut to one plane); bytes 1-5 a quantisation entry; the rest the data.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "Codecs/CRLGRDecoder.h"
#include "Codecs/CRfxTileDecoder.h"

using namespace RDP::Codecs;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    static std::unique_ptr<CRfxDecodingBufferSet> buffers(new CRfxDecodingBufferSet);
    bool rlgr1 = data[0] & 1;
    int count = (data[0] >> 1) * 40;  // 0 to 5,080
    RfxQuant quant = RfxQuant::FromBytes(data + 1);
    // An exactly sized copy, so that any read past the data is caught.
    size_t n = size - 6;
    std::unique_ptr<uint8_t[]> copy(new uint8_t[n ? n : 1]);
    if (n) std::memcpy(copy.get(), data + 6, n);
    RdpBuffer in(copy.get(), n);

    // The output plane sits inside a larger guard area that must stay untouched.
    static short guarded[3 * 4096];
    std::memset(guarded, 0x7F, sizeof guarded);
    short* out = guarded + 4096;
    if (rlgr1)
        CRLGRDecoder::RLGR1Decode(in, out, count);
    else
        CRLGRDecoder::RLGR3Decode(in, out, count);
    for (int i = 0; i < 4096; ++i) {
        if (guarded[i] != 0x7F7F || guarded[2 * 4096 + i] != 0x7F7F) __builtin_trap();
    }

    // The whole tile: the same data as all three components.
    RfxTile tile;
    tile.YData = tile.CbData = tile.CrData = in;
    CRfxTileDecoder<RdpColorRGBA> decoder;
    decoder.DecodeTile(tile, &quant, rlgr1, *buffers);
    return 0;
}
