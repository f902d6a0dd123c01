#pragma once
// The bulk streams kept in this folder (README.md): how each was made and the FNV-1a of what it
// decodes to (the joined output of all its packets from an empty history). The benchmarks, the
// instruction-count program and the unit tests read this one table.
#include <cstddef>
#include <cstdint>

#include "tests/TestSupport/BulkEncoder.h"

namespace qelbench {

struct BulkStream {
    const char* name;  // the file is <name>.bin
    bool photo;        // the photograph-like frame, else noise (made by the instruction-count program)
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
    {"bulk-mppc8k-photo", true, qeltest::BulkFormat::Mppc8K, 262144, 4000, kPhotoHash},
    {"bulk-mppc64k-photo", true, qeltest::BulkFormat::Mppc64K, 262144, 16000, kPhotoHash},
    {"bulk-rdp60-photo", true, qeltest::BulkFormat::Rdp60, 262144, 16000, kPhotoHash},
    {"bulk-mppc8k-noise", false, qeltest::BulkFormat::Mppc8K, 131072, 4000, kNoiseHash},
    {"bulk-mppc64k-noise", false, qeltest::BulkFormat::Mppc64K, 131072, 16000, kNoiseHash},
    {"bulk-rdp60-noise", false, qeltest::BulkFormat::Rdp60, 131072, 16000, kNoiseHash},
};

}  // namespace qelbench
