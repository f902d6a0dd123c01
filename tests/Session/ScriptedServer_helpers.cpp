/*
 * Plays the server side of a connection from prepared byte scripts and records what the client
 * writes. Each connection is a local socket pair: one script is fed into the server end, the
 * client reads and writes the other end, and closing drains the client's bytes into that
 * connection's record. Reconnecting closes the pair and moves on to the next script. The free
 * functions build the server's handshake PDUs from the inside out, and a test joins them into
 * scripts.
 */
#include "tests/Session/ScriptedServer_helpers.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace qeltest {

ScriptedTransport::ScriptedTransport(std::vector<Bytes> scripts, bool holdOpen)
    : m_scripts(std::move(scripts)), m_holdOpen(holdOpen) {
    Open();
}

ScriptedTransport::~ScriptedTransport() {
    CloseSocket();
}

// Starts the next script on a new socket pair, or returns false when no script is left or the pair
// can't be made. The lock is recursive because FeedPending takes it again.
bool ScriptedTransport::Open() {
    std::lock_guard<std::recursive_mutex> lock(m_serverLock);
    if (m_next >= m_scripts.size()) return false;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return false;
    m_client = fds[0];
    m_server = fds[1];
    m_tls = false;
    m_outgoing = m_scripts[m_next++];
    m_written = 0;
    m_finished = !m_holdOpen;
    // The server end must not block: script and client may share a thread, and a write to a full
    // socket would then wait for a read that never comes.
    fcntl(m_server, F_SETFL, fcntl(m_server, F_GETFL) | O_NONBLOCK);
    FeedPending();
    // One record per opened connection, so an index into the records is also the connection's
    // number. Collect and sentStreams append to the last one.
    m_sent.emplace_back();
    return true;
}

void ScriptedTransport::Feed(const Bytes& bytes) {
    std::lock_guard<std::recursive_mutex> lock(m_serverLock);
    m_outgoing.insert(m_outgoing.end(), bytes.begin(), bytes.end());
    FeedPending();
}

void ScriptedTransport::Finish() {
    std::lock_guard<std::recursive_mutex> lock(m_serverLock);
    m_finished = true;
    FeedPending();
}

void ScriptedTransport::FeedPending() {
    std::lock_guard<std::recursive_mutex> lock(m_serverLock);
    if (m_server < 0) return;
    while (m_written < m_outgoing.size()) {
        const ssize_t n = write(m_server, m_outgoing.data() + m_written, m_outgoing.size() - m_written);
        if (n <= 0) return;  // full: the rest goes in as the client reads
        m_written += static_cast<size_t>(n);
    }
    // Reached only once the whole script is written, so the client sees end of stream after the
    // last byte. Only the sending direction closes; what the client still writes can be read.
    if (m_finished) shutdown(m_server, SHUT_WR);
}

void ScriptedTransport::Collect() {
    std::lock_guard<std::recursive_mutex> lock(m_serverLock);
    if (m_server < 0) return;
    // Ending the client's direction lets the loop below read up to end of stream. This needs the
    // client descriptor, which is why CloseSocket collects before it closes that end.
    if (m_client >= 0) shutdown(m_client, SHUT_WR);
    unsigned char chunk[4096];
    for (;;) {
        const ssize_t n = read(m_server, chunk, sizeof(chunk));
        if (n <= 0) break;
        m_sent.back().insert(m_sent.back().end(), chunk, chunk + n);
    }
    close(m_server);
    m_server = -1;
    m_outgoing.clear();
    m_written = 0;
}

int ScriptedTransport::Send(const RdpReader* data, unsigned length) {
    if (m_client < 0 || !data || !data->has(length)) return -1;
    // sendFailures is used up first and leaves the other counter alone. With sendFailures 1 and
    // sendsBeforeFailing 2, the calls fail, succeed, succeed, then keep failing. A negative
    // sendsBeforeFailing sets no limit.
    if (sendFailures > 0) {
        --sendFailures;
        return -1;
    }
    if (sendsBeforeFailing == 0) return -1;
    if (sendsBeforeFailing > 0) --sendsBeforeFailing;
    size_t done = 0;
    while (done < length) {
        const ssize_t n = write(m_client, data->p + done, length - done);
        if (n <= 0) return -1;
        done += static_cast<size_t>(n);
    }
    return static_cast<int>(length);
}

