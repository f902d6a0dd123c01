// What a hostile server can make the engine hold at once beyond the drawing surface, in one run on
// the dispatcher path with the channel manager: the I/O channel reassembles fast-path updates in
// its ring and hands them to the graphics dispatcher, which draws on a surface that, as the
// phone's, takes no decodes in place; the clipboard channel runs on its own loop with a platform
// clipboard that holds the data it is given until the test lets it go, and the dynamic-channel
// layer handles "drdynvc" as the messages come. Every cache is filled to its budget, the ring
// reaches its limit, a dynamic channel's message of the longest length waits one byte short of
// complete, the channels' budget is held, a RemoteFX region of 65,535 rectangles is the current
// one, and bitmaps of the desktop's size went through the drawing scratch, at 1920 x 1080 and at
// the 64 MiB pixel cap. The heap the run leaves held is checked against the bound the README
// states; the figures (heap and resident memory, step by step) are recorded.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Graphics/CRdpGraphics.h"
#include "Graphics/ICacheManager.h"
#include "RDPHelpers/CMemoryRdpGraphics.h"
#include "Session/CChannelManager.h"
#include "Session/CRdpIOChannel.h"
#include "Session/IOScripts_helpers.h"
#include "Session/SessionPdu_helpers.h"
#include "Session/Settings/CRdpSessionSettings.h"
#include "Utils/CEventLoopManager.h"
#include "Utils/CFastPathFragmentsBufferPool.h"
#include "VChannel/Clipboard/CClipboardVChannel.h"
#include "VChannel/DynamicVChannel/CDynamicVChannel.h"
#include "VChannel/QuietClipboard.h"
#include "tests/VChannel/DvcTestSupport.h"
#include "tests/TestSupport/Eventually.h"
#include "tests/TestSupport/HeapInUse.h"

using qeltest::Bytes;

namespace {

// As the phone's surface: every bitmap goes through the drawing scratch and a blit.
class BlitSurface : public RDPHelpers::CMemoryRdpGraphics {
public:
    BlitSurface(unsigned width, unsigned height) : CMemoryRdpGraphics(width, height) { m_decodeInPlace = false; }
};

// Keeps the first data it is given in hand, as a slow platform would, until Open.
class HoldingClipboard : public qeltest::QuietClipboard {
public:
    int OnSelection(const RdpReader*, unsigned) override {
        entered = true;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_gate.wait(lock, [this] { return m_open; });
        return 1;
    }
    void Open() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_open = true;
        }
        m_gate.notify_all();
    }
    std::atomic<bool> entered{false};

private:
    std::mutex m_mutex;
    std::condition_variable m_gate;
    bool m_open = false;
};

// Gives freed heap back to the system, so that resident memory grows with what this run touches.
void TrimHeap() {
#ifndef QEL_TEST_SANITIZER_HEAP
    malloc_trim(0);
#endif
}

size_t Resident() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

