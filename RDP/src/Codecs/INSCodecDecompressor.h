#pragma once
// INSCodecDecompressor: decodes one NSCodec bitmap stream into 4-byte pixels. Its arguments mean
// what IRdpImageDecompressor::DecompressNScodec says, except that a stride of 0 is not rewritten.
//
// Threads: one thread at a time (its row buffers are scratch shared by consecutive calls).
#include <cstddef>
#include <cstdint>

#include "Codecs/CRowBands.h"
#include "Utils/RdpBuffer.h"

namespace RDP {
namespace Codecs {

class INSCodecDecompressor {
public:
    virtual bool Decompress(const RdpReader& source, uint32_t width, uint32_t height, uint32_t* destination,
                            size_t destinationBytes, int32_t stride) = 0;
    // The same a band of rows at a time (the stream's first row is the bitmap's bottom one); the size
    // is the bands'. Each finished band is drawn; a fault leaves the bands before it drawn.
    virtual bool DecompressInBands(const RdpReader& source, CRowBands& bands) = 0;
    virtual ~INSCodecDecompressor() = default;
};

}  // namespace Codecs
}  // namespace RDP
