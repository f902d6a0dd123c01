#pragma once
// A transport that takes every write and reads nothing, for what drives the engine without a peer
// (benchmarks, the CPU sweep, fuzz targets): counts the bytes sent and, when asked, keeps the last
// write. The engine writes under its socket mutex, one write at a time.
#include <cstdint>
#include <vector>

#include "Session/IRdpSocket.h"

namespace qeltest {

class SinkSocket : public RDP::IRdpSocket {
public:
    int IsConnected() const override { return 1; }
    int getLocalIPType() override { return 0; }
    RDP::RdpString getLocalIPString() override { return RDP::RdpString("127.0.0.1"); }
    RDP::RdpString getLocalHostName() override { return RDP::RdpString("phone"); }
    RDP::RdpString getMACAddress() override { return RDP::RdpString(""); }
    int getLocalPort() override { return 0; }
    int Send(const RdpReader* data, unsigned length) override {
        sent += length;
        if (keepLast && data && data->has(length)) last.assign(data->p, data->p + length);
        return static_cast<int>(length);
    }
    int CloseSocket() override { return 1; }

    uint64_t sent = 0;
    bool keepLast = false;  // a copy of every write costs its bytes: off while work is counted
    std::vector<uint8_t> last;
};

}  // namespace qeltest
