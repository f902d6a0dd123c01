#pragma once
// A connection object over a socket that records what is written, with one static channel joined,
// and readers that put the channel's sent chunks back together into messages.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Session/CRdpConnecter.h"
#include "Session/CRdpIOChannel.h"
#include "Session/CVChannel.h"
#include "Session/IRdpSocket.h"
#include "Utils/CGrowableBuffer.h"
#include "Utils/CRdpEventMsg.h"

namespace qeltest {

using Bytes = std::vector<uint8_t>;

class RecordingSocket : public RDP::IRdpSocket {
public:
    int IsConnected() const override { return 1; }
    int getLocalIPType() override { return 0; }
    RDP::RdpString getLocalIPString() override { return RDP::RdpString("10.0.0.2"); }
    RDP::RdpString getLocalHostName() override { return RDP::RdpString("phone"); }
    RDP::RdpString getMACAddress() override { return RDP::RdpString(""); }
    int getLocalPort() override { return 0; }
    int Send(const RdpReader* data, unsigned length) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!data || !data->has(length)) return -1;
        m_sent.emplace_back(data->p, data->p + length);
        return static_cast<int>(length);
    }
    int CloseSocket() override { return 1; }

    std::vector<Bytes> sent() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sent;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sent.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Bytes> m_sent;
};

inline uint32_t Le32At(const Bytes& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// One chunk as the connecter writes it on a standard-security-free connection: TPKT and X.224 (7),
// MCS Send Data Request (8), total length (4), flags (4), then the chunk's bytes.
struct SentChunk {
    uint32_t total;
    uint32_t flags;
    Bytes data;
};

inline std::vector<SentChunk> Chunks(const std::vector<Bytes>& sent) {
    std::vector<SentChunk> chunks;
    for (const Bytes& pdu : sent) {
        // The MCS length is one byte below 0x80 bytes, else two.
        const size_t lengthAt = 7 + 6;
        const size_t header = (pdu[lengthAt] & 0x80) ? lengthAt + 2 : lengthAt + 1;
        SentChunk c;
        c.total = Le32At(pdu, header);
        c.flags = Le32At(pdu, header + 4);
        c.data.assign(pdu.begin() + static_cast<long>(header + 8), pdu.end());
        chunks.push_back(c);
    }
    return chunks;
}

inline std::vector<Bytes> Messages(const std::vector<Bytes>& sent) {
    std::vector<Bytes> messages;
    Bytes current;
    for (const SentChunk& c : Chunks(sent)) {
        if (c.flags & 1) current.clear();
        current.insert(current.end(), c.data.begin(), c.data.end());
        if (c.flags & 2) messages.push_back(current);
    }
    return messages;
}

struct ChannelHarness {
    RecordingSocket socket;
    RDP::CRdpConnecter connecter{socket};
    void Join(RDP::CVChannel& channel, unsigned short id = 1005) {
        connecter.RegisterStaticChannel(channel);
        connecter.getIOChannel()->setChannelId(1003);
        channel.setChannelId(id);
    }
    std::vector<Bytes> messages() const { return Messages(socket.sent()); }
};

// Runs one message through a channel's OnData from a writable copy.
inline int Deliver(RDP::CVChannel& channel, Bytes message) {
    RdpBuffer data(message.data(), message.size());
    return channel.OnData(&data, static_cast<unsigned>(message.size()));
}

// Hands one message to a channel as its loop does: a refused one ends the connection with the code
// and reason the channel gave. Whether it was taken.
inline bool Handle(RDP::CVChannel& channel, const Bytes& message) {
    std::unique_ptr<RDP::Utils::CGrowableBuffer> buffer(RDP::Utils::CGrowableBuffer::Create(message.size()));
    if (!buffer || buffer->Append(message.data(), message.size()) != RDP::Utils::CGrowableBuffer::Result::Ok)
        return false;
    RDP::Utils::CRdpEventMsg msg(buffer.get(), 0, RDP::Utils::EventMsgId::MsgChannelData, 0);
    return channel.OnEvent(msg);
}

}  // namespace qeltest
