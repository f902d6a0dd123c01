#pragma once
// Test-only RLGR1/RLGR3 encoder, written from the published description of the codes, to round-trip
// the decoder. Bits most significant first; the last byte is padded with zero bits.
#include <cstdint>
#include <vector>

namespace rfxtest {

std::vector<uint8_t> RlgrEncode(const short* values, int count, bool rlgr3);

// Packs a string of '0' and '1' (other characters ignored) into bytes, most significant bit first.
std::vector<uint8_t> BitString(const char* bits);

}  // namespace rfxtest
