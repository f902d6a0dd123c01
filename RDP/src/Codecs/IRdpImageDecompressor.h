#pragma once
// IRdpImageDecompressor: the one door through which the graphics pipeline turns an encoded bitmap
// into pixels. The platform's drawing surface creates the implementation and hands it out for the
// whole connection.
//
// Destinations are packed rows of 4-byte pixels of the surface's pixel type, top row first, and
// must be 4-byte aligned. Every operation is told how many bytes its destination holds and never
// writes past them; sources are read only within the given length. Decoding operations return 1
// on success and 0 on failure; after a failure the destination may hold a partly decoded image.
//
// Threads: "gfx_loop" only (construction and deletion on the platform's set-up thread).
#include <cstddef>
#include <cstdint>

#include "Utils/RdpBuffer.h"

namespace RDP {
namespace Codecs {
class CRowBands;
class IRfxTileDecoder;
class IClearCodecDecoder;
class IRfxProgressiveTileDecoder;  // no such decoder exists: the slot is always null
}  // namespace Codecs

class IRdpImageDecompressor {
public:
    virtual ~IRdpImageDecompressor() = default;

    // The 256-entry colour table for 8-bit bitmaps, entries already pixels of the surface's type;
    // borrowed until the next call (null: none). It must outlive the decodes that use it.
    virtual void SetPalette(const uint32_t* palette) = 0;

    // A classic bitmap: raw rows at 8, 15, 16, 24 or 32 bits per pixel, or compressed (interleaved
    // RLE at 8 to 24, planar at 32). Its rows arrive bottom row first.
    virtual int DecompressRLEBitmapStream(unsigned char* destination, size_t destinationBytes, uint16_t width,
                                          uint16_t height, const unsigned char* source, uint32_t length,
                                          uint16_t bitsPerPixel, int compressed) = 0;

    // The same into rows `stride` pixels apart (stride at least width), as when a bitmap is decoded
    // in its place on a surface. -1 when this decompressor cannot write such rows (the caller then
    // decodes packed rows).
    virtual int DecompressRLEBitmapStreamStrided(unsigned char* destination, size_t destinationBytes, uint32_t stride,
                                                 uint16_t width, uint16_t height, const unsigned char* source,
                                                 uint32_t length, uint16_t bitsPerPixel, int compressed) {
        return -1;
    }

    // The RemoteFX tile decoder, owned by the decompressor; null when none was made.
    virtual Codecs::IRfxTileDecoder* GetRfxTileDecoder() = 0;
    // The ClearCodec decoder, owned by the decompressor; null when none was made.
    virtual Codecs::IClearCodecDecoder* GetClearCodecDecoder() = 0;
    // The progressive RemoteFX tile decoder: always null in this client.
    virtual Codecs::IRfxProgressiveTileDecoder* GetRfxProgressiveTileDecoder() = 0;

    // An NSCodec stream (the whole of `source` from its current pointer). Source row y goes to
    // destination row y (stride > 0) or height - 1 - y (stride < 0); |stride| is the row step in
    // pixels; 0 means -width, the first row landing on the last row of a width-wide image.
    virtual int DecompressNScodec(const RdpReader& source, uint32_t width, uint32_t height, uint32_t* destination,
                                  size_t destinationBytes, int32_t stride) = 0;

    // A planar (RDP 6.0) 32-bit bitmap into the pixels from destination's current pointer to its
    // end; `length` bytes from source's current pointer. keepAlpha keeps a decoded alpha plane.
    virtual int DecompressPlanarCodec(RdpBuffer& destination, uint16_t width, uint16_t height, const RdpReader& source,
                                      uint32_t length, bool keepAlpha) = 0;

    // Uncompressed 32-bit pixels (bytes blue, green, red, x); length must be width x 4 x height.
    // With flip the source's first row becomes the destination's last.
    virtual int DecompressNullCodec(unsigned char* destination, size_t destinationBytes, uint16_t width,
                                    uint16_t height, const unsigned char* source, uint32_t length, bool flip) = 0;

    // Bitmaps a band of rows at a time through `bands` (Codecs/CRowBands.h), which gives the size,
    // holds a few rows and takes each finished band; for drawing a bitmap too large to be held
    // whole. Rows go bottom row first: a classic bitmap, an NSCodec stream whose first row is the
    // bitmap's bottom one, uncompressed pixels whose first row is. 1 decoded, 0 failed (the bands
    // finished before the fault stay drawn), -1 not done by this decompressor.
    virtual int DecompressRLEBitmapStreamInBands(Codecs::CRowBands& bands, const unsigned char* source,
                                                 uint32_t length, uint16_t bitsPerPixel, int compressed) {
        return -1;
    }
    virtual int DecompressNScodecInBands(Codecs::CRowBands& bands, const RdpReader& source) { return -1; }
    virtual int DecompressNullCodecInBands(Codecs::CRowBands& bands, const unsigned char* source, uint32_t length) {
        return -1;
    }
};

}  // namespace RDP
