#pragma once
// The records of the graphics updates that the dispatcher acts on, and their readers. A reader takes
// the update's cursor, checks that every byte of its record is there, fills the record and moves
// the cursor past it; a record that does not fit leaves the reader false (the update is then
// malformed). Masks and bitmap data stay views into the update's buffer.
//
// Threads: whoever owns the cursor (the graphics thread).
#include <cstdint>

#include "Graphics/CRdpImage.h"
#include "Graphics/CRdpRect.h"
#include "Graphics/RdpColorTableEntries.h"
#include "Utils/RdpBuffer.h"

namespace RDP {

// TS_BITMAP_DATA of a Bitmap update: where it goes (edges inclusive on the wire) and the encoded
// image (codec classic; its compression header already stepped over).
struct tagTS_BITMAP_DATA {
    CRdpRect destination;
    CRdpImage image;
};

// TS_COLORPOINTERATTRIBUTE and TS_FP_LARGEPOINTERATTRIBUTE: one pointer shape for a cache slot. The
// mask lengths are 32-bit on the large form.
struct tagTS_POINTERATTRIBUTE {
    uint16_t cacheIndex = 0;
    uint16_t xorBpp = 0;
    uint16_t hotX = 0;
    uint16_t hotY = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint32_t xorLength = 0;
    uint32_t andLength = 0;
    RdpReader xorMask;  // exactly xorLength bytes
    RdpReader andMask;  // exactly andLength bytes
};

// TS_SURFCMD_SET_SURF_BITS / TS_SURFCMD_STREAM_SURF_BITS after cmdType: edges exclusive on the wire.
struct tagTS_SURFCMD_SURF_BITS {
    CRdpRect destination;
    CRdpImage image;
};

// TS_FRAME_MARKER after cmdType.
struct tagTS_FRAME_MARKER {
    enum Action : uint16_t { kBegin = 0, kEnd = 1 };
    uint16_t frameAction = 0;
    uint32_t frameId = 0;  // 0 when the marker carries none
};

struct UpdateRecords {
    static const unsigned kPaletteEntries = 256;
    static const uint16_t kBitmapCompression = 0x0001;
    static const uint16_t kNoBitmapCompressionHeader = 0x0400;
    static const unsigned kCompressionHeaderSize = 8;

    // One TS_BITMAP_DATA. With skipCompressionHeader, a compressed bitmap that carries the 8-byte
    // TS_CD_HEADER has it stepped over; a bitmapLength too short to hold it fails.
    static bool ReadBitmapData(RdpReader& cursor, bool skipCompressionHeader, tagTS_BITMAP_DATA& bitmap);
    // TS_UPDATE_PALETTE_DATA after updateType: false unless it holds exactly 256 entries, all there.
    static bool ReadPalette(RdpReader& cursor, CRdpPaletteEntry (&entries)[kPaletteEntries]);
    // TS_COLORPOINTERATTRIBUTE; xorBpp is given by the caller (24 for the colour form).
    static bool ReadColorPointer(RdpReader& cursor, uint16_t xorBpp, tagTS_POINTERATTRIBUTE& pointer);
    // TS_FP_LARGEPOINTERATTRIBUTE, xorBpp included.
    static bool ReadLargePointer(RdpReader& cursor, tagTS_POINTERATTRIBUTE& pointer);
    static bool ReadSurfaceBits(RdpReader& cursor, tagTS_SURFCMD_SURF_BITS& bits);
    static bool ReadFrameMarker(RdpReader& cursor, tagTS_FRAME_MARKER& marker);
};

}  // namespace RDP
