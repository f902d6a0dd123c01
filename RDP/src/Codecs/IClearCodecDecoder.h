#pragma once
// IClearCodecDecoder: how the graphics pipeline reaches the ClearCodec decoder that the image
// decompressor owns.
//
// Threads: the graphics thread ("gfx_loop") only.
#include <cstdint>

#include "Utils/RdpBuffer.h"

namespace RDP {
namespace Codecs {

class IClearCodecDecoder {
public:
    // Decodes one ClearCodec stream, read from source's current pointer, for an image of width x
    // height. On success `out` is the decoded image (width x height pixels, rows packed, top row
    // first) in the decoder's own storage, valid until the next Decode that writes the same store;
    // on failure `out` is empty (both ends null).
    virtual bool Decode(RdpReader& source, uint32_t width, uint32_t height, RdpBuffer& out) = 0;
    virtual ~IClearCodecDecoder() = default;
};

}  // namespace Codecs
}  // namespace RDP
