#include "qelrdp-connect/CReplayRdpSocket.h"

#include <cstring>
#include <utility>

namespace QelTools {

CReplayRdpSocket::CReplayRdpSocket(std::vector<StreamRecord> records) : m_records(std::move(records)) {
    for (const StreamRecord& r : m_records) {
        if (r.tag == StreamRecord::PublicKey && m_key.empty()) m_key = r.bytes;
    }
}

void CReplayRdpSocket::skipKeys() {
    while (m_record < m_records.size() && (m_records[m_record].tag == StreamRecord::PublicKey ||
                                           m_records[m_record].tag == StreamRecord::DisconnectRequest)) {
        if (m_records[m_record].tag == StreamRecord::DisconnectRequest) {
            if (m_onDrain) m_onDrain();
            if (m_onDisconnect) m_onDisconnect();
        }
        ++m_record;
    }
}

int CReplayRdpSocket::Send(const RdpReader* data, unsigned length) {
    if (m_closed) return 0;
    return data && data->has(length) ? static_cast<int>(length) : -1;
}

int CReplayRdpSocket::Receive(const RdpBuffer* buffer, unsigned length) {
    if (m_closed || !buffer || !buffer->has(length) || length == 0) return 0;
    skipKeys();
    // The engine may have closed the transport while the listeners ran (an update drawn there failed):
    // what the server sent after that is not served, as a live close would not have read it either.
    if (m_closed) return 0;
    // A TLS start the engine did not ask for means the settings differ from the recorded session's.
    if (m_record < m_records.size() && m_records[m_record].tag == StreamRecord::TlsStart) return -1;
    if (m_record >= m_records.size()) {
        if (!m_finished && m_onDrain) m_onDrain();
        m_finished = true;
        return 0;
    }
    const std::vector<uint8_t>& bytes = m_records[m_record].bytes;
    size_t n = bytes.size() - m_offset;
    if (n > length) n = length;
    n = untilTheServersEnd(n);
    // Drained for the server's end: the engine may have closed the transport meanwhile.
    if (m_closed) return 0;
    if (n) std::memcpy(buffer->out_ptr(), bytes.data() + m_offset, n);
    m_offset += n;
    if (m_offset >= bytes.size()) {
        ++m_record;
        m_offset = 0;
    }
    m_bytesReceived += n;
    return static_cast<int>(n);
}

size_t CReplayRdpSocket::peek(size_t record, size_t offset, uint8_t* out, size_t n) const {
    size_t got = 0;
    for (; record < m_records.size() && got < n; ++record, offset = 0) {
        const StreamRecord& r = m_records[record];
        if (r.tag == StreamRecord::TlsStart) break;
        if (r.tag != StreamRecord::Data) continue;
        while (offset < r.bytes.size() && got < n) out[got++] = r.bytes[offset++];
    }
    return got;
}

namespace {

// The length of the PDU whose first bytes `head` (of `n`) are, 0 when they start none or are too few.
// `end` tells whether it is the server's MCS end: an X.224 Data TPDU of a Disconnect Provider
// Ultimatum or a Reject MCS PDU Ultimatum.
size_t PduLength(const uint8_t* head, size_t n, bool& end) {
    end = false;
    if (n < 2) return 0;
    if (head[0] == 0x03) {  // TPKT
        if (n < 4) return 0;
        end = n >= 8 && head[5] == 0xF0 && ((head[7] >> 2) == 8 || (head[7] >> 2) == 9);
        const size_t length = size_t{head[2]} << 8 | head[3];
        return length < 4 ? 0 : length;
    }
    if ((head[0] & 0x03) == 0) {  // fast-path
        const size_t length = !(head[1] & 0x80) ? head[1] : n < 3 ? 0 : (size_t{head[1] & 0x7Fu} << 8 | head[2]);
        return length < 2 ? 0 : length;
    }
    return 0;
}

}  // namespace

size_t CReplayRdpSocket::untilTheServersEnd(size_t n) {
    size_t at = 0;
    while (m_framed && at < n) {
        if (m_pduLeft == 0) {
            uint8_t head[8];
            bool end = false;
            const size_t length = PduLength(head, peek(m_record, m_offset + at, head, sizeof head), end);
            if (length == 0) {
                m_framed = false;
                break;
            }
            if (end) {
                // What came before goes to the engine first; the end then waits for it to be handled.
                if (at > 0) return at;
                if (m_onDrain) m_onDrain();
            }
            m_pduLeft = length;
        }
        const size_t step = m_pduLeft < n - at ? m_pduLeft : n - at;
        m_pduLeft -= step;
        at += step;
    }
    return n;
}

int CReplayRdpSocket::CloseSocket() { return m_closed.exchange(true) ? 0 : 1; }

int CReplayRdpSocket::InitTLS() {
    skipKeys();
    if (m_record >= m_records.size() || m_records[m_record].tag != StreamRecord::TlsStart || m_offset != 0) return 0;
    ++m_record;
    return 1;
}

int CReplayRdpSocket::AcquireTLSPublicKey(RdpReader& key) {
    if (m_key.empty()) {
        key = RdpBuffer();
        return 0;
    }
    key = RdpBuffer(m_key.data(), m_key.size());
    return 1;
}

}  // namespace QelTools
