// Fuzzes the pointer shape conversion with server-chosen shapes: sizes, depths and declared mask
// lengths that may disagree with the bytes that arrived. Input: width (u8), height (u8), xorBpp
// (u8), flags (u8: bit 0 gives a colour table), xorLength (u16 LE), andLength (u16 LE), then the
// XOR mask's bytes (up to xorLength, cut at the end of the input) and the AND mask's bytes (the
// rest, up to andLength). Each mask is copied into a buffer of exactly its size and the output has
// exactly width x height words, so any read or write past them is caught. Properties: a refused
// shape (result 0) leaves the output transparent; every output value is written; both outputs agree
// on which pixels are inverted.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "RDPHelpers/ConvertCursor.h"
#include "Utils/RdpBuffer.h"

namespace {

void Require(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RdpReader in(data, size);
    const uint8_t width = in.in_uint8(), height = in.in_uint8(), bpp = in.in_uint8(), flags = in.in_uint8();
    const uint16_t xorLength = in.in_uint16_le(), andLength = in.in_uint16_le();
    if (!in.ok()) return 0;
    const size_t xorBytes = in.remaining() < xorLength ? in.remaining() : xorLength;
    std::vector<uint8_t> xorMask(in.p, in.p + xorBytes);
    in.in_skip(xorBytes);
    const size_t andBytes = in.remaining() < andLength ? in.remaining() : andLength;
    std::vector<uint8_t> andMask(in.p, in.p + andBytes);

    std::vector<uint32_t> palette(256);
    for (size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint32_t>(i * 0x01030507u);

    RDP::CRdpCursor cursor;
    cursor.width = width;
    cursor.height = height;
    cursor.xorBpp = bpp;
    cursor.xorLength = xorLength;
    cursor.andLength = andLength;
    // Exactly-sized heap copies: an over-read lands outside them.
    std::unique_ptr<uint8_t[]> xorCopy(new uint8_t[xorBytes ? xorBytes : 1]);
    std::unique_ptr<uint8_t[]> andCopy(new uint8_t[andBytes ? andBytes : 1]);
    std::copy(xorMask.begin(), xorMask.end(), xorCopy.get());
    std::copy(andMask.begin(), andMask.end(), andCopy.get());
    cursor.xorMask = RdpBuffer(xorCopy.get(), xorBytes);
    cursor.andMask = RdpBuffer(andCopy.get(), andBytes);

    const size_t n = size_t{width} * height;
    std::unique_ptr<uint32_t[]> bgra(new uint32_t[n ? n : 1]), again(new uint32_t[n ? n : 1]), rgba(new uint32_t[n ? n : 1]);
    for (size_t i = 0; i < n; ++i) {
        bgra[i] = rgba[i] = 0xDEADBEEF;
        again[i] = 0x0BADF00D;
    }
    const uint32_t* table = (flags & 1) ? palette.data() : nullptr;
    const int r1 = RDPHelpers::ConvertCursorBGRA(&cursor, bgra.get(), table);
    const int r2 = RDPHelpers::ConvertCursorRGBA(&cursor, rgba.get(), table);
    const int r3 = RDPHelpers::ConvertCursorBGRA(&cursor, again.get(), table);
    Require(r1 == r2 && r1 == r3);
    for (size_t i = 0; i < n; ++i) {
        Require(bgra[i] == again[i]);  // every value is written, whatever was there
        if (!r1) Require(bgra[i] == 0 && rgba[i] == 0);
        Require((bgra[i] == 0xBF654321u) == (rgba[i] == 0xBF214365u));
    }
    return 0;
}
