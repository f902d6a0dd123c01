#pragma once
// CRfxDecodingBufferSet: the scratch of one RemoteFX tile: the Y, Cb, Cr and temporary coefficient
// planes (4,096 signed 16-bit values each) and the 64 x 64 output pixels (32 bits each, rows packed,
// top row first). Everything starts on a 16-byte boundary for the vector paths. Made once by its
// owner and reused for every tile; it allocates nothing itself.
//
// Threads: whichever thread owns it; one tile at a time.
#include <cstdint>

namespace RDP {
namespace Codecs {

class CRfxDecodingBufferSet {
public:
    static const int kPlaneSize = 4096;

    CRfxDecodingBufferSet() {}
    CRfxDecodingBufferSet(const CRfxDecodingBufferSet&) = delete;
    CRfxDecodingBufferSet& operator=(const CRfxDecodingBufferSet&) = delete;

    short* Y() { return planes_ + 0 * kPlaneStride; }
    short* Cb() { return planes_ + 1 * kPlaneStride; }
    short* Cr() { return planes_ + 2 * kPlaneStride; }
    short* Temp() { return planes_ + 3 * kPlaneStride; }
    uint32_t* Output() { return output_; }
    const uint32_t* Output() const { return output_; }

private:
    // Planes a whole number of 4 KB apart make the transform's loads from one and stores to another
    // collide in the CPU's address disambiguation; a small offset between them avoids that.
    static const int kPlaneStride = kPlaneSize + 128;

    alignas(16) short planes_[4 * kPlaneStride];
    alignas(16) uint32_t output_[kPlaneSize];
};

}  // namespace Codecs
}  // namespace RDP
