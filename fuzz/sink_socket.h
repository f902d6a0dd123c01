#pragma once
// A transport for fuzz targets that takes every write and reads nothing.
#include "Session/IRdpSocket.h"

class SinkSocket : public RDP::IRdpSocket {
public:
    int IsConnected() const override { return 1; }
    int getLocalIPType() override { return 0; }
    RDP::RdpString getLocalIPString() override { return RDP::RdpString("127.0.0.1"); }
    RDP::RdpString getLocalHostName() override { return RDP::RdpString("fuzz"); }
    RDP::RdpString getMACAddress() override { return RDP::RdpString(""); }
    int getLocalPort() override { return 0; }
    int Send(const RdpReader*, unsigned length) override { return static_cast<int>(length); }
    int CloseSocket() override { return 1; }
};

// The next message of a fuzz input: a 16-bit little-endian length, then that many bytes (fewer at the
// end of the input). False when the input is used up.
inline bool NextMessage(RdpReader& input, RdpReader& message) {
    if (!input.has(2)) return false;
    const unsigned length = input.in_uint16_le();
    const size_t n = length < input.remaining() ? length : input.remaining();
    input.in_sub(message, n);
    return true;
}
