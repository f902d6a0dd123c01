/*
 * Supplies the bodies of the session test doubles and the hex readers behind them. The fakes copy
 * what the code under test hands them into vectors, and a test reads those back later as copies.
 * The socket and the channel take their mutex on both sides, so a session thread can write while
 * the test thread looks; the graphics fake has no lock.
 */
#include "Session/SessionFakes.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "tests/TestSupport/SharedData.h"

namespace qeltest {

// Digits pair up across any separators, so "0 3" gives 03; a last unpaired digit is dropped.
// Letters a to f inside a word count as digits too.
Bytes Hex(const std::string& text) {
    Bytes out;
    int high = -1;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) continue;
        const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

std::string ToHex(const Bytes& bytes) {
    std::string out;
    char b[4];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof(b), "%02x ", v);
        out += b;
    }
    return out;
}

Bytes PublishedHex(const std::string& file, const std::string& heading, unsigned index) {
    return ReadHexBlock("vectors/" + file, heading, static_cast<int>(index));
}

int FakeSocket::Send(const RdpReader* data, unsigned length) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counted before any check, so refused sends use up the count too. With WriteFails and
    // failAfter 2, sends 1 and 2 are recorded and the third returns -1.
    ++m_sends;
    if (mode == WriteFails && m_sends > failAfter) return -1;
    if (!data || !data->has(length)) return -1;
    m_sent.emplace_back(data->p, data->p + length);
    // The whole buffer is already recorded; only the returned count is one short.
    if (mode == WriteShort) return static_cast<int>(length) - 1;
    return static_cast<int>(length);
}

std::vector<Bytes> FakeSocket::sent() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sent;
}

void FakeSocket::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sent.clear();
    // Restarts the failAfter allowance along with the record.
    m_sends = 0;
}

unsigned FakeGraphics::GetMonitorsInfo(RDP::CRdpMonitor* out) {
    const size_t n = std::min<size_t>(monitors.size(), kMaxMonitors);
    for (size_t i = 0; i < n; ++i) out[i] = monitors[i];
    return reportedCount ? reportedCount : static_cast<unsigned>(monitors.size());
}

int FakeGraphics::GetMonitorsAttributes(RDP::CRdpMonitorAttributes* out, unsigned count) {
    if (attributes.empty()) return 0;
    for (unsigned i = 0; i < count && i < attributes.size(); ++i) out[i] = attributes[i];
    return 1;
}

int TestChannel::OnData(RdpReader* data, unsigned length) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.emplace_back(data->p, data->p + length);
    return result.load();
}

void TestChannel::OnDataChunkReceived(const RdpReader&, unsigned, unsigned flags) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_chunkFlags.push_back(flags);
}

std::vector<Bytes> TestChannel::messages() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
}

std::vector<unsigned> TestChannel::chunkFlags() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_chunkFlags;
}

}  // namespace qeltest
