// NSCodec streams from hostile bytes. Input: width, height, flags, then the stream (20-byte header
// first). One decoder serves every input, so plane buffers are reused as they are in a session.
// The destination holds exactly the rows the stride places. A whole destination decoded bottom up
// is also checked against a decode in bands of 1 to 8 rows.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "Codecs/CNSCodecDecompressor.h"
#include "band_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    static RDP::Codecs::CNSCodecDecompressor<RdpColorRGBA> codec;
    const unsigned w = data[0] % 97, h = data[1] % 49;
    const unsigned pad = data[2] & 3;
    const bool bottomUp = data[2] & 4, shortDestination = data[2] & 8;
    const int stride = static_cast<int>(w + pad) * (bottomUp ? -1 : 1);
    size_t pixels = (w && h) ? size_t{h - 1} * (w + pad) + w : 0;
    if (shortDestination && pixels) pixels -= 1;
    std::unique_ptr<uint32_t[]> dst(new uint32_t[pixels + (pixels ? 0 : 1)]);
    const bool whole = codec.Decompress(RdpReader(data + 3, size - 3), w, h, dst.get(), pixels * 4, stride);
    if (bottomUp && !pad && !shortDestination)
        qelfuzz::CheckBands(w, h, 1 + (data[2] >> 5), false, whole, dst.get(), [&](RDP::Codecs::CRowBands& bands) {
            return codec.DecompressInBands(RdpReader(data + 3, size - 3), bands) ? 1 : 0;
        });
    return 0;
}
