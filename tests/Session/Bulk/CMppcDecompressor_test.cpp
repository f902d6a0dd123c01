// MPPC (8 KB and 64 KB windows) and RDP 6.0 decoding against hand-assembled bit strings, the
// test encoders and a byte-at-a-time model of the history.
#include "Session/Bulk/CMppcDecompressor.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "Session/BulkEncoder_helpers.h"

using BulkTest::Bytes;
using BulkTest::HistoryModel;
using BulkTest::MppcWriter;
using BulkTest::Rdp60Writer;
using RDP::CMppcDecompressor;

namespace {

constexpr unsigned k8K = 0;
constexpr unsigned k64K = CMppcDecompressor::kWindow64K;
constexpr unsigned kAtFront = 0x40;

RdpReader View(const Bytes& b) { return RdpReader(b.data(), b.size()); }

std::string Output(const CMppcDecompressor& d) {
    return std::string(reinterpret_cast<const char*>(d.getOutput()), d.getOutputSize());
}

// The bit reader's word for the MPPC cases: 0 the machine's own, else 32 or 64 bits.
unsigned g_mppcWord = 0;

bool Mppc(CMppcDecompressor& d, unsigned flags, const Bytes& payload) {
    const unsigned char f = static_cast<unsigned char>(flags);
    if (g_mppcWord == 32) return d.DecompressOnlyWith<uint32_t>(f, View(payload));
    if (g_mppcWord == 64) return d.DecompressOnlyWith<uint64_t>(f, View(payload));
    return d.DecompressOnly(f, View(payload));
}

// The bit reader's word for the RDP 6.0 cases: 0 the machine's own, else 32 or 64 bits.
unsigned g_rdp60Word = 0;

bool Rdp60(CMppcDecompressor& d, const Bytes& payload, unsigned flags = 0) {
    if (g_rdp60Word == 32) return d.DecompressRdp60With<uint32_t>(View(payload), flags);
    if (g_rdp60Word == 64) return d.DecompressRdp60With<uint64_t>(View(payload), flags);
    return d.DecompressRdp60(View(payload), flags);
}

// Fills the history to `size` bytes with a recognisable pattern through literals (RDP 6.0).
void FillRdp60(CMppcDecompressor& d, HistoryModel& model, uint32_t size) {
    while (model.pos < size) {
        Rdp60Writer w;
        const uint32_t chunk = size - model.pos < 4000 ? size - model.pos : 4000;
        for (uint32_t i = 0; i < chunk; ++i) {
            const uint8_t b = static_cast<uint8_t>((model.pos * 7) ^ (model.pos >> 8));
            w.literal(b);
            model.literal(b);
        }
        ASSERT_TRUE(Rdp60(d, w.end().finish()));
    }
}

}  // namespace

TEST(CMppcDecompressor, HandAssembledBitStrings) {
    auto d = std::make_unique<CMppcDecompressor>();
    // 8 KB: 0|1100001 ('a'), 1111|000001 (offset 1), 0 (length 3), 10|1101001 (0xE9), 0000 padding.
    ASSERT_TRUE(Mppc(*d, k8K, {0x61, 0xF0, 0x56, 0x90}));
    EXPECT_EQ(Output(*d), "aaaa\xE9");
    EXPECT_EQ(MppcWriter(false).literal('a').copy(1, 3).literal(0xE9).finish(), (Bytes{0x61, 0xF0, 0x56, 0x90}));
    // 64 KB: the same with the 64 KB offset prefix 11111|000001, continuing in the same history.
    const Bytes big = {0x61, 0xF8, 0x2B, 0x48};
    EXPECT_EQ(MppcWriter(true).literal('a').copy(1, 3).literal(0xE9).finish(), big);
    ASSERT_TRUE(Mppc(*d, k64K, big));
    EXPECT_EQ(Output(*d), "aaaa\xE9");
    EXPECT_EQ(d->getOutputStart(), 5u);

    // RDP 6.0, bits taken from bit 0 of each byte: 1001101 (literal 0xFF), 1001110 (copy-offset
    // symbol 258: offset 1), 00 (length code 1: 3), 00011 (cached offset 0), 1000 (length code 0:
    // 2), 1111111111101 (end of stream), then padding.
    const Bytes rdp60 = {0xD9, 0x1C, 0x38, 0xFE, 0x2F};
    EXPECT_EQ(Rdp60Writer().literal(0xFF).copy(1, 3).cached(0, 2).end().finish(), rdp60);
    auto r = std::make_unique<CMppcDecompressor>();
    ASSERT_TRUE(Rdp60(*r, rdp60));
    EXPECT_EQ(Output(*r), std::string(6, '\xFF'));
}

