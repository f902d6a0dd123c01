// RDP 6.0 through the bulk decompressor: any flush/at-front flags, always compressed, type 2.
#include <cstddef>
#include <cstdint>

#include "bulk_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RunBulkFuzzInput(data, size, 0xC0, 0x22);
    return 0;
}
