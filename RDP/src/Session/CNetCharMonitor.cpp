/*
 * Decodes one auto-detect request and dispatches on single bits of its 16-bit type. A start
 * request sets m_pendingResponseType, which doubles as the running flag: AddReceivedBytes counts
 * only while it is non-zero, and the accepted stop turns elapsed time and byte count into a reply
 * and clears it. Round-trip requests are answered without touching that state, and reported
 * characteristics are only stored. Both kinds of reply leave through sendResponse.
 */
#include "Session/CNetCharMonitor.h"

#include "PAL/RdpTime.h"
#include "PAL/RdpTrace.h"
#include "Session/CRdpConnecter.h"
#include "Session/Settings/CRdpSessionSettings.h"
#include "Session/RdpPacket/CNetCharAutoDetectResponse.h"

namespace RDP {

namespace {

// One byte each for length and type, then two 16-bit words: 1 + 1 + 2 + 2.
const unsigned kRequestHeaderSize = 6;
const uint16_t kResponseConnectTime = 0x0003;
const uint16_t kResponseContinuous = 0x000B;

uint64_t systemClock() { return ::GetTimeInMilliseconds(); }

}  // namespace

CNetCharMonitor::CNetCharMonitor(CRdpConnecter* connecter, Clock clock)
    : m_connecter(connecter), m_clock(clock ? clock : systemClock) {}

void CNetCharMonitor::AddReceivedBytes(unsigned count) {
    if (!m_pendingResponseType) return;
    // Added in 64 bits so that an overflow shows: 0xFFFFFFF0 + 0x20 is stored as 0xFFFFFFFF.
    const uint64_t sum = static_cast<uint64_t>(m_byteCount) + count;
    m_byteCount = sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(sum);
}

int CNetCharMonitor::ProcessNetAutodetectRequest(RdpReader& request) {
    const uint8_t headerLength = request.peek_uint8();
    RdpReader r;
    if (headerLength < kRequestHeaderSize || !request.in_sub(r, headerLength)) {
        RdpTrace::print(2, "CNetCharMonitor: malformed request (headerLength %u, %u bytes); ignored\n", headerLength,
                        static_cast<unsigned>(request.remaining()));
        // The error flag is cleared and the rest skipped, so a bad request does not leave the
        // caller's reader failed.
        request.failed = false;
        request.in_skip(request.remaining());
        return 1;
    }
    r.in_uint8();  // headerLength
    r.in_uint8();  // headerTypeId
    const uint16_t sequenceNumber = r.in_uint16_le();
    const uint16_t requestType = r.in_uint16_le();
    RdpTrace::print(5, "CNetCharMonitor: got packet len=%d, seq#=%d, type=0x%04X\n", headerLength, sequenceNumber, requestType);

    if ((requestType & 0x0001) && !(requestType & 0x0020)) {
        RdpTrace::print(5, "CNetCharMonitor: Sending RDP_RTT_RESPONSE seq#=%d\n", sequenceNumber);
        sendResponse(sequenceNumber, 0, 0, 0);
    } else if ((requestType & 0x0001) && (requestType & 0x0020)) {
        if (!m_pendingResponseType) {
            RdpTrace::print(2, "CNetCharMonitor: bandwidth stop seq#=%d without a start; ignored\n", sequenceNumber);
        } else if ((requestType & 0x0200) && sequenceNumber != m_tunnelSequenceNumber) {
            // Only stop types with bit 0x0200 are matched by number, against the one a start with
            // bit 0x0100 stored; type 0x0429 ends whatever measurement runs.
            RdpTrace::print(5, "CNetCharMonitor: bandwidth stop seq#=%d for another measurement; ignored\n", sequenceNumber);
        } else {
            const uint32_t timeDelta = static_cast<uint32_t>(m_clock() - m_startTime);
            RdpTrace::print(5, "CNetCharMonitor: Sending RDP_BW_RESULTS seq#=%d, type=0x%04X, timeDiff=%d, byteCount=%d\n",
                            sequenceNumber, m_pendingResponseType, timeDelta, m_byteCount);
            const uint16_t responseType = static_cast<uint16_t>(m_pendingResponseType);
            // Cleared only after the type is copied, since the reply still carries it.
            m_pendingResponseType = 0;
            sendResponse(sequenceNumber, responseType, timeDelta, m_byteCount);
        }
    } else if (requestType & 0x0010) {
        // A start during a running measurement replaces it: type, clock and count begin again.
        m_pendingResponseType = (requestType & 0x1000) ? kResponseConnectTime : kResponseContinuous;
        m_startTime = m_clock();
        m_byteCount = 0;
        if (requestType & 0x0100) m_tunnelSequenceNumber = sequenceNumber;
    } else if (requestType & 0x0800) {
        // The optional fields come in this order before the average, and land in locals so that a
        // short request changes none of the three members. Type 0x0840 reads base and average and
        // keeps the old bandwidth.
        const uint32_t baseRtt = (requestType & 0x0040) ? r.in_uint32_le() : m_baseRtt;
        const uint32_t bandwidth = (requestType & 0x0080) ? r.in_uint32_le() : m_bandwidth;
        const uint32_t averageRtt = r.in_uint32_le();
        if (!r.ok()) {
            RdpTrace::print(2, "CNetCharMonitor: network characteristics result too short; ignored\n");
        } else {
            m_baseRtt = baseRtt;
            m_bandwidth = bandwidth;
            m_averageRtt = averageRtt;
            RdpTrace::print(5, "CNetCharMonitor: RTTBase = %d ms (0x%08X)\n", m_baseRtt, m_baseRtt);
            RdpTrace::print(5, "CNetCharMonitor: Bandwidth = %d Kbits/s (0x%08X)\n", m_bandwidth, m_bandwidth);
            RdpTrace::print(5, "CNetCharMonitor: RTTAverage = %d ms (0x%08X)\n", m_averageRtt, m_averageRtt);
        }
    }
    return 1;
}

// Without session settings the reply goes to channel 0; without a connecter none is sent.
void CNetCharMonitor::sendResponse(uint16_t sequenceNumber, uint16_t responseType, uint32_t timeDelta, uint32_t byteCount) {
    if (!m_connecter) return;
    const CRdpSessionSettings* session = m_connecter->getRdpSessionSettings();
    const unsigned short channel = session ? session->messageChannelId : 0;
    RdpPacket::CNetCharAutoDetectResponse(sequenceNumber, responseType, timeDelta, byteCount).Send(m_connecter, channel);
}

}  // namespace RDP