// The data compression example of the basic connectivity document, as tokens.
void MppcPublishedExampleBothWindows() {
    for (bool big : {false, true}) {
        auto d = std::make_unique<CMppcDecompressor>();
        const Bytes payload =
            MppcWriter(big).literals("for.whom.the.bell.tolls,").copy(16, 15).literal('.').copy(40, 4).copy(19, 3).literals("e!").finish();
        ASSERT_TRUE(Mppc(*d, big ? k64K : k8K, payload));
        EXPECT_EQ(Output(*d), "for.whom.the.bell.tolls,.the.bell.tolls.for.thee!");
    }
}

// Every offset and length class, each at its edges, against the byte model.
void MppcOffsetAndLengthClasses() {
    struct Case {
        bool big;
        uint32_t offset, length;
    };
    const Case cases[] = {
        {false, 1, 3},     {false, 63, 4},     {false, 64, 7},     {false, 319, 8},   {false, 320, 15},
        {false, 8191, 16}, {false, 2, 4095},   {false, 5, 4096},   {false, 9, 8191},  {false, 17, 100},
        {true, 1, 3},      {true, 63, 31},     {true, 64, 32},     {true, 319, 63},   {true, 320, 64},
        {true, 2367, 127}, {true, 2368, 128},  {true, 30000, 255}, {true, 3, 32767},  {true, 4, 32768},
        {true, 7, 40000},  {true, 12, 1000},   {true, 16, 17},     {true, 8, 9},      {true, 40000, 16000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.big << " offset " << c.offset << " length " << c.length);
        auto d = std::make_unique<CMppcDecompressor>();
        HistoryModel model;
        const uint32_t window = c.big ? 65536 : 8192;
        // Enough varied history behind the copy, written as literals.
        MppcWriter w(c.big);
        const uint32_t prefix = c.offset + 5 < window ? c.offset + 5 : c.offset;
        for (uint32_t i = 0; i < prefix; ++i) {
            const uint8_t b = static_cast<uint8_t>(i * 31 + (i >> 7));
            w.literal(b);
            model.literal(b);
        }
        w.copy(c.offset, c.length);
        model.mppcCopy(c.offset, c.length, window);
        ASSERT_TRUE(Mppc(*d, c.big ? k64K : k8K, w.finish()));
        ASSERT_EQ(d->getOutputSize(), model.pos);
        EXPECT_EQ(0, std::memcmp(d->getHistory(), model.history.data(), model.pos));
    }
}

// Random token streams over many packets, with at-front, against the byte model: exercises the
// copy paths (disjoint, short and long repeating periods, wrapping around the window's end).
void MppcRandomStreamsMatchByteModel() {
    std::mt19937 rng(20240611);
    for (bool big : {false, true}) {
        auto d = std::make_unique<CMppcDecompressor>();
        HistoryModel model;
        const uint32_t window = big ? 65536 : 8192;
        const uint32_t packetLimit = big ? 16000 : 4000;
        for (int packet = 0; packet < 60; ++packet) {
            unsigned flags = big ? k64K : k8K;
            if (model.pos + packetLimit + 300 > window) {
                model.pos = 0;
                d->AtFront();
            }
            const uint32_t start = model.pos;
            MppcWriter w(big);
            const uint32_t target = start + 1 + rng() % packetLimit;
            while (model.pos < target) {
                const unsigned kind = rng() % 8;
                if (kind < 3 || model.pos + 300 > window) {
                    const uint8_t b = static_cast<uint8_t>(rng());
                    w.literal(b);
                    model.literal(b);
                    continue;
                }
                uint32_t offset;
                if (kind == 3) offset = 1 + rng() % 8;
                else if (kind == 4) offset = 1 + rng() % 64;
                else offset = 1 + rng() % (window - 1);  // may reach into the window's end
                const uint32_t length = 3 + rng() % (kind == 7 ? 290 : 20);
                w.copy(offset, length);
                model.mppcCopy(offset, length, window);
            }
            ASSERT_TRUE(Mppc(*d, flags, w.finish())) << "packet " << packet;
            ASSERT_EQ(d->getOutputStart(), start);
            ASSERT_EQ(d->getOutputSize(), model.pos - start);
            ASSERT_EQ(0, std::memcmp(d->getHistory(), model.history.data(), window)) << "packet " << packet;
        }
    }
}

