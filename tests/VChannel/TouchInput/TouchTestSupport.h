#pragma once
// A sink that keeps the frames the touch manager makes, a settable clock, and a reader of the input
// protocol's variable-length integers written from the published definitions.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "VChannel/TouchInput/CRdpVirtualInputDVChannel.h"
#include "VChannel/TouchInput/RdpInputTouchFrame.h"
#include "tests/VChannel/DvcTestSupport.h"

namespace touchtest {

using Bytes = std::vector<uint8_t>;

inline std::string HexOf(const Bytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
        out += ' ';
    }
    return out;
}

struct SentFrame {
    uint64_t time = 0;
    std::vector<RDP::RdpInputTouchContact> contacts;
};

class RecordingSink : public RDP::ITouchFrameSink {
public:
    int SendTouchFrames(const RDP::RdpInputTouchFrame* frames, unsigned short count) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (unsigned i = 0; i < count; ++i) {
            SentFrame f;
            f.time = frames[i].time;
            f.contacts.assign(frames[i].contacts, frames[i].contacts + frames[i].contactCount);
            m_frames.push_back(f);
        }
        return 1;
    }
    std::vector<SentFrame> frames() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames;
    }
    size_t count() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames.size();
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_frames.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<SentFrame> m_frames;
};

// A clock the test sets; guarded by a mutex (64-bit atomics need a library on 32-bit MIPS).
class FakeClock {
public:
    int64_t get() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_now;
    }
    void set(int64_t now) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_now = now;
    }
    RDP::TouchClock clock() {
        return [this] { return get(); };
    }

private:
    mutable std::mutex m_mutex;
    int64_t m_now = 1000000;
};

// The server's ready PDU: version 1.0.
const Bytes kScReady = {0x01, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00};

// The input channel opened on id 3 of a fixture's layer, on a fake clock, ready unless told not.
struct InputFixture : dvctest::LayerFixture {
    explicit InputFixture(bool ready = true) {
        EXPECT_EQ(layer->Receive(dvctest::CreateRequest(3, RDP::VChannel::CDynamicVChannel::kInputChannelName)), 1);
        channel = dynamic_cast<RDP::VChannel::CRdpVirtualInputDVChannel*>(layer->getChannel(3));
        EXPECT_NE(channel, nullptr);
        if (!channel) return;
        channel->setClock(clock.clock());
        if (ready) {
            EXPECT_EQ(layer->Receive(dvctest::DataPdu(3, kScReady)), 1);
        }
        layer->clear();
    }
    FakeClock clock;
    RDP::VChannel::CRdpVirtualInputDVChannel* channel = nullptr;
};

// Forms of the variable-length integers: bits of the length field, whether a sign bit follows.
enum class Vle { U16, S16, U32, S32, U64 };

// Reads one integer at pos (advanced); false when the bytes run out.
inline bool ReadVle(const Bytes& b, size_t& pos, Vle form, int64_t& value) {
    if (pos >= b.size()) return false;
    const uint8_t first = b[pos];
    unsigned lengthBits = 1, n = 0;
    bool signBit = false;
    switch (form) {
        case Vle::U16: lengthBits = 1; break;
        case Vle::S16: lengthBits = 1; signBit = true; break;
        case Vle::U32: lengthBits = 2; break;
        case Vle::S32: lengthBits = 2; signBit = true; break;
        case Vle::U64: lengthBits = 3; break;
    }
    n = (first >> (8 - lengthBits)) + 1;
    const unsigned valueBits = 8 - lengthBits - (signBit ? 1 : 0);
    if (pos + n > b.size()) return false;
    uint64_t v = first & ((1u << valueBits) - 1);
    for (unsigned i = 1; i < n; ++i) v = v << 8 | b[pos + i];
    const bool negative = signBit && (first >> valueBits & 1);
    value = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    pos += n;
    return true;
}

}  // namespace touchtest
