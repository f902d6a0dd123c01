#pragma once
// CRdpBulkDataDecompressor: the connection's one bulk decompressor. Share data, fast-path updates
// and virtual-channel chunks all decompress through it, since the server keeps one compression
// history for all of them.
//
// Decompress() takes the compression flags of a payload (share data: generalCompressedType;
// fast path: compressionFlags; channel chunks: bits 16-23 of the chunk flags) and exactly the
// payload's bytes. It applies the flush and at-front flags, then decodes:
//   Failed         the payload is corrupt or of an unsupported type;
//   Decompressed   the output is getOutput() for getOutputSize() bytes, inside the history: copy it
//                  out before the next call;
//   NotCompressed  use the payload unchanged.
// The payload cursor is never moved.
//
// Threads: the connection's receive thread only.
#include <cstdint>

#include "Session/Bulk/CMppcDecompressor.h"
#include "Utils/RdpBuffer.h"

namespace RDP {

class CRdpBulkDataDecompressor {
public:
    struct Flags {
        enum xcode_enum : unsigned char {
            CompressionTypeMask = 0x0F,
            Compressed = 0x20,  // PACKET_COMPRESSED
            AtFront = 0x40,     // PACKET_AT_FRONT
            Flushed = 0x80,     // PACKET_FLUSHED
        };
    };
    struct CompressionType {
        enum xcode_enum : unsigned char {
            Rdp40 = 0,  // MPPC, 8 KB window
            Rdp50 = 1,  // MPPC, 64 KB window
            Rdp60 = 2,
            Rdp61 = 3,  // not supported
        };
    };
    struct Result {
        enum xcode_enum { Failed = 0, Decompressed = 1, NotCompressed = 2 };
    };

    CRdpBulkDataDecompressor() = default;
    CRdpBulkDataDecompressor(const CRdpBulkDataDecompressor&) = delete;
    CRdpBulkDataDecompressor& operator=(const CRdpBulkDataDecompressor&) = delete;

    int Decompress(unsigned char flags, const RdpReader& data);

    const unsigned char* getOutput() const { return m_decompressor.getOutput(); }
    uint32_t getOutputSize() const { return m_decompressor.getOutputSize(); }
    // Before a new connection attempt: the next server starts from an empty history.
    void Flush() { m_decompressor.Flush(); }
    const CMppcDecompressor& getDecompressor() const { return m_decompressor; }

private:
    CMppcDecompressor m_decompressor;
};

}  // namespace RDP
