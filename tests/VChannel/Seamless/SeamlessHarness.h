#pragma once
// A seamless channel on an active connection whose transport records what is sent: "swin" has MCS
// id 1010 and "swout" 1011. Settings are made before the channel (its start flags come from them).
#include <functional>
#include <memory>
#include <string>

#include "Session/SessionPdu_helpers.h"
#include "VChannel/ChannelMessages.h"
#include "VChannel/Seamless/CSeamlessVChannel.h"
#include "VChannel/Seamless/FakeSeamlessWindow.h"

namespace qeltest {

struct SeamlessHarness {
    static const uint16_t kInId = 1010;
    static const uint16_t kOutId = 1011;

    ActiveConnection c;
    FakeSeamlessWindow window;
    std::unique_ptr<RDP::VChannel::CSeamlessVChannel> channel;

    RDP::CRdpAdvancedSettings& advanced() { return c.advanced(); }
    RDP::VChannel::CSeamlessVChannel& Make() {
        channel.reset(new RDP::VChannel::CSeamlessVChannel(&c.connecter));
        channel->getInChannel().setChannelId(kInId);
        channel->getOutChannel().setChannelId(kOutId);
        channel->setWindowManager(&window);
        return *channel;
    }
    // The messages the client sent on "swout".
    std::vector<Bytes> Sent() const { return ChannelMessages(c.sent(), kOutId); }
    void Clear() { c.socket.clear(); }
    int Deliver(const Bytes& message) {
        Bytes copy = message;
        RdpBuffer in(copy.data(), copy.size());
        return channel->getInChannel().OnData(&in, static_cast<unsigned>(copy.size()));
    }
};

// A server message: header and payload.
inline Bytes SwMessage(uint32_t command, const Bytes& payload = {}) {
    return Join({Words({static_cast<uint32_t>(payload.size() + 8), command}), payload});
}

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A rectangle as the client sends it: edges.
inline Bytes Rect(int32_t l, int32_t t, int32_t r, int32_t b) {
    return Words({static_cast<uint32_t>(l), static_cast<uint32_t>(t), static_cast<uint32_t>(r), static_cast<uint32_t>(b)});
}

// A start message: u32 0, the text's length with its NUL, the text, the NUL.
inline Bytes StartMessage(uint32_t command, const std::string& text) {
    return Join({Words({static_cast<uint32_t>(17 + text.size()), command, 0, static_cast<uint32_t>(text.size() + 1)}),
                 Text(text), Bytes(1, 0)});
}

inline Bytes Utf16Le(const std::u16string& text) {
    Bytes out;
    for (char16_t c : text) out.insert(out.end(), {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8)});
    return out;
}

// A link request: blocks 1, 2, 5 and 6 hold filler, 3 and 4 the links.
inline Bytes StartUrlPayload(const std::u16string& first, const std::u16string& second) {
    const Bytes a = {1, 2}, b = {3}, u1 = Utf16Le(first), u2 = Utf16Le(second), e = {4, 4, 4}, f = {};
    return Join({Words({static_cast<uint32_t>(a.size()), static_cast<uint32_t>(b.size()),
                        static_cast<uint32_t>(u1.size()), static_cast<uint32_t>(u2.size()),
                        static_cast<uint32_t>(e.size()), static_cast<uint32_t>(f.size())}),
                 a, b, u1, u2, e, f});
}

inline Bytes StartUrlPayload(const std::string& first, const std::string& second) {
    return StartUrlPayload(std::u16string(first.begin(), first.end()), std::u16string(second.begin(), second.end()));
}

}  // namespace qeltest