// Right after at-front a copy may reach back into the end of the window (the compressor's history
// is a ring), including a copy that runs across the window's end.
void MppcAtFrontCopiesFromTheWindowEnd() {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big);
        const uint32_t window = big ? 65536 : 8192;
        auto d = std::make_unique<CMppcDecompressor>();
        HistoryModel model;
        for (uint32_t filled = 0; filled < window;) {
            MppcWriter w(big);
            const uint32_t n = window - filled < 3000 ? window - filled : 3000;
            for (uint32_t i = 0; i < n; ++i) {
                const uint8_t b = static_cast<uint8_t>(model.pos ^ (model.pos >> 8) ^ 0x5A);
                w.literal(b);
                model.literal(b);
            }
            ASSERT_TRUE(Mppc(*d, big ? k64K : k8K, w.finish()));
            filled += n;
        }
        EXPECT_EQ(d->getHistoryOffset(), window);
        d->AtFront();
        model.pos = 0;
        MppcWriter w(big);
        w.literals("xy").copy(10, 20).copy(300, 4);  // 8 bytes from the end, then 12 from the start
        model.literal('x');
        model.literal('y');
        model.mppcCopy(10, 20, window);
        model.mppcCopy(300, 4, window);
        ASSERT_TRUE(Mppc(*d, big ? k64K : k8K, w.finish()));
        ASSERT_EQ(d->getOutputSize(), 26u);
        EXPECT_EQ(0, std::memcmp(d->getOutput(), model.history.data(), 26));
    }

    // Without an at-front the 8 KB decoder writes on past the window, and its sources still wrap
    // inside the window: behind the output, or across the window's end.
    auto d = std::make_unique<CMppcDecompressor>();
    HistoryModel model;
    while (model.pos < 9000) {
        MppcWriter w(false);
        for (int i = 0; i < 3000; ++i) {
            const uint8_t b = static_cast<uint8_t>(model.pos * 13 ^ model.pos >> 7);
            w.literal(b);
            model.literal(b);
        }
        ASSERT_TRUE(Mppc(*d, k8K, w.finish()));
    }
    MppcWriter w(false);
    w.copy(100, 10).copy(700, 40).literals("ab").copy(867, 20);  // the last from 8185 on
    model.mppcCopy(100, 10, 8192);
    model.mppcCopy(700, 40, 8192);
    model.literal('a');
    model.literal('b');
    model.mppcCopy(867, 20, 8192);
    ASSERT_TRUE(Mppc(*d, k8K, w.finish()));
    EXPECT_EQ(0, std::memcmp(d->getHistory(), model.history.data(), model.pos));
}

void MppcEndOfPayload() {
    auto d = std::make_unique<CMppcDecompressor>();
    // Leftover zero bits in the last byte are padding, even where a literal could start.
    EXPECT_TRUE(Mppc(*d, k8K, MppcWriter(false).literal('a').bits(0, 7).finish()));
    EXPECT_TRUE(Mppc(*d, k8K, MppcWriter(false).literal(0x80).finish()));  // 9 bits + 7 zero bits
    // A one bit in the padding is an incomplete token.
    EXPECT_FALSE(Mppc(*d, k8K, MppcWriter(false).literal(0x80).bits(1, 1).finish()));
    EXPECT_FALSE(Mppc(*d, k8K, MppcWriter(false).literal('a').bits(0x40, 7).finish()));
    // A whole zero byte after the last token is a literal 0x00 rather than padding.
    ASSERT_TRUE(Mppc(*d, k8K, MppcWriter(false).literal('a').bits(0, 8).finish()));
    EXPECT_EQ(Output(*d), std::string("a\0", 2));
}

