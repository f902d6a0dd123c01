#pragma once
// IRfxTileDecoder: how the RemoteFX message decoder reaches the tile decoder that the image
// decompressor owns, with the records a tile is handed over in.
//
// Threads: the graphics thread ("gfx_loop") only.
#include <cstdint>

#include "Utils/RdpBuffer.h"

namespace RDP {
namespace Codecs {

class CRfxDecodingBufferSet;

// Quantisation values of one table entry, one per sub-band, 0 to 15 each.
struct RfxQuant {
    uint8_t LL3 = 0, LH3 = 0, HL3 = 0, HH3 = 0, LH2 = 0, HL2 = 0, HH2 = 0, LH1 = 0, HL1 = 0, HH1 = 0;

    // A 5-byte table entry: byte 0 holds LL3 in its low nibble and LH3 in its high one, then
    // HL3/HH3, LH2/HL2, HH2/LH1, HL1/HH1.
    static RfxQuant FromBytes(const unsigned char bytes[5]) {
        RfxQuant q;
        uint8_t* v[10] = {&q.LL3, &q.LH3, &q.HL3, &q.HH3, &q.LH2, &q.HL2, &q.HH2, &q.LH1, &q.HL1, &q.HH1};
        for (int i = 0; i < 10; ++i) *v[i] = static_cast<uint8_t>((bytes[i / 2] >> ((i & 1) * 4)) & 0x0F);
        return q;
    }
};

// One tile as parsed: the three component ranges point into the message and own nothing.
struct RfxTile {
    uint8_t quantIdxY = 0, quantIdxCb = 0, quantIdxCr = 0;
    uint16_t xIdx = 0, yIdx = 0;
    uint16_t YLen = 0, CbLen = 0, CrLen = 0;
    RdpReader YData, CbData, CrData;
};

// What a tile's coefficients make the rest of its decode do beyond a tile of zeros, known once they
// are entropy decoded: the transform's shortcuts skip rows of zeros and treat a component of zeros
// apart, and the entropy decode's work follows its codes.
struct RfxTileContent {
    uint32_t codes = 0;          // entropy codes read, over the three components
    uint32_t components = 0;     // components with a coefficient other than 0
    uint32_t lowRowPixels = 0;   // output pixels of the rows lifted with a non-zero HL row, every level
    uint32_t highRowPixels = 0;  // the same for a non-zero LH or HH row
};

// Told a tile's content between its entropy decode and the rest.
class IRfxTileCharge {
public:
    // False: the rest of the tile is not done.
    virtual bool ChargeContent(const RfxTileContent& content) = 0;

protected:
    ~IRfxTileCharge() {}
};

class IRfxTileDecoder {
public:
    enum class Outcome { Decoded, Refused, Failed };
    // Decodes the tile into the buffer set's 64 x 64 output pixels, with the table entries at the
    // tile's quantisation indices (the caller has checked them against the table's size). rlgr1
    // non-zero selects RLGR1, zero RLGR3. False only for a missing table.
    virtual bool DecodeTile(RfxTile& tile, RfxQuant* quantTable, int rlgr1, CRfxDecodingBufferSet& buffers) = 0;
    // DecodeTile with `charge` told the content before the transform: Refused when it answered false
    // (the output is then not the tile's), Failed where DecodeTile is false. A decoder that cannot
    // tell its content decodes without asking.
    virtual Outcome DecodeCharged(RfxTile& tile, RfxQuant* quantTable, int rlgr1, CRfxDecodingBufferSet& buffers,
                                  IRfxTileCharge& charge) {
        (void)charge;
        return DecodeTile(tile, quantTable, rlgr1, buffers) ? Outcome::Decoded : Outcome::Failed;
    }
    virtual ~IRfxTileDecoder() {}
};

}  // namespace Codecs
}  // namespace RDP
