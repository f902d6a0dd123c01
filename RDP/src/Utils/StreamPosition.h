#pragma once
// The position in the server's stream of what the calling thread works on: the receive thread sets
// the number of the PDU it handles, a loop the number its message was queued with (CRdpEventMsg).
// 0 on a thread that works on nothing the server sent (the application's). A failure found there is
// ordered by it against the server's own end (CSessionEnd).
//
// Threads: each thread its own value.
#include <cstdint>

namespace RDP {
namespace Utils {

uint32_t CurrentStreamPosition();
void SetCurrentStreamPosition(uint32_t position);

}  // namespace Utils
}  // namespace RDP