void Put16(Bytes& b, unsigned v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void Put32(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }
void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// The variable-length fields of Cache Bitmap (Revision 2).
void TwoByteUnsigned(Bytes& b, unsigned v) {
    if (v < 0x80) {
        b.push_back(uint8_t(v));
    } else {
        b.insert(b.end(), {uint8_t(0x80 | (v >> 8)), uint8_t(v)});
    }
}
void FourByteUnsigned(Bytes& b, uint32_t v) {
    unsigned more = v < 0x40 ? 0 : v < 0x4000 ? 1 : v < 0x400000 ? 2 : 3;
    b.push_back(uint8_t((more << 6) | (v >> (8 * more))));
    for (unsigned i = more; i-- > 0;) b.push_back(uint8_t(v >> (8 * i)));
}

Bytes Secondary(uint8_t type, unsigned extraFlags, const Bytes& body) {
    Bytes b = {0x03};
    Put16(b, static_cast<unsigned>(body.size() - 7) & 0xFFFF);  // orderLength: the order's bytes less 13
    Put16(b, extraFlags);
    b.push_back(type);
    Append(b, body);
    return b;
}

// Orders updates of at most 60,000 bytes each.
std::vector<Bytes> OrdersUpdates(const std::vector<Bytes>& orders) {
    std::vector<Bytes> updates;
    Bytes body;
    unsigned count = 0;
    auto flush = [&] {
        if (!count) return;
        Bytes u;
        Put16(u, count);
        Append(u, body);
        updates.push_back(u);
        body.clear();
        count = 0;
    };
    for (const Bytes& o : orders) {
        if (body.size() + o.size() > 60000) flush();
        Append(body, o);
        ++count;
    }
    flush();
    return updates;
}

// A square raw 32-bit bitmap for cache cacheId, entry index.
Bytes CacheBitmap(unsigned cacheId, unsigned index, unsigned side) {
    Bytes body;
    TwoByteUnsigned(body, side);
    FourByteUnsigned(body, side * side * 4);
    TwoByteUnsigned(body, index);
    body.resize(body.size() + size_t{side} * side * 4, 0x5A);
    return Secondary(4, cacheId | (6u << 3) | 0x80, body);  // 32 bpp, height as width, raw
}

Bytes CacheColorTable(unsigned index) {
    Bytes body = {uint8_t(index)};
    Put16(body, 256);
    body.resize(body.size() + 256 * 4, 0x33);
    return Secondary(1, 0, body);
}

// One glyph of cx x cy (revision 1).
Bytes CacheGlyph(unsigned cacheId, unsigned index, unsigned cx, unsigned cy) {
    Bytes body = {uint8_t(cacheId), 1};
    for (unsigned v : {index, 0u, 0u, cx, cy}) Put16(body, v);
    body.resize(body.size() + (((cx + 7) / 8 * cy + 3) & ~3u), 0xA5);
    return Secondary(3, 0, body);
}

// A 96 x 96 pointer at 32 bits per pixel for slot index (fast-path large pointer).
Bytes LargePointer(unsigned index) {
    Bytes b;
    for (unsigned v : {32u, index, 3u, 4u, 96u, 96u}) Put16(b, v);
    Put32(b, 96 * 12);
    Put32(b, 96 * 384);
    b.resize(b.size() + 96 * 12 + 96 * 384, 0x11);
    return b;
}

// A surface bits command (exclusive edges) with a TS_BITMAP_DATA_EX header; the data follows.
Bytes SurfaceBitsHeader(unsigned width, unsigned height, unsigned codec, uint32_t length) {
    Bytes b;
    for (unsigned v : {1u, 0u, 0u, width, height}) Put16(b, v);
    b.insert(b.end(), {32, 0, 0, uint8_t(codec)});
    Put16(b, width);
    Put16(b, height);
    Put32(b, length);
    return b;
}

// A RemoteFX message of one region: 65,535 rectangles in a staircase, every row a band of its own.
Bytes LargeRegion() {
    Bytes r;
    r.insert(r.end(), {0xC6, 0xCC});
    Put32(r, 6 + 2 + 1 + 2 + 65535 * 8 + 4);
    r.insert(r.end(), {1, 0, 0});  // codecId, channelId, regionFlags
    Put16(r, 65535);
    for (unsigned i = 0; i < 65535; ++i)
        for (unsigned v : {i * 7 % 60000, i, 3u, 1u}) Put16(r, v);
    Put16(r, 0xCAC1);
    Put16(r, 1);
    return r;
}

// A flat 16-bit interleaved RLE bitmap of width x height in a few hundred bytes.
Bytes FlatRle16(unsigned width, unsigned height) {
    Bytes out = {0xF3};
    Put16(out, width);
    Put16(out, 0x1234);
    for (size_t left = size_t{width} * (height - 1); left;) {
        const unsigned n = static_cast<unsigned>(std::min<size_t>(left, 0xFFFF));
        out.push_back(0xF0);
        Put16(out, n);
        left -= n;
        if (!left) break;
        out.push_back(0x61);
        Put16(out, 0x1234);
        --left;
    }
    return out;
}

// An NSCodec bitmap whose planes are each one run and four raw bytes.
Bytes FlatNSCodec(unsigned width, unsigned height) {
    Bytes out;
    for (int i = 0; i < 3; ++i) Put32(out, 11);
    Put32(out, 0);
    out.insert(out.end(), {1, 0, 0, 0});
    for (uint8_t v : {100, 10, 20}) {
        out.insert(out.end(), {v, v, 0xFF});
        Put32(out, width * height - 4);
        out.insert(out.end(), 4, v);
    }
    return out;
}

// A clipboard message on the channel's wire.
Bytes Clip(uint16_t type, uint16_t flags, size_t dataLen, uint8_t fill) {
    Bytes b;
    Put16(b, type);
    Put16(b, flags);
    Put32(b, static_cast<uint32_t>(dataLen));
    b.resize(8 + dataLen, fill);
    return b;
}

struct Step {
    std::string what;
    long long heap, resident;
};

struct Figures {
    size_t held = 0, resident = 0, peak = 0, bound = 0, ringLimit = 0, ringCapacity = 0, budgetInUse = 0;
    size_t dynamicMessage = 0;  // what the dynamic channel's unfinished message holds of the budget
    std::vector<Step> steps;
};

// The terms of the README's bound.
constexpr size_t kBitmapCaches = 120 * 256 * 4 + 120 * 1024 * 4 + 340 * 4096 * 4;  // 6,184,960
constexpr size_t kGlyphs = 254 * (4 + 4 + 8 + 8 + 16 + 32 + 64 + 128 + 256) + 64 * 2048 + 256 * 255;  // and fragments
constexpr size_t kPointers = (64 + 1) * 96 * 96 * 4;  // the cache, and the shape shown
constexpr size_t kColourTables = 6 * 1024;             // the six slots the client announces
constexpr size_t kRegion = 80 * 65535 + (32 << 10);    // a region's rectangles and their union
// The allocator's and the entries' own bookkeeping (about 3,000 blocks).
constexpr size_t kOverhead = 1 << 20;

// The bound for a desktop of width pixels a row whose reassembly limit is ringLimit.
size_t Bound(unsigned width, size_t ringLimit) {
    return ringLimit + RDP::CChannelManager::kMessageBudget + kBitmapCaches + kGlyphs + kPointers + kColourTables +
           kRegion + RDP::CUserGraphics::kScratchBytes + 5 * size_t{width} + kOverhead;
}

Figures HostileRun(unsigned width, unsigned height) {
    Figures f;
    qeltest::ActiveConnection c;
    c.advanced().setDesktopWidth(width);
    c.advanced().setDesktopHeight(height);
    BlitSurface surface(width, height);
    c.connecter.setUserGraphics(&surface);
    RDP::CRdpSessionSettings& session = *c.connecter.getRdpSessionSettings();
    session.colorDepth = 32;
    session.setServerSupportedCodec(RDP::BitmapCodecs::RemoteFX);
    // The capability record the Confirm Active carries (its reassembly limit is the desktop's frame),
    // then the orders it announces.
    c.connecter.InitClientCapabilities();
    c.connecter.getIOChannel()->UpdateClientCapabilities();
    c.connecter.getGraphics()->UpdateSettings();
    // As the server's pointer capability set can ask: the most slots this client keeps.
    surface.getCacheManager()->setPointerCacheSize(0xFFFF);
    surface.getCacheManager()->setColorPointerCacheSize(0xFFFF);

    HoldingClipboard platform;
    RDP::VChannel::CClipboardVChannel clip(&c.connecter);
    clip.setPlatformManager(platform);
    c.connecter.AddChannel(clip, "clipboard_loop", 10);
    clip.setChannelId(1005);
    auto* layer = new dvctest::RecordingLayer(&c.connecter);
    c.connecter.setDynamicChannel(layer);  // the connection's from here
    layer->setChannelId(1006);
    c.connecter.getEventLoopManager()->StartAll();
    RDP::CRdpIOChannel& io = *c.connecter.getIOChannel();
    RDP::CChannelManager& channels = *c.connecter.getChannelManager();

    auto fastPath = [&](uint8_t code, uint8_t fragmentation, const Bytes& data) {
        Bytes u = qeltest::FastPathUpdate(code, fragmentation, data);
        RdpReader in(u.data(), u.size());
        return io.ProcessFastPathDataPdu(in);
    };
    // One update in fragments of at most 65,535 bytes; `piece` writes bytes [at, at + n) of it.
    auto fragmented = [&](uint8_t code, size_t total, const std::function<void(size_t, size_t, Bytes&)>& piece) {
        int ok = 1;
        Bytes part;
        for (size_t at = 0; at < total && ok; at += 0xFFFF) {
            const size_t n = std::min<size_t>(0xFFFF, total - at);
            part.clear();
            piece(at, n, part);
            const uint8_t fragmentation = at == 0 ? (n == total ? 0 : 2) : (at + n == total ? 1 : 3);
            ok = fastPath(code, fragmentation, part);
        }
        return ok;
    };
    auto channelMessage = [&](unsigned short channelId, const Bytes& message) {
        int ok = 1;
        Bytes pdu;
        for (size_t at = 0; at < message.size() && ok; at += 1600) {
            const size_t n = std::min<size_t>(1600, message.size() - at);
            const uint32_t flags = (at == 0 ? 1u : 0u) | (at + n == message.size() ? 2u : 0u);
            pdu.clear();
            Put32(pdu, static_cast<uint32_t>(message.size()));
            Put32(pdu, flags);
            pdu.insert(pdu.end(), message.begin() + static_cast<long>(at), message.begin() + static_cast<long>(at + n));
            RdpReader in(pdu.data(), pdu.size());
            ok = channels.ProcessChannelData(channelId, &in, static_cast<unsigned>(pdu.size()));
        }
        return ok;
    };

    // The surface's pixels written once, so that resident memory counts what comes beyond them.
    RdpBuffer desktop;
    if (surface.getDestinationImage()->LockImageBytes(desktop)) {
        std::memset(desktop.out_ptr(), 0, desktop.remaining());
        surface.getDestinationImage()->UnlockImageBytes();
    }
    TrimHeap();
    const long long heap0 = static_cast<long long>(qeltest::HeapInUse());
    const long long resident0 = static_cast<long long>(Resident());
    auto note = [&](const std::string& what) {
        TrimHeap();  // what the allocator keeps of freed blocks is not held for the session
        const long long heap = static_cast<long long>(qeltest::HeapInUse()) - heap0;
        f.steps.push_back({what, heap, static_cast<long long>(Resident()) - resident0});
        f.peak = std::max(f.peak, static_cast<size_t>(std::max(0ll, heap)));
    };

    // Caches: every bitmap cache entry at its cell, every glyph at its cell, every colour table
    // slot and more, every pointer slot at 96 x 96.
    std::vector<Bytes> orders;
    for (unsigned i = 0; i < 120; ++i) orders.push_back(CacheBitmap(0, i, 16));
    for (unsigned i = 0; i < 120; ++i) orders.push_back(CacheBitmap(1, i, 32));
    for (unsigned i = 0; i < 340; ++i) orders.push_back(CacheBitmap(2, i, 64));
    for (unsigned i = 0; i < 256; ++i) orders.push_back(CacheColorTable(i));
    const unsigned cells[10] = {4, 4, 8, 8, 16, 32, 64, 128, 256, 2048};
    for (unsigned id = 0; id < 10; ++id)
        for (unsigned i = 0; i < (id == 9 ? 64u : 254u); ++i)
            orders.push_back(id == 9 ? CacheGlyph(id, i, 128, 128) : CacheGlyph(id, i, 8, cells[id]));
    for (const Bytes& u : OrdersUpdates(orders)) EXPECT_EQ(fastPath(0, 0, u), 1);
    orders.clear();
    orders.shrink_to_fit();
    note("bitmap caches, glyphs, colour tables");
    for (unsigned i = 0; i < 64; ++i) EXPECT_EQ(fastPath(12, 0, LargePointer(i)), 1);
    note("pointers");

    // RemoteFX: a region of 65,535 rectangles, the current one.
    const Bytes region = LargeRegion();
    Bytes command = SurfaceBitsHeader(64, 64, 2, static_cast<uint32_t>(region.size()));
    Append(command, region);
    EXPECT_EQ(fragmented(4, command.size(), [&](size_t at, size_t n, Bytes& out) {
                  out.assign(command.begin() + static_cast<long>(at), command.begin() + static_cast<long>(at + n));
              }),
              1);
    command.clear();
    command.shrink_to_fit();
    note("RemoteFX region of 65,535 rectangles");

    // Bitmaps of the desktop's size through the scratch: interleaved RLE and NSCodec.
    const Bytes rle = FlatRle16(width, height);
    Bytes bitmap;
    Put16(bitmap, 1);  // updateType
    Put16(bitmap, 1);  // numberRectangles
    for (unsigned v : {0u, 0u, width - 1, height - 1, width, height, 16u, 0x0401u}) Put16(bitmap, v);
    Put16(bitmap, static_cast<unsigned>(rle.size()));
    Append(bitmap, rle);
    EXPECT_EQ(fastPath(1, 0, bitmap), 1);
    const Bytes nsc = FlatNSCodec(width, height);
    Bytes nscCommand = SurfaceBitsHeader(width, height, 1, static_cast<uint32_t>(nsc.size()));
    Append(nscCommand, nsc);
    EXPECT_EQ(fastPath(4, 0, nscCommand), 1);
    note("bitmaps of the desktop's size");

    // The ring at its limit: an uncompressed surface bits command of the whole desktop.
    const uint32_t pixels = width * height * 4;
    const Bytes header = SurfaceBitsHeader(width, height, 0, pixels);
    const size_t total = header.size() + pixels;
    EXPECT_EQ(fragmented(4, total,
                         [&](size_t at, size_t n, Bytes& out) {
                             for (size_t i = at; i < at + n; ++i) out.push_back(i < header.size() ? header[i] : 0x77);
                         }),
              1);
    RDP::CFastPathFragmentsBufferPool* ring = io.getFragmentsPool();
    f.ringLimit = ring ? ring->getRingSize() : 0;
    f.ringCapacity = ring ? ring->getCapacity() : 0;
    note("fast-path ring after an update of the desktop's frame");

    // A dynamic channel's message of the longest length, all but its last byte sent, each fragment a
    // channel chunk of 1,600 bytes.
    const uint32_t dynamicLength = RDP::VChannel::CDynamicVChannel::kMaxMessageLength;
    const size_t budgetBefore = channels.getBudget().getInUse();
    EXPECT_EQ(channelMessage(1006, dvctest::CreateRequest(3, "testdvc")), 1);
    for (size_t at = 0; at < dynamicLength - 1;) {
        Bytes pdu = {uint8_t(at == 0 ? 0x28 : 0x30), 3};  // DATA_FIRST with a 4-byte Length, then DATA
        if (at == 0) Put32(pdu, dynamicLength);
        const size_t n = std::min<size_t>(1600 - pdu.size(), dynamicLength - 1 - at);
        pdu.resize(pdu.size() + n, 0x43);
        EXPECT_EQ(channelMessage(1006, pdu), 1);
        at += n;
    }
    f.dynamicMessage = channels.getBudget().getInUse() - budgetBefore;
    note("dynamic channel message one byte short of 4 MiB");

    // Channels: a format list of 1 MiB kept by the clipboard, a 16 MiB message held by a slow
    // platform, and messages queued behind it until the budget is nearly full.
    EXPECT_EQ(channelMessage(1005, Clip(2, 4, 1 << 20, 0)), 1);
    EXPECT_EQ(channelMessage(1005, Clip(5, 1, RDP::CChannelManager::kMaxMessageLength - 8, 0x41)), 1);
    EXPECT_TRUE(qeltest::Eventually([&] { return platform.entered.load(); }));
    // Nine more at most: the loop's queue holds ten, and a full queue would stop this thread.
    const uint32_t limit = RDP::CChannelManager::kMessageBudget;
    for (int queued = 0; queued < 9; ++queued) {
        const size_t room = limit - channels.getBudget().getInUse();
        if (room < (64u << 10)) break;
        if (channelMessage(1005, Clip(5, 1, std::min<size_t>(1 << 20, room - (32u << 10)) - 8, 0x42)) != 1) break;
    }
    f.budgetInUse = channels.getBudget().getInUse();
    note("channel budget held");

    f.held = static_cast<size_t>(std::max(0ll, f.steps.back().heap));
    f.resident = static_cast<size_t>(std::max(0ll, f.steps.back().resident));
    f.bound = Bound(width, f.ringLimit);
    EXPECT_EQ(c.connecter.getErrorInfo(), 0u);
    EXPECT_EQ(c.connecter.getFailedUpdateCount(), 0u);

    platform.Open();
    c.connecter.getEventLoopManager()->ClearAll();
    return f;
}

}  // namespace

