#pragma once
// CMppcDecompressor: the connection's bulk decompression history and the decoders that write into
// it: MPPC with an 8 KB or a 64 KB window, and RDP 6.0 (Huffman-coded literals and copies with a
// four-entry copy-offset cache).
//
// Output is produced in place in the 64 KB history; after a successful call it is getOutput() for
// getOutputSize() bytes, valid until the next call. A failed payload leaves the history offset
// where it was (except a payload that produced nothing, which rewinds it to 0), so the server's next
// flush or at-front resynchronises.
//
// Every read stays inside the payload and every write inside the history: a copy whose source lies
// outside the history that has been written (MPPC: outside the window; RDP 6.0: before the start of
// the history) or whose output would pass the end of the history fails the payload.
//
// Threads: the connection's receive thread only.
#include <cstddef>
#include <cstdint>

#include "Utils/RdpBuffer.h"

namespace RDP {

class CMppcDecompressor {
public:
    static constexpr uint32_t kHistorySize = 65536;
    static constexpr uint32_t kHalfHistory = kHistorySize / 2;
    // Bit 0 of DecompressOnly's flags: the 64 KB window ("RDP 5.0") instead of 8 KB ("RDP 4.0").
    static constexpr unsigned kWindow64K = 0x01;

    CMppcDecompressor();
    CMppcDecompressor(const CMppcDecompressor&) = delete;
    CMppcDecompressor& operator=(const CMppcDecompressor&) = delete;

    // MPPC over the remaining bytes of data (which is not moved). True when at least one byte was
    // produced and every bit of the payload was used (trailing zero bits of the last byte allowed).
    bool DecompressOnly(unsigned char flags, const RdpReader& data);
    // The same with the decoder of that register width (uint32_t: NarrowBulkDecoders.h; uint64_t:
    // a 64-bit bit reader); DecompressOnly takes the machine's. Both give the same result on every
    // input.
    template <class Word>
    bool DecompressOnlyWith(unsigned char flags, const RdpReader& data);
    // RDP 6.0 over the remaining bytes of data; flags carry the at-front bit (0x40). The payload
    // must end with the end-of-stream symbol; bytes after it are ignored.
    bool DecompressRdp60(const RdpReader& data, unsigned flags);
    // The same with the decoder of that register width, as for MPPC; DecompressRdp60 takes the
    // machine's. Both give the same result on every input.
    template <class Word>
    bool DecompressRdp60With(const RdpReader& data, unsigned flags);

    void AtFront();
    // Keeps the last 32 KB of history at its start and continues behind them; false (and nothing
    // moved) when fewer than 32 KB have been written.
    bool AtFrontHalfSlide();
    void Flush();

    const unsigned char* getOutput() const { return history() + m_outputStart; }
    uint32_t getOutputSize() const { return m_outputSize; }
    uint32_t getOutputStart() const { return m_outputStart; }
    uint32_t getHistoryOffset() const { return m_historyOffset; }
    const unsigned char* getHistory() const { return history(); }
    // The copy-offset cache of RDP 6.0, entry 0 the most recent.
    uint32_t getOffsetCache(unsigned index) const { return index < 4 ? m_offsetCache[index] : 0; }
    bool isFlushed() const { return m_flushed; }

private:
    unsigned char* history() { return m_buffer + m_base; }
    const unsigned char* history() const { return m_buffer + m_base; }
    bool Finish(uint32_t position);
    // The decoders with a 64-bit bit reader, for machines whose registers have 64 bits.
    bool DecodeMppcWide(bool window64K, const unsigned char* data, size_t length);
    bool DecodeRdp60Wide(const unsigned char* data, size_t length);

    uint32_t m_outputStart = 0;
    uint32_t m_historyOffset = 0;
    bool m_flushed = true;
    uint32_t m_outputSize = 0;
    uint32_t m_offsetCache[4] = {0, 0, 0, 0};
    // The slack behind the history takes the overshoot of RDP 6.0's short copies, which write whole
    // words; no output or copy source ever lies there.
    static constexpr uint32_t kSlack = 16;
    // The history is kHistorySize bytes (and the slack) from m_base in a buffer with room for one
    // more half: RDP 6.0's at-front keeps the last half by moving the base up to it, and moves
    // bytes (back to the buffer's start) only when the base has no room left, one at-front in two.
    static constexpr uint32_t kBufferSize = kHistorySize + kSlack + kHalfHistory;
    uint32_t m_base = 0;
    alignas(16) unsigned char m_buffer[kBufferSize];
};

}  // namespace RDP
