#pragma once
// Test doubles for the session core: a transport that records what is written, a drawing surface
// with a configurable monitor layout, a channel that records its messages, and readers for the
// published protocol vectors.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Graphics/IRdpGraphics.h"
#include "TestSupport/CRecordingRdpGraphics.h"
#include "Session/CVChannel.h"
#include "Session/IRdpSocket.h"

namespace qeltest {

using Bytes = std::vector<uint8_t>;

// "03 00 00 13 0e" (any whitespace) -> bytes.
Bytes Hex(const std::string& text);
std::string ToHex(const Bytes& bytes);
// The index-th ```hex block after the first line containing `heading` in a vectors file of
// QEL_SHARED_DATA_DIR/vectors; offsets dropped. Throws when not found.
Bytes PublishedHex(const std::string& file, const std::string& heading, unsigned index = 0);

class FakeSocket : public RDP::IRdpSocket {
public:
    enum Mode { WriteAll, WriteFails, WriteShort };

    int IsConnected() const override { return connected.load() ? 1 : 0; }
    int getLocalIPType() override { return ipv6 ? 1 : 0; }
    RDP::RdpString getLocalIPString() override { return RDP::RdpString(localAddress.c_str()); }
    RDP::RdpString getLocalHostName() override { return RDP::RdpString("phone"); }
    RDP::RdpString getMACAddress() override { return RDP::RdpString(""); }
    int getLocalPort() override { return 0; }
    int Send(const RdpReader* data, unsigned length) override;
    int CloseSocket() override {
        ++closes;
        connected = false;
        return 1;
    }

    std::vector<Bytes> sent() const;
    void clear();

    std::atomic<bool> connected{true};
    std::atomic<int> closes{0};
    Mode mode = WriteAll;
    // With WriteFails, the number of sends that still succeed first.
    int failAfter = 0;
    bool ipv6 = false;
    std::string localAddress = "10.0.0.2";

private:
    mutable std::mutex m_mutex;
    std::vector<Bytes> m_sent;
    int m_sends = 0;
};

class FakeGraphics : public RDPTest::CRecordingRdpGraphics {
public:
    RDP::ICacheManager* getCacheManager() override { return nullptr; }
    void EnableUserInput(int enable) override { inputStates.push_back(enable); }
    void SetServerStatusInfo(unsigned status) override { statuses.push_back(status); }
    unsigned GetMonitorsInfo(RDP::CRdpMonitor* out) override;
    int GetMonitorsAttributes(RDP::CRdpMonitorAttributes* out, unsigned count) override;

    // Reported count (may exceed what is written: at most kMaxMonitors records are written).
    unsigned reportedCount = 0;
    std::vector<RDP::CRdpMonitor> monitors;
    std::vector<RDP::CRdpMonitorAttributes> attributes;
    std::vector<int> inputStates;
    std::vector<unsigned> statuses;
};

class TestChannel : public RDP::CVChannel {
public:
    TestChannel(RDP::CRdpConnecter* connecter, const char* name, uint32_t options) : CVChannel(connecter) {
        setChannelDef(name, options);
    }
    int OnData(RdpReader* data, unsigned length) override;
    void OnDataChunkReceived(const RdpReader& chunk, unsigned length, unsigned flags) override;

    std::vector<Bytes> messages() const;
    std::vector<unsigned> chunkFlags() const;
    std::atomic<int> result{1};

private:
    mutable std::mutex m_mutex;
    std::vector<Bytes> m_messages;
    std::vector<unsigned> m_chunkFlags;
};

}  // namespace qeltest
