#pragma once
// A transport for fuzz targets that takes every write and reads nothing, and the framing of their inputs.
#include "Utils/RdpBuffer.h"
#include "tests/TestSupport/SinkSocket.h"

using SinkSocket = qeltest::SinkSocket;

// The next message of a fuzz input: a 16-bit little-endian length, then that many bytes (fewer at the
// end of the input). False when the input is used up.
inline bool NextMessage(RdpReader& input, RdpReader& message) {
    if (!input.has(2)) return false;
    const unsigned length = input.in_uint16_le();
    const size_t n = length < input.remaining() ? length : input.remaining();
    input.in_sub(message, n);
    return true;
}