TEST(HeldMemory, AHostileServerHoldsNoMoreThanTheBound) {
    struct Size {
        unsigned width, height;
        const char* name;
    } sizes[] = {{1920, 1080, "1920x1080"}, {4096, 4096, "cap_4096x4096"}};
    for (const Size& s : sizes) {
        SCOPED_TRACE(s.name);
        const Figures f = HostileRun(s.width, s.height);
        for (const Step& step : f.steps)
            std::printf("  %-12s %-55s heap %+12lld  resident %+12lld\n", s.name, step.what.c_str(), step.heap,
                        step.resident);
        std::printf("  %-12s held %zu (peak at a step %zu), resident %zu, bound %zu, ring %zu of %zu, budget %zu "
                    "(a dynamic channel's message %zu)\n",
                    s.name, f.held, f.peak, f.resident, f.bound, f.ringCapacity, f.ringLimit, f.budgetInUse,
                    f.dynamicMessage);
        RecordProperty(std::string(s.name) + "_held", static_cast<int>(f.held));
        RecordProperty(std::string(s.name) + "_resident", static_cast<int>(f.resident));
        RecordProperty(std::string(s.name) + "_bound", static_cast<int>(f.bound));
        EXPECT_EQ(f.ringCapacity, f.ringLimit) << "the ring reached its limit";
        EXPECT_GE(f.dynamicMessage, RDP::VChannel::CDynamicVChannel::kMaxMessageLength - 1u)
            << "the dynamic channel's message counts in the budget";
        EXPECT_GT(f.budgetInUse, RDP::CChannelManager::kMessageBudget - (128u << 10)) << "the budget nearly full";
        EXPECT_LE(f.held, f.bound) << "heap held beyond the surface";
        EXPECT_LE(f.peak, f.bound);
    }
}
