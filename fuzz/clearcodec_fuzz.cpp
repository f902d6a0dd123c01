// ClearCodec streams from hostile bytes. Input: width, height, then streams, each a 2-byte length
// and its bytes. A fresh decoder serves all streams of one input, so its caches carry from stream
// to stream. Every stream is for the input's one image size, so the temporary store holds exactly
// that image (and a glyph store always does); each stream sits in a buffer of its own size, and a
// decoded image is read back whole, so any access past the data or the image is the sanitizer's
// to see.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "Codecs/CRdpImageDecompressor.h"
#include "Codecs/ClearCodec/CClearCodecDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static RDP::CRdpImageDecompressor<RdpColorRGBA> facade(RDP::CRdpImageDecompressor<RdpColorRGBA>::kNSCodec);
    const uint32_t width = data[0] % 129, height = data[1] % 129;
    auto decoder = std::make_unique<RDP::Codecs::CClearCodecDecoder<RdpColorRGBA>>(facade);
    volatile uint32_t sink = 0;
    size_t at = 2;
    for (int streams = 0; at < size && streams < 64; ++streams) {
        size_t length = data[at];
        if (at + 1 < size) length |= size_t{data[at + 1]} << 8;
        at += 2;
        if (length > size - std::min(at, size)) length = size - std::min(at, size);
        std::unique_ptr<uint8_t[]> stream(new uint8_t[length ? length : 1]);
        if (length) std::memcpy(stream.get(), data + at, length);
        at += length;
        RdpBuffer src(stream.get(), length), out;
        if (decoder->Decode(src, width, height, out)) {
            if (out.remaining() != size_t{width} * height * 4) __builtin_trap();
            uint32_t sum = 0;
            for (const unsigned char* p = out.p; p < out.end; ++p) sum += *p;
            sink = sink + sum;
        } else if (out.p || out.end) {
            __builtin_trap();
        }
    }
    return 0;
}
