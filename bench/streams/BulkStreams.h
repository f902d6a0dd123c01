#pragma once
// The bulk streams kept in this folder (README.md): how each was made and the FNV-1a of what it
// decodes to (the joined output of all its packets from an empty history). The benchmarks, the
// instruction-count program and the unit tests read this one table.
#include <cstddef>
#include <cstdint>

#include "tests/TestSupport/BulkEncoder.h"

namespace qelbench {

// What a stream carries: the instruction-count program's photograph-like frame or noise, as a
// 16-bpp bitmap; or the photograph as a 32-bpp bitmap at 15-bit colour (the low three bits of each
// colour cleared, as a picture reduced to thousands of colours), which has longer matches: these
// the test compressor made. Or what a server sent (recorded by record.sh, not made again here).
enum class BulkContent : uint8_t { Photo16, Noise16, SmoothPhoto32, Recorded };

struct BulkStream {
    const char* name;  // the file is <name>.bin
    BulkContent content;
    qeltest::BulkFormat format;
    uint32_t sourceBytes, packetLimit;
    uint64_t hash;
};

inline uint64_t Fnv1a(const uint8_t* data, size_t size) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001b3ull;
    return h;
}

constexpr uint64_t kPhotoHash = 0x11166a36d550459full, kNoiseHash = 0xd9d98b527c37448dull;

constexpr BulkStream kBulkStreams[] = {
    {"bulk-mppc8k-photo", BulkContent::Photo16, qeltest::BulkFormat::Mppc8K, 262144, 4000, kPhotoHash},
    {"bulk-mppc64k-photo", BulkContent::Photo16, qeltest::BulkFormat::Mppc64K, 262144, 16000, kPhotoHash},
    {"bulk-rdp60-photo", BulkContent::Photo16, qeltest::BulkFormat::Rdp60, 262144, 16000, kPhotoHash},
    {"bulk-mppc8k-noise", BulkContent::Noise16, qeltest::BulkFormat::Mppc8K, 131072, 4000, kNoiseHash},
    {"bulk-mppc64k-noise", BulkContent::Noise16, qeltest::BulkFormat::Mppc64K, 131072, 16000, kNoiseHash},
    {"bulk-rdp60-noise", BulkContent::Noise16, qeltest::BulkFormat::Rdp60, 131072, 16000, kNoiseHash},
    {"bulk-rdp60-photo-smooth", BulkContent::SmoothPhoto32, qeltest::BulkFormat::Rdp60, 262144, 16000, 0x1e537e3a20f092a5ull},
    // xrdp 0.9.21 showing the photograph on a 384 x 256 desktop at 32 bpp: its planar bitmaps
    // through MPPC-64K (packets up to 16252 bytes).
    {"bulk-mppc64k-xrdp-photo", BulkContent::Recorded, qeltest::BulkFormat::Mppc64K, 325556, 0, 0xa254516180eff3dbull},
};

}  // namespace qelbench
