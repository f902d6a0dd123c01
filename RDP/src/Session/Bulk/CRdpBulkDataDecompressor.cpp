/*
 * Applies a payload's flush and at-front flags to the shared history, then picks the decoder by
 * the type in the low four bits.
 */
#include "Session/Bulk/CRdpBulkDataDecompressor.h"

#include "PAL/RdpTrace.h"

namespace RDP {

namespace {
const char* TypeName(unsigned type) {
    switch (type) {
        case CRdpBulkDataDecompressor::CompressionType::Rdp40: return "RDP 4.0";
        case CRdpBulkDataDecompressor::CompressionType::Rdp50: return "RDP 5.0";
        case CRdpBulkDataDecompressor::CompressionType::Rdp60: return "RDP 6.0";
        case CRdpBulkDataDecompressor::CompressionType::Rdp61: return "RDP 6.1";
        default: return "Unknown";
    }
}
}  // namespace

int CRdpBulkDataDecompressor::Decompress(unsigned char flags, const RdpReader& data) {
    // A reader that is not ok() is refused before any flag can change the history.
    if (!data.ok()) return Result::Failed;
    const unsigned type = flags & Flags::CompressionTypeMask;
    if (flags & Flags::Flushed) m_decompressor.Flush();
    // RDP 6.0 handles at-front itself: it keeps half of the history.
    if ((flags & Flags::AtFront) && type != CompressionType::Rdp60) m_decompressor.AtFront();
    // Tested only after the history flags, which count on uncompressed payloads too: 0x80 alone
    // flushes, then returns NotCompressed.
    if (!(flags & Flags::Compressed)) return Result::NotCompressed;

    RdpTrace::print(9, "Decompressing packet compressed using %s Bulk Compression", TypeName(type));
    bool ok;
    switch (type) {
        case CompressionType::Rdp40:
        case CompressionType::Rdp50:
            // The type doubles as the window flag: Rdp50 is 1, which is kWindow64K, and Rdp40 is
            // 0, the 8 KB window.
            ok = m_decompressor.DecompressOnly(static_cast<unsigned char>(type), data);
            break;
        case CompressionType::Rdp60:
            ok = m_decompressor.DecompressRdp60(data, flags);
            break;
        // Rdp61 and the undefined types 4 to 15 fail here, with any flush or at-front already
        // applied.
        default:
            ok = false;
            break;
    }
    return ok ? Result::Decompressed : Result::Failed;
}

}  // namespace RDP
