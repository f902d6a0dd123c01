#pragma once
// INSCodecDecompressor: decodes one NSCodec bitmap stream into 4-byte pixels. Its arguments mean
// what IRdpImageDecompressor::DecompressNScodec says, except that a stride of 0 is not rewritten.
//
// Threads: one thread at a time (its plane buffers are scratch shared by consecutive calls).
#include <cstddef>
#include <cstdint>

#include "Utils/RdpBuffer.h"

namespace RDP {
namespace Codecs {

class INSCodecDecompressor {
public:
    virtual bool Decompress(const RdpReader& source, uint32_t width, uint32_t height, uint32_t* destination,
                            size_t destinationBytes, int32_t stride) = 0;
    virtual ~INSCodecDecompressor() = default;
};

}  // namespace Codecs
}  // namespace RDP
