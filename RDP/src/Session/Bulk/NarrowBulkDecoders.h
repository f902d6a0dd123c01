#pragma once
// MPPC and RDP 6.0 decoders for 32-bit machines (CMppcDecompressor takes them where a register has
// 32 bits). A 32-bit in-order machine pays for every instruction, and shifting a buffered word plus
// its bookkeeping is a good part of a literal's cost. So these decoders keep no buffer: they keep
// the bit position and load the four bytes under it for a token (two unaligned loads, and a byte
// swap for MPPC), which gives 25 bits or more, two literals' worth. Near the end of the payload the
// rest is copied in front of zeros, where loads need no check.
//
// Both decode the whole payload [in, in + length) into history from pos on; on success pos is
// moved to the end of the output. history has CMppcDecompressor::kHistorySize bytes and 16 of
// slack behind them, which RDP 6.0's word copies may write. Results, output and history match the
// 64-bit readers' on every input.
#include <cstddef>
#include <cstdint>

namespace RDP {

bool DecodeMppcNarrow(bool window64K, unsigned char* history, uint32_t& pos, const unsigned char* in, size_t length);
// The payload must end with the end-of-stream symbol. The copy-offset cache (4 entries) is updated
// by every copy decoded, whatever the outcome.
bool DecodeRdp60Narrow(unsigned char* history, uint32_t& pos, uint32_t* offsetCache, const unsigned char* in,
                       size_t length);

}  // namespace RDP
