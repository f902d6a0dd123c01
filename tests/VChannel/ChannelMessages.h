#pragma once
// Static-channel traffic in both directions for the channel tests: the messages the client wrote on
// one channel (chunks joined), and server PDUs carrying a message on a channel.
#include <cstdint>
#include <vector>

namespace qeltest {

using Bytes = std::vector<uint8_t>;

inline uint32_t U32At(const Bytes& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Client PDUs at encryption level 0: TPKT, X.224, MCS Send Data Request, channel header, chunk.
inline std::vector<Bytes> ChannelMessages(const std::vector<Bytes>& pdus, uint16_t channelId) {
    std::vector<Bytes> messages;
    Bytes current;
    for (const Bytes& pdu : pdus) {
        if (pdu.size() < 14 || pdu[0] != 3 || pdu[7] != 0x64) continue;
        if ((pdu[10] << 8 | pdu[11]) != channelId) continue;
        size_t at = (pdu[13] & 0x80) ? 15 : 14;
        if (pdu.size() < at + 8) continue;
        const uint32_t flags = U32At(pdu, at + 4);
        current.insert(current.end(), pdu.begin() + static_cast<long>(at + 8), pdu.end());
        if (flags & 2) {
            messages.push_back(current);
            current.clear();
        }
    }
    return messages;
}

// A Send Data Indication on channelId without a security header, carrying message in one chunk, or
// (with other flags and the whole message's length) one chunk of a longer message.
inline Bytes ServerChannelPdu(uint16_t channelId, const Bytes& message, uint8_t flags = 3, size_t length = 0) {
    if (length == 0) length = message.size();
    Bytes payload = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length >> 16),
                     static_cast<uint8_t>(length >> 24), flags, 0, 0, 0};
    payload.insert(payload.end(), message.begin(), message.end());
    const size_t len = payload.size();
    Bytes mcs = {0x68, 0x00, 0x01, static_cast<uint8_t>(channelId >> 8), static_cast<uint8_t>(channelId), 0x70,
                 static_cast<uint8_t>(0x80 | (len >> 8)), static_cast<uint8_t>(len)};
    mcs.insert(mcs.end(), payload.begin(), payload.end());
    Bytes body = {0x02, 0xF0, 0x80};
    body.insert(body.end(), mcs.begin(), mcs.end());
    const size_t total = body.size() + 4;
    Bytes out = {3, 0, static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total)};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Little-endian words, for building and comparing messages.
inline Bytes Words(std::initializer_list<uint32_t> words) {
    Bytes out;
    for (uint32_t w : words) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
    }
    return out;
}

inline Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace qeltest