void MppcFailuresKeepTheHistoryOffset() {
    struct Case {
        const char* name;
        bool big;
        Bytes payload;
    };
    const std::string prefix(40, 'q');
    const Case cases[] = {
        {"empty", false, {}},
        {"token cut short in the last byte", false, MppcWriter(false).literals(prefix).literal(0x80).bits(1, 2).finish()},
        {"offset cut short", false, Bytes{0x61, 0xFF}},
        {"length cut short", true, MppcWriter(true).literals(prefix).offsetOnly(5).bits(0x3FFF, 14).finish()},
        {"offset 0 (8K)", false, MppcWriter(false).literals(prefix).copy(0, 3).finish()},
        {"offset 0 (64K)", true, MppcWriter(true).literals(prefix).copy(0, 3).finish()},
        {"offset past the 8K window", false, MppcWriter(false).literals(prefix).copy(8192, 3).finish()},
        {"largest 8K offset", false, MppcWriter(false).literals(prefix).copy(8511, 3).finish()},
        {"offset past the 64K window", true, MppcWriter(true).literals(prefix).copy(65536, 3).finish()},
        {"12 length ones (8K)", false, MppcWriter(false).literals(prefix).offsetOnly(4).lengthOnly(8192).finish()},
        {"15 length ones (64K)", true, MppcWriter(true).literals(prefix).offsetOnly(4).bits(0x7FFF, 15).bits(0, 17).finish()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = std::make_unique<CMppcDecompressor>();
        ASSERT_TRUE(Mppc(*d, c.big ? k64K : k8K, MppcWriter(c.big).literals("abc").finish()));
        const uint32_t before = d->getHistoryOffset();
        EXPECT_FALSE(Mppc(*d, c.big ? k64K : k8K, c.payload));
        EXPECT_EQ(d->getOutputSize(), 0u);
        EXPECT_EQ(d->getHistoryOffset(), before);
    }
}

// The history ends at 64 KB: output may fill it to the last byte, never past it, wherever the
// token that would pass it lies in its payload (among the last bytes or before them).
void MppcOutputBoundAtTheHistoryEnd() {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big);
        auto d = std::make_unique<CMppcDecompressor>();
        const unsigned flags = big ? k64K : k8K;
        // 65000 bytes, mostly through copies of offset 1.
        for (uint32_t pos = 0; pos < 65000;) {
            const uint32_t n = 65000 - pos - 1 < 3000 ? 65000 - pos - 1 : 3000;
            ASSERT_GE(n, 3u);
            ASSERT_TRUE(Mppc(*d, flags, MppcWriter(big).literal('z').copy(1, n).finish()));
            pos += 1 + n;
        }
        ASSERT_EQ(d->getHistoryOffset(), 65000u);
        // Literals of eight and nine bits (so the copy starts at any bit), a far copy and literals
        // again, whose output passes the end by 1 to 3 bytes: the copy, or (a copy ending on the
        // last byte) the first literal behind it.
        const uint32_t room = 65536 - 65000;
        for (uint32_t lead = 0; lead < 16; ++lead)
            for (uint32_t high = 0; high < 8; ++high)
                for (uint32_t trail = 0; trail < 16; ++trail)
                    for (uint32_t over = 1; over <= 3; ++over) {
                        const uint32_t copy = room - lead - high + (trail == 0 ? over : over - 1);
                        MppcWriter w(big);
                        w.literals(std::string(lead, 'a')).literals(std::string(high, '\xE9'));
                        w.copy(3000, copy).literals(std::string(trail, 'b'));
                        ASSERT_FALSE(Mppc(*d, flags, w.finish())) << lead << " " << high << " " << trail << " " << over;
                        ASSERT_EQ(d->getHistoryOffset(), 65000u);
                    }
        ASSERT_TRUE(Mppc(*d, flags, MppcWriter(big).literals(std::string(20, 'a')).copy(1, room - 40).literals(std::string(20, 'b')).finish()));
        EXPECT_EQ(d->getHistoryOffset(), 65536u);  // fills it exactly
        EXPECT_FALSE(Mppc(*d, flags, MppcWriter(big).literal('a').finish()));
        d->AtFront();
        EXPECT_TRUE(Mppc(*d, flags, MppcWriter(big).literal('a').finish()));
    }
}

