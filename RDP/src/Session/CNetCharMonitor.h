#pragma once
// CNetCharMonitor: answers the server's network auto-detect requests. Round-trip requests are
// answered at once; a bandwidth measurement is timed from its start to its stop together with
// the bytes received meanwhile; the network characteristics the server reports are kept.
//
// A request is read only within its own headerLength and the received data; a malformed one is
// ignored. A bandwidth stop without a running measurement is ignored.
//
// Threads: the receive thread; replies are sent under the socket mutex.
#include <cstdint>

#include "Utils/RdpBuffer.h"

namespace RDP {

class CRdpConnecter;

class CNetCharMonitor {
public:
    typedef uint64_t (*Clock)();

    // clock: milliseconds; null uses the system's.
    explicit CNetCharMonitor(CRdpConnecter* connecter, Clock clock = nullptr);

    // The cursor stands after the security header; it is moved past the request. Always 1: a
    // request this client cannot use does not end the connection.
    int ProcessNetAutodetectRequest(RdpReader& request);
    // Bytes received while a measurement runs; saturates rather than wraps.
    void AddReceivedBytes(unsigned count);
    // Non-zero while a bandwidth measurement runs (the response type its results will carry).
    unsigned getPendingResponseType() const { return m_pendingResponseType; }
    unsigned getBaseRtt() const { return m_baseRtt; }
    unsigned getAverageRtt() const { return m_averageRtt; }
    unsigned getBandwidth() const { return m_bandwidth; }

private:
    void sendResponse(uint16_t sequenceNumber, uint16_t responseType, uint32_t timeDelta, uint32_t byteCount);

    uint64_t m_startTime = 0;
    uint32_t m_byteCount = 0;
    uint32_t m_pendingResponseType = 0;
    uint32_t m_tunnelSequenceNumber = 0;
    uint32_t m_baseRtt = 0;
    uint32_t m_averageRtt = 0;
    uint32_t m_bandwidth = 0;
    CRdpConnecter* m_connecter;
    Clock m_clock;
};

}  // namespace RDP
