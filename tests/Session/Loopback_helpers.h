#pragma once
// The loopback RDP servers that scripts/peers/probe.sh starts, and plain TCP connections to them.
// Only 127.0.0.1 is ever contacted.
#include <atomic>
#include <map>
#include <string>

#include "Session/CRdpConnecter.h"
#include "Session/IRdpSocket.h"

namespace qeltest {

// QEL_PEERS ("name=port,name=port") as name -> port; empty when the peers are not running.
std::map<std::string, int> LoopbackPeers();
// A TCP socket connected to 127.0.0.1:port whose reads and writes give up after limitSeconds; -1 when
// no connection was made.
int ConnectLoopback(int port, int limitSeconds);

// Logs on to 127.0.0.1 as "probe" with password "probe", asking for standard security.
void SetProbeLogon(RDP::CRdpConnecter& connecter);

// The engine's transport over plain TCP to 127.0.0.1:port (reads and writes limited to limitSeconds);
// any thread may close it, which ends a pending read as the end of the stream.
class PlainLoopbackSocket : public RDP::IRdpSocket {
public:
    explicit PlainLoopbackSocket(int port, int limitSeconds = 10);
    ~PlainLoopbackSocket() override;
    int IsConnected() const override { return m_connected.load() ? 1 : 0; }
    int getLocalIPType() override { return 0; }
    RDP::RdpString getLocalIPString() override { return RDP::RdpString("127.0.0.1"); }
    RDP::RdpString getLocalHostName() override { return RDP::RdpString("probe"); }
    RDP::RdpString getMACAddress() override { return RDP::RdpString(""); }
    int getLocalPort() override { return 0; }
    // The loopback peer is the test's own: standard security with it is trusted.
    int VerifyTLSCertificate() override { return 1; }
    int Send(const RdpReader* data, unsigned length) override;
    int Receive(const RdpBuffer* buffer, unsigned length) override;
    int CloseSocket() override;

private:
    int m_fd = -1;
    std::atomic<bool> m_connected{false};
};

}  // namespace qeltest