// Random RDP 6.0 token streams, with cached offsets and at-front slides, against the byte model.
void Rdp60RandomStreamsMatchByteModel() {
    std::mt19937 rng(7);
    auto d = std::make_unique<CMppcDecompressor>();
    HistoryModel model;
    for (int packet = 0; packet < 80; ++packet) {
        unsigned flags = 0;
        if (model.pos + 16000 + 800 > 65536) {
            flags = kAtFront;
            std::memmove(model.history.data(), model.history.data() + model.pos - 32768, 32768);
            model.pos = 32768;
        }
        const uint32_t start = model.pos;
        Rdp60Writer w;
        const uint32_t target = start + 1 + rng() % 16000;
        while (model.pos < target) {
            const unsigned kind = rng() % 10;
            if (kind < 3 || model.pos < 2) {
                const uint8_t b = static_cast<uint8_t>(rng());
                w.literal(b);
                model.literal(b);
                continue;
            }
            const uint32_t length = 2 + rng() % (kind == 9 ? 800 : 30);
            if (kind < 6) {
                const unsigned index = rng() % 4;
                const uint32_t offset = model.cache[index];
                if (offset == 0 || offset > model.pos) continue;
                w.cached(index, length);
                std::swap(model.cache[0], model.cache[index]);
                model.rdp60Copy(offset, length);
                continue;
            }
            uint32_t offset = 1 + rng() % (kind == 6 ? 12 : model.pos);
            if (offset > model.pos) offset = model.pos;
            w.copy(offset, length);
            model.cache[3] = model.cache[2];
            model.cache[2] = model.cache[1];
            model.cache[1] = model.cache[0];
            model.cache[0] = offset;
            model.rdp60Copy(offset, length);
        }
        ASSERT_TRUE(Rdp60(*d, w.end().finish(), flags)) << "packet " << packet;
        ASSERT_EQ(d->getOutputStart(), start);
        ASSERT_EQ(d->getOutputSize(), model.pos - start);
        ASSERT_EQ(0, std::memcmp(d->getHistory(), model.history.data(), model.pos)) << "packet " << packet;
        for (unsigned i = 0; i < 4; ++i) ASSERT_EQ(d->getOffsetCache(i), model.cache[i]);
    }
}

void Rdp60OffsetCache() {
    auto d = std::make_unique<CMppcDecompressor>();
    Rdp60Writer w;
    w.literals("0123456789abcdefghij");
    w.copy(4, 2).copy(10, 2).copy(16, 2).copy(20, 2);  // cache: 20 16 10 4
    w.cached(2, 3);                                      // offset 10; entries 0 and 2 swap
    ASSERT_TRUE(Rdp60(*d, w.end().finish()));
    EXPECT_EQ(d->getOffsetCache(0), 10u);
    EXPECT_EQ(d->getOffsetCache(1), 16u);
    EXPECT_EQ(d->getOffsetCache(2), 20u);
    EXPECT_EQ(d->getOffsetCache(3), 4u);
    // 20 literals, then copies at 20 ("gh"), 22 ("cd"), 24 ("89"), 26 ("67") and 28 ("ijg").
    EXPECT_EQ(Output(*d), "0123456789abcdefghijghcd8967ijg");
    // Entry 3 swaps with 0 as well; entry 0 leaves the cache as it is.
    ASSERT_TRUE(Rdp60(*d, Rdp60Writer().cached(3, 2).cached(0, 2).end().finish()));
    EXPECT_EQ(d->getOffsetCache(0), 4u);
    EXPECT_EQ(d->getOffsetCache(3), 10u);
    EXPECT_EQ(Output(*d), "7ijg");
    // A flush empties the cache, so a cached copy then has no offset.
    d->Flush();
    EXPECT_EQ(d->getOffsetCache(0), 0u);
    EXPECT_FALSE(Rdp60(*d, Rdp60Writer().literals("abc").cached(0, 2).end().finish()));
    // So does an entry but the first, far from the payload's end; it still swaps with entry 0.
    d->Flush();
    EXPECT_FALSE(Rdp60(*d, Rdp60Writer().literals("abc").copy(3, 2).cached(1, 2).literals(std::string(100, 'x')).end().finish()));
    EXPECT_EQ(d->getOffsetCache(0), 0u);
    EXPECT_EQ(d->getOffsetCache(1), 3u);
    EXPECT_EQ(d->getOffsetCache(2), 0u);
}

