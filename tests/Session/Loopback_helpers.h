#pragma once
// The loopback RDP servers that scripts/peers/probe.sh starts, and plain TCP connections to them.
// Only 127.0.0.1 is ever contacted.
#include <map>
#include <string>

namespace qeltest {

// QEL_PEERS ("name=port,name=port") as name -> port; empty when the peers are not running.
std::map<std::string, int> LoopbackPeers();
// A TCP socket connected to 127.0.0.1:port whose reads and writes give up after limitSeconds; -1 when
// no connection was made.
int ConnectLoopback(int port, int limitSeconds);

}  // namespace qeltest
