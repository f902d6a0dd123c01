#pragma once
// CReplayRdpSocket: a transport without a network. It serves a recorded server stream read by read
// as it was received, starts "TLS" where the recording did, hands out the recorded public key and
// discards what the engine sends. The end of the recording is the server's orderly close, as it
// would be live; only CloseSocket makes the transport not connected, and nothing is served after it.
//
// Threads: Receive and the TLS calls on the receive thread; Send, IsConnected and CloseSocket from
// any thread (the position is the receive thread's, the closed flag is atomic).
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "Session/IRdpSocket.h"
#include "common/StreamRecord.h"

namespace QelTools {

class CReplayRdpSocket : public RDP::IRdpSocket {
public:
    explicit CReplayRdpSocket(std::vector<StreamRecord> records);

    int IsConnected() const override { return m_closed ? 0 : 1; }
    int getLocalIPType() override { return 0; }
    RDP::RdpString getLocalIPString() override { return RDP::RdpString("127.0.0.1"); }
    RDP::RdpString getLocalHostName() override { return RDP::RdpString("qelrdp-replay"); }
    RDP::RdpString getMACAddress() override { return RDP::RdpString(""); }
    int getLocalPort() override { return 0; }
    int Send(const RdpReader* data, unsigned length) override;
    int Receive(const RdpBuffer* buffer, unsigned length) override;
    int CloseSocket() override;
    int InitTLS() override;
    int AcquireTLSPublicKey(RdpReader& key) override;
    void ReleaseTLSPublicKey(RdpReader& key) override { key = RdpReader(); }
    int VerifyTLSCertificate() override { return 1; }
    int GetTLSLastError() override { return 3; }

    uint64_t bytesReceived() const { return m_bytesReceived; }
    // True when every recorded read was served.
    bool finished() const { return m_finished; }
    // Called on the receive thread where the recorded client asked to disconnect, before the
    // server's answer is served, so the replay's client asks at the same point.
    void setDisconnectListener(std::function<void()> listener) { m_onDisconnect = std::move(listener); }
    // Called on the receive thread where the recorded client asked to disconnect (before that
    // listener), just before the recording's end is served, and just before the server's own MCS end
    // (its Disconnect Provider Ultimatum, a Reject MCS PDU Ultimatum), which then starts a read of its own.
    // Live, each came once the client had drawn what the server sent before (the user's stay, the
    // network's pace), while a replay reads as fast as it can; the session's end drops what is still
    // queued, so the engine finishes first, and every replay draws the same.
    void setDrainListener(std::function<void()> listener) { m_onDrain = std::move(listener); }

private:
    // Moves past records Receive does not serve ('K' and 'Q' anywhere, a 'T' only through InitTLS).
    void skipKeys();
    // Up to `n` data bytes of the stream from record `record`, offset `offset` on, across records.
    size_t peek(size_t record, size_t offset, uint8_t* out, size_t n) const;
    // How many of the next `n` bytes of the current record this read serves: all of them, or those
    // before the server's MCS end, which is served (after a drain) by a read of its own.
    size_t untilTheServersEnd(size_t n);

    std::vector<StreamRecord> m_records;
    std::vector<uint8_t> m_key;
    size_t m_record = 0;  // receive thread
    size_t m_offset = 0;  // within m_records[m_record]
    // The PDUs of the stream as they are served (TPKT and fast-path): what is left of the one under
    // way, and whether the stream still frames (a byte that starts neither, as CredSSP's, ends the
    // watch for the server's end: the replay then serves reads whole, as before).
    size_t m_pduLeft = 0;
    bool m_framed = true;
    std::atomic<bool> m_closed{false};
    std::atomic<bool> m_finished{false};
    std::atomic<uint64_t> m_bytesReceived{0};
    std::function<void()> m_onDisconnect;  // set before the replay runs
    std::function<void()> m_onDrain;       // likewise
};

}  // namespace QelTools