// At-front keeps the last 32 KB of history at its start and continues behind them.
void Rdp60AtFrontSlidesHalfTheHistory() {
    auto d = std::make_unique<CMppcDecompressor>();
    HistoryModel model;
    FillRdp60(*d, model, 40000);
    ASSERT_TRUE(Rdp60(*d, Rdp60Writer().copy(32768, 5).end().finish(), kAtFront));
    EXPECT_EQ(d->getOutputStart(), 32768u);
    EXPECT_EQ(0, std::memcmp(d->getHistory(), model.history.data() + 7232, 32768));
    EXPECT_EQ(0, std::memcmp(d->getOutput(), model.history.data() + 7232, 5));
    EXPECT_EQ(d->getHistoryOffset(), 32773u);

    // At-fronts one after the other, the history full to its last byte before each, the last one
    // written by two-byte copies (which move whole words): the kept half and every byte written
    // stay what a byte-by-byte decoder makes.
    {
        auto f = std::make_unique<CMppcDecompressor>();
        HistoryModel m;
        auto slide = [&m] {
            std::memmove(m.history.data(), m.history.data() + m.pos - 32768, 32768);
            m.pos = 32768;
        };
        FillRdp60(*f, m, 32778);
        for (int round = 0; round < 3; ++round) {
            slide();
            Rdp60Writer w;
            w.literal(static_cast<uint8_t>(round));
            m.literal(static_cast<uint8_t>(round));
            // 32767 bytes in copies of two: offset 5, then 1 (a repeat of one byte), then 5 to the end.
            for (uint32_t i = 0; i < 16383; ++i) {
                const uint32_t offset = i >= 8000 && i < 16000 ? 1 : 5;
                if (i == 0 || i == 8000 || i == 16000) w.copy(offset, 2);
                else w.cached(0, 2);
                m.rdp60Copy(offset, 2);
            }
            ASSERT_TRUE(Rdp60(*f, w.end().finish(), kAtFront)) << round;
            ASSERT_EQ(f->getHistoryOffset(), 65535u);
            ASSERT_FALSE(Rdp60(*f, Rdp60Writer().cached(0, 2).end().finish()));  // one byte too many
            ASSERT_TRUE(Rdp60(*f, Rdp60Writer().literal('z').end().finish()));
            m.literal('z');
            ASSERT_EQ(0, std::memcmp(f->getHistory(), m.history.data(), 65536)) << round;
        }
    }

    // With less than half a history written there is nothing to keep: the payload fails.
    auto e = std::make_unique<CMppcDecompressor>();
    HistoryModel small;
    FillRdp60(*e, small, 32767);
    EXPECT_FALSE(Rdp60(*e, Rdp60Writer().literal('a').end().finish(), kAtFront));
    EXPECT_EQ(e->getHistoryOffset(), 32767u);
    EXPECT_EQ(0, std::memcmp(e->getHistory(), small.history.data(), 32767));
}

