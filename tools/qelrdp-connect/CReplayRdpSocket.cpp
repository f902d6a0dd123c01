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
    if (n) std::memcpy(buffer->out_ptr(), bytes.data() + m_offset, n);
    m_offset += n;
    if (m_offset >= bytes.size()) {
        ++m_record;
        m_offset = 0;
    }
    m_bytesReceived += n;
    return static_cast<int>(n);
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
