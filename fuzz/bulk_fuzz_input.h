#pragma once
// Shared by the bulk decompressor fuzz targets: the input is a run of packets
// [flags][length u16 LE][payload], decoded in order by one decompressor. Each payload is copied into
// a buffer of exactly its size, so a read past it is caught. `flagsMask`/`flagsSet` pin the
// compression type of a target.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "Session/Bulk/CRdpBulkDataDecompressor.h"

inline void RunBulkFuzzInput(const uint8_t* data, size_t size, uint8_t flagsMask, uint8_t flagsSet) {
    auto d = std::make_unique<RDP::CRdpBulkDataDecompressor>();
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
    }
}