void Rdp60Failures() {
    struct Case {
        const char* name;
        Bytes payload;
    };
    const std::string prefix = "0123456789";
    const Case cases[] = {
        {"empty", {}},
        {"no end of stream", Rdp60Writer().literals(prefix).finish()},
        {"end of stream cut short", [] { Bytes b = Rdp60Writer().literal('a').end().finish(); b.pop_back(); return b; }()},
        {"extra offset bits cut short", Rdp60Writer().literals(prefix).lecSymbol(257 + 30).bits(0, 3).finish()},
        {"length code 30", Rdp60Writer().literals(prefix).lecSymbol(258).lomCode(30).bits(0, 16).end().finish()},
        {"length code 31", Rdp60Writer().literals(prefix).lecSymbol(258).lomCode(31).bits(0, 16).end().finish()},
        {"length code 30 far from the end", Rdp60Writer().literals(prefix).lecSymbol(258).lomCode(30).bits(0, 16).literals(std::string(100, 'x')).end().finish()},
        {"length code 31 far from the end", Rdp60Writer().literals(prefix).lecSymbol(258).lomCode(31).bits(0, 16).literals(std::string(100, 'x')).end().finish()},
        {"unused 13-bit code", Rdp60Writer().literals(prefix).bits(0x1FFF, 13).end().finish()},
        {"offset 0", Rdp60Writer().literals(prefix).copy(0, 2).end().finish()},
        {"offset before the history start", Rdp60Writer().literals(prefix).copy(14, 2).end().finish()},
        {"empty cache entry", Rdp60Writer().literals(prefix).copy(3, 2).cached(1, 2).end().finish()},
        {"only end of stream", Rdp60Writer().end().finish()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = std::make_unique<CMppcDecompressor>();
        ASSERT_TRUE(Rdp60(*d, Rdp60Writer().literals("abc").end().finish()));
        EXPECT_FALSE(Rdp60(*d, c.payload));
        EXPECT_EQ(d->getOutputSize(), 0u);
        EXPECT_EQ(d->getHistoryOffset(), std::string(c.name) == "only end of stream" ? 0u : 3u);
    }
    // The longest length (row 28: 2 + 14 bits) is fine while it fits.
    auto d = std::make_unique<CMppcDecompressor>();
    ASSERT_TRUE(Rdp60(*d, Rdp60Writer().literal('x').copy(1, 16385).end().finish()));
    EXPECT_EQ(d->getOutputSize(), 16386u);
}

// Whatever follows the end-of-stream symbol is ignored, however long the payload.
void Rdp60BytesAfterTheEnd() {
    auto d = std::make_unique<CMppcDecompressor>();
    Bytes payload = Rdp60Writer().literals("ab").end().finish();
    payload.resize(17u << 20, 0xA5);
    ASSERT_TRUE(Rdp60(*d, payload));
    EXPECT_EQ(Output(*d), "ab");
}

void Rdp60OutputBoundAtTheHistoryEnd() {
    auto d = std::make_unique<CMppcDecompressor>();
    ASSERT_TRUE(Rdp60(*d, Rdp60Writer().literal('a').copy(1, 16000).copy(1, 16000).copy(1, 16000).copy(1, 16000).copy(1, 1529).end().finish()));
    ASSERT_EQ(d->getHistoryOffset(), 65530u);
    EXPECT_FALSE(Rdp60(*d, Rdp60Writer().copy(1, 7).end().finish()));
    EXPECT_FALSE(Rdp60(*d, Rdp60Writer().copy(1, 5).literals("ab").end().finish()));
    EXPECT_EQ(d->getHistoryOffset(), 65530u);
    ASSERT_TRUE(Rdp60(*d, Rdp60Writer().copy(1, 5).literal('b').end().finish()));  // fills it exactly
    EXPECT_EQ(d->getHistoryOffset(), 65536u);
    EXPECT_EQ(Output(*d), "aaaaab");
}

// Long payloads that reach the history's end: literals of the shortest code (six bits) or of
// mixed lengths, copies among the first ones only, and a last literal or copy. Filling the history exactly
// decodes; a byte more fails, with the history offset kept, and so do 64 more, where the first
// byte too many lies well before the payload's last bytes.
void Rdp60LongPayloadsAtTheHistoryEnd() {
    for (bool shortCodes : {true, false})
        for (bool copyLast : {false, true})
            for (uint32_t over : {0u, 1u, 64u}) {
                SCOPED_TRACE(testing::Message() << shortCodes << copyLast << over);
                auto d = std::make_unique<CMppcDecompressor>();
                HistoryModel model;
                FillRdp60(*d, model, 61000);
                const uint32_t end = 65536 + over, last = copyLast ? 30 : 1;
                Rdp60Writer w;
                uint32_t out = model.pos;
                for (uint32_t i = 0; out < end - last; ++i) {
                    if (i % 40 == 39 && out < 63000) {
                        w.copy(7, 3);
                        if (over == 0) model.rdp60Copy(7, 3);
                        out += 3;
                    } else {
                        const uint8_t b = static_cast<uint8_t>(shortCodes ? i % 3 : i * 37);
                        w.literal(b);
                        if (over == 0) model.literal(b);
                        ++out;
                    }
                }
                if (copyLast) w.copy(5, last);
                else w.literal('z');
                if (over > 0) {
                    EXPECT_FALSE(Rdp60(*d, w.end().finish()));
                    EXPECT_EQ(d->getHistoryOffset(), 61000u);
                    continue;
                }
                if (copyLast) model.rdp60Copy(5, last);
                else model.literal('z');
                ASSERT_TRUE(Rdp60(*d, w.end().finish()));
                EXPECT_EQ(d->getHistoryOffset(), 65536u);
                EXPECT_EQ(0, std::memcmp(d->getHistory(), model.history.data(), 65536));
            }
}

// The test compressor's streams of photograph-like and noisy 16-bit pixels (literals mixed with
// short, overlapping, cached and far copies, at-front every few packets) decode to their source.
void CompressorStreamsRoundTrip(qeltest::BulkFormat format) {
    std::mt19937 rng(99);
    Bytes photo, noise;
    for (uint32_t i = 0; i < 60000; ++i) {
        const uint32_t x = i % 300, y = i / 300;
        const uint32_t v = ((x / 4 + y / 3) & 0x1F) << 11 | ((x + y) / 5 & 0x3F) << 5 | (rng() % 3);
        photo.push_back(static_cast<uint8_t>(v));
        photo.push_back(static_cast<uint8_t>(v >> 8));
        noise.push_back(static_cast<uint8_t>(rng()));
    }
    for (const Bytes* source : {&photo, &noise}) {
        SCOPED_TRACE(source == &photo ? "photo" : "noise");
        const auto packets = qeltest::CompressBulk(*source, format, format == qeltest::BulkFormat::Mppc8K ? 4000 : 16000);
        auto d = std::make_unique<CMppcDecompressor>();
        Bytes output;
        size_t compressed = 0;
        for (const auto& p : packets) {
            if (p.flags & 0x80) d->Flush();
            compressed += p.payload.size();
            if (format == qeltest::BulkFormat::Rdp60) {
                ASSERT_TRUE(Rdp60(*d, p.payload, p.flags));
            } else {
                if (p.flags & kAtFront) d->AtFront();
                ASSERT_TRUE(Mppc(*d, p.flags & 0x0F, p.payload));
            }
            ASSERT_EQ(d->getOutputSize(), p.outputLength);
            output.insert(output.end(), d->getOutput(), d->getOutput() + d->getOutputSize());
        }
        EXPECT_TRUE(output == *source);
        if (source == &photo) EXPECT_LT(compressed, source->size() * 3 / 4);
    }
}

// Every RDP 6.0 case with both bit readers: the 32-bit one the target runs and the 64-bit one of
// 64-bit machines must decode the same.
TEST(CMppcDecompressor, Rdp60CasesWithEitherReaderWord) {
    for (unsigned word : {32u, 64u}) {
        SCOPED_TRACE(word);
        g_rdp60Word = word;
        Rdp60RandomStreamsMatchByteModel();
        Rdp60OffsetCache();
        Rdp60AtFrontSlidesHalfTheHistory();
        Rdp60Failures();
        Rdp60OutputBoundAtTheHistoryEnd();
        Rdp60LongPayloadsAtTheHistoryEnd();
        Rdp60BytesAfterTheEnd();
        CompressorStreamsRoundTrip(qeltest::BulkFormat::Rdp60);
        g_rdp60Word = 0;
    }
}

// Every MPPC case with both bit readers, as for RDP 6.0 above.
TEST(CMppcDecompressor, MppcCasesWithEitherReaderWord) {
    for (unsigned word : {32u, 64u}) {
        SCOPED_TRACE(word);
        g_mppcWord = word;
        MppcPublishedExampleBothWindows();
        MppcOffsetAndLengthClasses();
        MppcRandomStreamsMatchByteModel();
        MppcAtFrontCopiesFromTheWindowEnd();
        MppcEndOfPayload();
        MppcFailuresKeepTheHistoryOffset();
        MppcOutputBoundAtTheHistoryEnd();
        CompressorStreamsRoundTrip(qeltest::BulkFormat::Mppc8K);
        CompressorStreamsRoundTrip(qeltest::BulkFormat::Mppc64K);
        g_mppcWord = 0;
    }
}
