#pragma once
// Shared by the bulk decompressor fuzz targets: the input is a run of packets
// [flags][length u16 LE][payload], decoded in order by one decompressor. Each payload is copied into
// a buffer of exactly its size, so a read past it is caught. `flagsMask`/`flagsSet` pin the
// compression type of a target. The same packets also go through two bare decoders, one with each
// bit reader word (the 32-bit machines' and the 64-bit ones'), which must agree on every result and
// output byte, and on the history: all of it for MPPC, whose copies may read anywhere in the window,
// the part written for RDP 6.0, whose short copies may write ahead of the output.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "Session/Bulk/CRdpBulkDataDecompressor.h"

template <class Word>
inline bool DecompressWith(RDP::CMppcDecompressor& d, uint8_t flags, const RdpReader& payload) {
    if (flags & RDP::CRdpBulkDataDecompressor::Flags::Flushed) d.Flush();
    const unsigned type = flags & RDP::CRdpBulkDataDecompressor::Flags::CompressionTypeMask;
    if (type == RDP::CRdpBulkDataDecompressor::CompressionType::Rdp60) return d.DecompressRdp60With<Word>(payload, flags);
    if (flags & RDP::CRdpBulkDataDecompressor::Flags::AtFront) d.AtFront();
    return d.DecompressOnlyWith<Word>(flags, payload);
}

inline void RunBulkFuzzInput(const uint8_t* data, size_t size, uint8_t flagsMask, uint8_t flagsSet) {
    // Made once (each zeroes a 96 KB buffer) and flushed for every input, which leaves a
    // decompressor as a new one for all that it reads.
    static const auto d = std::make_unique<RDP::CRdpBulkDataDecompressor>();
    static const auto narrow = std::make_unique<RDP::CMppcDecompressor>();
    static const auto wide = std::make_unique<RDP::CMppcDecompressor>();
    d->Flush();
    narrow->Flush();
    wide->Flush();
    RdpReader in(data, size);
    while (in.has(3)) {
        const uint8_t flags = static_cast<uint8_t>((in.in_uint8() & flagsMask) | flagsSet);
        size_t length = in.in_uint16_le();
        if (length > in.remaining()) length = in.remaining();
        std::unique_ptr<uint8_t[]> payload(new uint8_t[length ? length : 1]);
        in.in_copy(payload.get(), length);
        const int result = d->Decompress(flags, RdpBuffer(payload.get(), length));
        if (result == RDP::CRdpBulkDataDecompressor::Result::Decompressed) {
            const RDP::CMppcDecompressor& m = d->getDecompressor();
            if (m.getOutputSize() == 0 || m.getOutputStart() + m.getOutputSize() > RDP::CMppcDecompressor::kHistorySize ||
                m.getHistoryOffset() != m.getOutputStart() + m.getOutputSize()) {
                __builtin_trap();
            }
        } else if (result == RDP::CRdpBulkDataDecompressor::Result::Failed && d->getOutputSize() != 0) {
            __builtin_trap();
        }
        if (d->getDecompressor().getHistoryOffset() > RDP::CMppcDecompressor::kHistorySize) __builtin_trap();

        const RdpReader view(payload.get(), length);
        const bool narrowOk = DecompressWith<uint32_t>(*narrow, flags, view);
        const bool wideOk = DecompressWith<uint64_t>(*wide, flags, view);
        if (narrowOk != wideOk || narrow->getHistoryOffset() != wide->getHistoryOffset() ||
            narrow->getOutputSize() != wide->getOutputSize() ||
            std::memcmp(narrow->getOutput(), wide->getOutput(), narrow->getOutputSize()) != 0) {
            __builtin_trap();
        }
        for (unsigned i = 0; i < 4; ++i)
            if (narrow->getOffsetCache(i) != wide->getOffsetCache(i)) __builtin_trap();
    }
    const bool rdp60 = (flagsSet & RDP::CRdpBulkDataDecompressor::Flags::CompressionTypeMask) ==
                       RDP::CRdpBulkDataDecompressor::CompressionType::Rdp60;
    const size_t written = rdp60 ? narrow->getHistoryOffset() : RDP::CMppcDecompressor::kHistorySize;
    if (std::memcmp(narrow->getHistory(), wide->getHistory(), written) != 0) __builtin_trap();
}
