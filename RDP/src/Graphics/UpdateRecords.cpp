/*
 * Turns the bytes of graphics and pointer updates into records: bitmap rectangles, palettes,
 * pointer shapes, surface bits and frame markers. Each reader takes the caller's cursor, checks
 * that the leading fixed fields are there, reads them in wire order and leaves the cursor behind
 * what it took. The two pointer readers differ in their fixed fields and share the step that takes
 * the masks; surface bits leave their image to the secondary order decoder. On false the record
 * may be partly filled, so it is usable only after true.
 */
#include "Graphics/UpdateRecords.h"

#include "Graphics/CRdpSecondaryOrderDecoder.h"
#include "PAL/RdpTrace.h"

namespace RDP {

bool UpdateRecords::ReadBitmapData(RdpReader& cursor, bool skipCompressionHeader, tagTS_BITMAP_DATA& bitmap) {
    // Nine 16-bit fields: four edges, then width, height, bpp, flags and length.
    if (!cursor.need(18)) return false;
    const uint16_t left = cursor.in_uint16_le();
    const uint16_t top = cursor.in_uint16_le();
    const uint16_t right = cursor.in_uint16_le();
    const uint16_t bottom = cursor.in_uint16_le();
    // Inclusive edges: right < left gives an empty (non-positive) width, never a wrapped one.
    bitmap.destination = CRdpRect(left, top, int32_t{right} - left + 1, int32_t{bottom} - top + 1);
    CRdpImage& image = bitmap.image;
    image = CRdpImage();
    image.width = cursor.in_uint16_le();
    image.height = cursor.in_uint16_le();
    image.bpp = cursor.in_uint16_le();
    image.flags = cursor.in_uint16_le();
    image.codecId = CRdpImage::kCodecClassic;
    image.dataLength = cursor.in_uint16_le();
    // Steps over the header so that data and dataLength cover the encoded bitmap alone. The length
    // is tested first, so the subtraction cannot go below zero.
    if (skipCompressionHeader && (image.flags & kBitmapCompression) && !(image.flags & kNoBitmapCompressionHeader)) {
        if (image.dataLength < kCompressionHeaderSize) {
            RdpTrace::print(1, "Bitmap update: bitmapLength %u cannot hold its compression header", image.dataLength);
            return false;
        }
        if (!cursor.in_skip(kCompressionHeaderSize)) return false;
        image.dataLength -= kCompressionHeaderSize;
    }
    if (!cursor.in_sub(image.data, image.dataLength)) {
        RdpTrace::print(1, "Bitmap update: bitmapLength %u beyond the update", image.dataLength);
        return false;
    }
    return true;
}

// Accepts only a full table. Both checks come before the first entry is written, so a refused
// palette leaves the caller's entries as they were.
bool UpdateRecords::ReadPalette(RdpReader& cursor, CRdpPaletteEntry (&entries)[kPaletteEntries]) {
    if (!cursor.need(6)) return false;
    cursor.in_skip(2);  // pad2Octets
    const uint32_t count = cursor.in_uint32_le();
    if (count != kPaletteEntries) {
        RdpTrace::print(1, "Palette update: %u colours", count);
        return false;
    }
    if (!cursor.need(kPaletteEntries * 3)) return false;
    for (CRdpPaletteEntry& e : entries) {
        e.red = cursor.in_uint8();
        e.green = cursor.in_uint8();
        e.blue = cursor.in_uint8();
    }
    return true;
}

namespace {

// The masks follow the attribute fields: the XOR mask first, then the AND mask. A trailing pad byte
// is left where it is.
bool ReadPointerMasks(RdpReader& cursor, tagTS_POINTERATTRIBUTE& pointer) {
    // Summed in 64 bits because a large pointer's lengths are 32-bit fields: 0xFFFFFFFF + 1 would
    // wrap to 0 and pass.
    if (!cursor.has(uint64_t{pointer.xorLength} + pointer.andLength)) {
        RdpTrace::print(1, "Pointer: masks of %u + %u bytes beyond the update", pointer.xorLength, pointer.andLength);
        cursor.fail();
        return false;
    }
    return cursor.in_sub(pointer.xorMask, pointer.xorLength) && cursor.in_sub(pointer.andMask, pointer.andLength);
}

}  // namespace

// The depth comes from the caller, as this form has no field for it; the 14 bytes are seven 16-bit
// fields.
bool UpdateRecords::ReadColorPointer(RdpReader& cursor, uint16_t xorBpp, tagTS_POINTERATTRIBUTE& pointer) {
    if (!cursor.need(14)) return false;
    pointer.xorBpp = xorBpp;
    pointer.cacheIndex = cursor.in_uint16_le();
    pointer.hotX = cursor.in_uint16_le();
    pointer.hotY = cursor.in_uint16_le();
    pointer.width = cursor.in_uint16_le();
    pointer.height = cursor.in_uint16_le();
    // The lengths arrive AND first, the opposite of the order of the masks themselves.
    pointer.andLength = cursor.in_uint16_le();
    pointer.xorLength = cursor.in_uint16_le();
    return ReadPointerMasks(cursor, pointer);
}

bool UpdateRecords::ReadLargePointer(RdpReader& cursor, tagTS_POINTERATTRIBUTE& pointer) {
    // Six 16-bit fields and two 32-bit mask lengths.
    if (!cursor.need(20)) return false;
    pointer.xorBpp = cursor.in_uint16_le();
    pointer.cacheIndex = cursor.in_uint16_le();
    pointer.hotX = cursor.in_uint16_le();
    pointer.hotY = cursor.in_uint16_le();
    pointer.width = cursor.in_uint16_le();
    pointer.height = cursor.in_uint16_le();
    pointer.andLength = cursor.in_uint32_le();
    pointer.xorLength = cursor.in_uint32_le();
    return ReadPointerMasks(cursor, pointer);
}

bool UpdateRecords::ReadSurfaceBits(RdpReader& cursor, tagTS_SURFCMD_SURF_BITS& bits) {
    if (!cursor.need(8)) return false;
    const uint16_t left = cursor.in_uint16_le();
    const uint16_t top = cursor.in_uint16_le();
    const uint16_t right = cursor.in_uint16_le();
    const uint16_t bottom = cursor.in_uint16_le();
    // Right and bottom are exclusive here, unlike in ReadBitmapData: edges 0 and 64 give width 64,
    // with no 1 added.
    bits.destination = CRdpRect(left, top, int32_t{right} - left, int32_t{bottom} - top);
    bits.image = CRdpImage();
    if (!CRdpSecondaryOrderDecoder::ParseBitmapEx(cursor, bits.image)) {
        RdpTrace::print(1, "Surface bits: bitmap data beyond the update");
        cursor.fail();
        return false;
    }
    return true;
}

bool UpdateRecords::ReadFrameMarker(RdpReader& cursor, tagTS_FRAME_MARKER& marker) {
    // Asks only for frameAction, since frameId may be absent.
    if (!cursor.need(2)) return false;
    marker.frameAction = cursor.in_uint16_le();
    // Some servers end the marker after frameAction; the frame is then number 0.
    marker.frameId = cursor.empty() ? 0 : cursor.in_uint32_le();
    // frameId is read without a check of its own, so the cursor's state decides whether a cut-off
    // one is refused.
    return cursor.ok();
}

}  // namespace RDP
