// MPPC (8 KB and 64 KB windows) through the bulk decompressor: any flush/at-front flags, always
// compressed, type 0 or 1.
#include <cstddef>
#include <cstdint>

#include "bulk_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RunBulkFuzzInput(data, size, 0xC1, 0x20);
    return 0;
}