int ScriptedTransport::Receive(const RdpBuffer* buffer, unsigned length) {
    if (m_client < 0 || !buffer || !buffer->has(length)) return -1;
    // Earlier reads may have made room, so the rest of a script larger than the socket buffer goes
    // in here, before a read that could otherwise wait for it.
    FeedPending();
    ssize_t n;
    do {
        // maxRead caps each read, so a test can make the client reassemble PDUs from short pieces.
        // A result of 0 means end of stream.
        n = read(m_client, buffer->out_ptr(), length < maxRead ? length : maxRead);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<int>(n);
}

int ScriptedTransport::CloseSocket() {
    Collect();
    if (m_client >= 0) close(m_client);
    m_client = -1;
    return 1;
}

// The address is ignored: the scripts' order alone decides which server answers. The old
// connection is closed even when no script is left and the result is 0.
int ScriptedTransport::Reconnect(RDP::RdpString, unsigned short) {
    CloseSocket();
    return Open() ? 1 : 0;
}

std::vector<Bytes> ScriptedTransport::sentStreams() {
    std::lock_guard<std::recursive_mutex> lock(m_serverLock);
    if (m_server >= 0) {
        // Read what is there so far without ending the connection.
        Bytes& last = m_sent.back();
        unsigned char chunk[4096];
        for (;;) {
            // Bytes taken here are appended to the record, so a later call or Collect continues
            // after them and nothing is counted twice.
            const ssize_t n = recv(m_server, chunk, sizeof(chunk), MSG_DONTWAIT);
            if (n <= 0) break;
            last.insert(last.end(), chunk, chunk + n);
        }
    }
    return m_sent;
}

std::vector<std::vector<Bytes>> ScriptedTransport::sentPdus() {
    std::vector<std::vector<Bytes>> out;
    for (const Bytes& stream : sentStreams()) {
        out.emplace_back();
        size_t at = 0;
        while (at + 4 <= stream.size()) {
            const size_t len = (static_cast<size_t>(stream[at + 2]) << 8) | stream[at + 3];
            // A length below 4 can't cover its own header, and 0 would keep the loop in place.
            // Here or at a truncated PDU the rest of the stream is dropped.
            if (len < 4 || at + len > stream.size()) break;
            out.back().emplace_back(stream.begin() + at, stream.begin() + at + len);
            at += len;
        }
    }
    return out;
}

Bytes Tpkt(const Bytes& body) {
    // The TPKT length includes its own four bytes: a body of 3 bytes gives 00 07.
    const size_t len = body.size() + 4;
    Bytes out = {3, 0, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

namespace {

Bytes Le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

Bytes Confirm(uint8_t type, uint32_t word) {
    // The leading 0x0E counts the bytes after itself: 10 more here and 4 from the word. The 08 00
    // is the size of the negotiation block, from its type byte through the word.
    Bytes body = {0x0E, 0xD0, 0x00, 0x00, 0x12, 0x34, 0x00, type, 0x00, 0x08, 0x00};
    const Bytes w = Le32(word);
    body.insert(body.end(), w.begin(), w.end());
    return Tpkt(body);
}

}  // namespace

Bytes ConfirmSelecting(uint32_t protocol) { return Confirm(0x02, protocol); }

Bytes ConfirmFailure(uint32_t code) { return Confirm(0x03, code); }

Bytes DataTpdu(const Bytes& mcs) {
    Bytes body = {0x02, 0xF0, 0x80};
    body.insert(body.end(), mcs.begin(), mcs.end());
    return Tpkt(body);
}

Bytes ConnectResponse(uint32_t echoedProtocols, const std::vector<uint16_t>& channelIds) {
    Bytes blocks = {0x01, 0x0C, 0x0C, 0x00, 0x04, 0x00, 0x08, 0x00};
    const Bytes echo = Le32(echoedProtocols);
    blocks.insert(blocks.end(), echo.begin(), echo.end());
    const Bytes security = {0x02, 0x0C, 0x0C, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};  // level 0
    blocks.insert(blocks.end(), security.begin(), security.end());
    // network: I/O 1003, the channel ids, padded to a multiple of four
    const size_t count = channelIds.size();
    // An odd count needs two bytes of padding: one channel gives 8 + 2 + 2 = 12, two give 8 + 4 =
    // 12, and none gives 8.
    const size_t networkLength = 8 + 2 * count + (count % 2 ? 2 : 0);
    Bytes network = {0x03, 0x0C, static_cast<uint8_t>(networkLength), static_cast<uint8_t>(networkLength >> 8),
                     0xEB, 0x03, static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)};
    for (uint16_t id : channelIds) network.insert(network.end(), {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8)});
    if (count % 2) network.insert(network.end(), {0, 0});
    blocks.insert(blocks.end(), network.begin(), network.end());
    Bytes user = {0x00, 0x05, 0x00, 0x14, 0x7C, 0x00, 0x01, 0x2A, 0x14, 0x76, 0x0A,
                  0x01, 0x01, 0x00, 0x01, 0xC0, 0x00, 0x4D, 0x63, 0x44, 0x6E, 0x81, 0x00};
    const size_t ul = blocks.size();
    // The last two bytes of the prefix are the PER length of the blocks, in the two-byte form
    // marked by 0x80. Without channels the blocks take 12 + 12 + 8 = 32 bytes, giving 80 20.
    user[user.size() - 2] = static_cast<uint8_t>(0x80 | (ul >> 8));
    user[user.size() - 1] = static_cast<uint8_t>(ul);
    user.insert(user.end(), blocks.begin(), blocks.end());
    Bytes body = {0x0A, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x1A, 0x02, 0x01, 0x22, 0x02, 0x01, 0x03, 0x02, 0x01,
                  0x00, 0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x02, 0x01, 0x01, 0x02, 0x03, 0x00, 0xFF, 0xF8, 0x02,
                  0x01, 0x02, 0x04, 0x82, 0x00, 0x00};
    // After 0x82, the BER length of the user data is two bytes, high byte first. Without channels
    // it is 23 + 32 = 55, or 00 37. It can be filled in only once the blocks are appended.
    body[body.size() - 2] = static_cast<uint8_t>(user.size() >> 8);
    body[body.size() - 1] = static_cast<uint8_t>(user.size());
    body.insert(body.end(), user.begin(), user.end());
    Bytes pdu = {0x7F, 0x66, 0x82, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
    pdu.insert(pdu.end(), body.begin(), body.end());
    return pdu;
}

Bytes AttachUserConfirm(uint16_t initiator) {
    return {0x2E, 0x00, static_cast<uint8_t>(initiator >> 8), static_cast<uint8_t>(initiator)};
}

Bytes ChannelJoinConfirm(uint16_t initiator, uint16_t channel) {
    // The channel appears twice, as the id requested and the id granted. PER sends the initiator
    // less 1001, so initiator 6 is the user whose own channel is 1007.
    return {0x3E, 0x00, static_cast<uint8_t>(initiator >> 8), static_cast<uint8_t>(initiator),
            static_cast<uint8_t>(channel >> 8), static_cast<uint8_t>(channel), static_cast<uint8_t>(channel >> 8),
            static_cast<uint8_t>(channel)};
}

Bytes SendDataIndication(uint16_t flags, const Bytes& payload) {
    const size_t len = payload.size() + 4;
    Bytes mcs = {0x68, 0x00, 0x01, 0x03, 0xEB, 0x70};
    // The length counts the payload and the four-byte security header. A payload of 123 bytes
    // gives 7F; one of 124 needs the two-byte form, 80 80.
    if (len < 0x80) {
        mcs.push_back(static_cast<uint8_t>(len));
    } else {
        mcs.push_back(static_cast<uint8_t>(0x80 | (len >> 8)));
        mcs.push_back(static_cast<uint8_t>(len));
    }
    mcs.insert(mcs.end(), {static_cast<uint8_t>(flags), static_cast<uint8_t>(flags >> 8), 0, 0});
    mcs.insert(mcs.end(), payload.begin(), payload.end());
    return DataTpdu(mcs);
}

Bytes Concat(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes ServerUpToClientInfo() {
    // The order follows the client's requests: negotiation, MCS connect, attach user, then joins
    // of the user channel 1007 and the I/O channel 1003.
    return Concat({ConfirmSelecting(0), DataTpdu(ConnectResponse(0)), DataTpdu(AttachUserConfirm(6)),
                   DataTpdu(ChannelJoinConfirm(6, 1007)), DataTpdu(ChannelJoinConfirm(6, 1003))});
}

// Only prepares the settings; a test attaches its transport with setSocket before it connects.
TestConnection::TestConnection(uint32_t requestedProtocols) {
    connecter.setUserGraphics(&graphics);
    RDP::CRdpSettings& settings = connecter.getRdpSettings();
    settings.setUser("alice");
    settings.setServer("server");
    settings.getRdpSecuredSettings().password.setPassword("secret");
    settings.getRdpSecuredSettings().requestedProtocols = requestedProtocols;
    // The scripts give no channel ids but the I/O channel's: the virtual channels stay off unless a
    // test turns one on.
    RDP::CRdpAdvancedSettings& advanced = settings.getRdpAdvancedSettings();
    advanced.DisableSeamlessRedirection(1);
    advanced.DisableClipboardRedirection(1);
    advanced.DisableSoundRedirection(1);
    advanced.DisableDeviceRedirection(1);
}

}  // namespace qeltest
