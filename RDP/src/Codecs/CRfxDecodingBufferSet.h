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

    short* Y() { return planes_[0]; }
    short* Cb() { return planes_[1]; }
    short* Cr() { return planes_[2]; }
    short* Temp() { return planes_[3]; }
    uint32_t* Output() { return output_; }
    const uint32_t* Output() const { return output_; }

private:
    alignas(16) short planes_[4][kPlaneSize];
    alignas(16) uint32_t output_[kPlaneSize];
};

}  // namespace Codecs
}  // namespace RDP
