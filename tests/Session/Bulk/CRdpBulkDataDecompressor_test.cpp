// The flags front of the bulk decompressor, and the streams of an independent compressor.
#include "Session/Bulk/CRdpBulkDataDecompressor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "PublishedVectors.h"
#include "bench/streams/BulkStreams.h"
#include "Session/BulkEncoder_helpers.h"
#include "tests/TestSupport/SharedData.h"

using BulkTest::Bytes;
using BulkTest::MppcWriter;
using BulkTest::Rdp60Writer;
using RDP::CRdpBulkDataDecompressor;

namespace {

using Result = CRdpBulkDataDecompressor::Result;

int Decompress(CRdpBulkDataDecompressor& d, unsigned flags, const Bytes& payload) {
    return d.Decompress(static_cast<unsigned char>(flags), RdpReader(payload.data(), payload.size()));
}

std::string Output(const CRdpBulkDataDecompressor& d) {
    return std::string(reinterpret_cast<const char*>(d.getOutput()), d.getOutputSize());
}

uint64_t Fnv1a(const Bytes& data) { return qelbench::Fnv1a(data.data(), data.size()); }

}  // namespace

TEST(CRdpBulkDataDecompressor, UncompressedPayloadsPassThrough) {
    auto d = std::make_unique<CRdpBulkDataDecompressor>();
    ASSERT_EQ(Decompress(*d, 0x21, MppcWriter(true).literals("hello").finish()), Result::Decompressed);
    const uint32_t offset = d->getDecompressor().getHistoryOffset();
    const Bytes history(d->getDecompressor().getHistory(), d->getDecompressor().getHistory() + 65536);

    EXPECT_EQ(Decompress(*d, 0x00, Bytes{1, 2, 3}), Result::NotCompressed);
    EXPECT_EQ(Decompress(*d, 0x01, Bytes{}), Result::NotCompressed);
    EXPECT_EQ(Decompress(*d, 0x42, Bytes{1}), Result::NotCompressed);  // RDP 6.0 slides only when compressed
    EXPECT_EQ(d->getDecompressor().getHistoryOffset(), offset);
    EXPECT_EQ(0, std::memcmp(d->getDecompressor().getHistory(), history.data(), history.size()));

    // A copy still reaches the bytes decompressed before.
    ASSERT_EQ(Decompress(*d, 0x21, MppcWriter(true).copy(5, 5).finish()), Result::Decompressed);
    EXPECT_EQ(Output(*d), "hello");
}

TEST(CRdpBulkDataDecompressor, FlushAndAtFront) {
    auto d = std::make_unique<CRdpBulkDataDecompressor>();
    ASSERT_EQ(Decompress(*d, 0x20, MppcWriter(false).literals("abcdef").finish()), Result::Decompressed);

    // At-front (MPPC): output starts at the front again, the old bytes stay in the window's end.
    ASSERT_EQ(Decompress(*d, 0x60, MppcWriter(false).literals("XY").finish()), Result::Decompressed);
    EXPECT_EQ(d->getDecompressor().getOutputStart(), 0u);
    ASSERT_EQ(Decompress(*d, 0x20, MppcWriter(false).copy(2, 3).finish()), Result::Decompressed);
    EXPECT_EQ(Output(*d), "XYX");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d->getDecompressor().getHistory()), 6), "XYXYXf");

    // Flushed without compressed: the history is emptied and the payload passes through.
    EXPECT_EQ(Decompress(*d, 0x80, Bytes{9}), Result::NotCompressed);
    EXPECT_EQ(d->getDecompressor().getHistoryOffset(), 0u);
    EXPECT_TRUE(d->getDecompressor().isFlushed());
    for (uint32_t i = 0; i < 65536; ++i) ASSERT_EQ(d->getDecompressor().getHistory()[i], 0) << i;

    // Flushed and compressed: decoding starts from the empty history; copies read its zeros.
    ASSERT_EQ(Decompress(*d, 0xA1, MppcWriter(true).literal('k').copy(300, 3).finish()), Result::Decompressed);
    EXPECT_EQ(Output(*d), std::string("k\0\0\0", 4));

    // RDP 6.0 at-front with too little history fails; after enough it keeps the last 32 KB.
    EXPECT_EQ(Decompress(*d, 0xE2, Rdp60Writer().literal('a').end().finish()), Result::Failed);
    Rdp60Writer fill;
    fill.literal('r').copy(1, 16000).copy(1, 16000).copy(1, 8000);
    ASSERT_EQ(Decompress(*d, 0x22, fill.end().finish()), Result::Decompressed);
    ASSERT_EQ(Decompress(*d, 0x62, Rdp60Writer().literal('s').end().finish()), Result::Decompressed);
    EXPECT_EQ(d->getDecompressor().getOutputStart(), 32768u);
    EXPECT_EQ(Output(*d), "s");
}

TEST(CRdpBulkDataDecompressor, UnsupportedAndBrokenPayloadsFail) {
    auto d = std::make_unique<CRdpBulkDataDecompressor>();
    const Bytes anything = MppcWriter(false).literals("abc").finish();
    for (unsigned type = 3; type < 16; ++type) {
        EXPECT_EQ(Decompress(*d, 0x20 | type, anything), Result::Failed) << type;
    }
    EXPECT_EQ(Decompress(*d, 0x21, Bytes{}), Result::Failed);
    EXPECT_EQ(Decompress(*d, 0x20, Bytes{}), Result::Failed);
    EXPECT_EQ(Decompress(*d, 0x22, Bytes{}), Result::Failed);

    RdpReader broken(anything.data(), anything.size());
    broken.fail();
    EXPECT_EQ(d->Decompress(0x20, broken), Result::Failed);
    EXPECT_EQ(d->Decompress(0x00, broken), Result::Failed);
}

// The concatenated outputs of each independent compressor's stream are the source file.
TEST(CRdpBulkDataDecompressor, IndependentCompressorStreams) {
    const std::string dir = std::string(QEL_SHARED_DATA_DIR) + "/streams/";
    const Bytes source = qeltest::ReadSharedFile("streams/bulk-src-desktop.bin.gz");
    ASSERT_EQ(source.size(), 4147200u);

    for (const char* name : {"bulk-mppc8k-desktop.bin", "bulk-mppc64k-desktop.bin", "bulk-ncrush-desktop.bin"}) {
        SCOPED_TRACE(name);
        const auto records = BulkTest::ReadStream(dir + name);
        ASSERT_GT(records.size(), 100u);
        auto d = std::make_unique<CRdpBulkDataDecompressor>();
        Bytes output;
        for (size_t i = 0; i < records.size(); ++i) {
            const auto& r = records[i];
            ASSERT_EQ(Decompress(*d, r.flags, r.payload), Result::Decompressed) << "record " << i;
            ASSERT_EQ(d->getOutputSize(), r.outputLength) << "record " << i;
            output.insert(output.end(), d->getOutput(), d->getOutput() + d->getOutputSize());
        }
        ASSERT_EQ(output.size(), 4147200u);
        EXPECT_EQ(Fnv1a(output), 0x3a628a906039e5e0ull);
        EXPECT_TRUE(output == source);
    }
}

// The benchmark's own streams (photograph-like content and noise, every packet compressed) decode to
// the source they were made from, packet by packet at the recorded lengths.
TEST(CRdpBulkDataDecompressor, BenchmarkStreams) {
    for (const qelbench::BulkStream& s : qelbench::kBulkStreams) {
        SCOPED_TRACE(s.name);
        const auto records = BulkTest::ReadStream(std::string(QEL_SOURCE_DIR) + "/bench/streams/" + s.name + ".bin");
        ASSERT_FALSE(records.empty());
        auto d = std::make_unique<CRdpBulkDataDecompressor>();
        Bytes output;
        for (size_t i = 0; i < records.size(); ++i) {
            ASSERT_EQ(Decompress(*d, records[i].flags, records[i].payload), Result::Decompressed) << "record " << i;
            ASSERT_EQ(d->getOutputSize(), records[i].outputLength) << "record " << i;
            output.insert(output.end(), d->getOutput(), d->getOutput() + d->getOutputSize());
        }
        EXPECT_EQ(output.size(), s.sourceBytes);
        EXPECT_EQ(Fnv1a(output), s.hash);
    }
}

// Two pointer updates of xrdp's login screen as it sent them (fast-path, MPPC-64K, the first at the
// front of the history), captured by the peer probe. The decoder's output must be the pointer record
// whose own fields account for every byte: xorBpp, then the colour pointer with its two masks.
TEST(CRdpBulkDataDecompressor, XrdpCapturedPointerUpdates) {
    const struct {
        unsigned flags;
        Bytes payload;
    } captured[] = {
        {0x61,
         PublishedVectors::Hex(
             "180001000f00100020f8480000006007c1ff302fff073f9fc5f07e0bc11a7cce8f83ee7821f071f9fc5f07e2fc235f1a"
             "be0fca786abe357c1f94f0d57c6af83f29e1aaf8d5f07e53c355f1abe0fca786abe357c1f94f0d57c6af83f29e1aaf8d"
             "5f07e53c355f1abe0fca786abe357c1f94f0d57c6af83f29e1aaf8d5f07e2fc22f838fcfe2f83f05e08d3e6747c1f73c"
             "10f838fcfe2f83fe60f1877c1eab087dfeff60f8977c7ff89e77f48f891e048f83d600")},
        {0x21,
         PublishedVectors::Hex(
             "18f22be0c60351ff327e0ff869cf25f05f25f07e53c358fc9c7e0fc7785f1f938fc1f8bf0a63f271f83eff8237f9f8fc"
             "9c7e0fbfe087c17c97c17c9e2f83f05e0baf8da7c17c9c7e0fc1782f1f93c5f07e17c1dc5f49f074fa4f83ee780bafed"
             "f5fc1f2bc0bd1f63a3e0fa1e08e5fabcbf07d6f05f17d2e2f83ee783b7f9fbfc1f82f08e9f334f83f11e14c7e4e3f07e"
             "3bc2f5f1abe0fca7869f05f25f07e5fc3bf3bf05e207c1f46fd80cc17c3ff89578f9878f8830fb010f8801f88001ff88"
             "fb800fb0f10c7d4803f8807f88c06bf1f7d7ffbebffdf5fc00")},
    };
    auto d = std::make_unique<CRdpBulkDataDecompressor>();
    for (const auto& c : captured) {
        SCOPED_TRACE(c.flags);
        ASSERT_EQ(Decompress(*d, c.flags, c.payload), Result::Decompressed);
        const Bytes out(d->getOutput(), d->getOutput() + d->getOutputSize());
        ASSERT_GE(out.size(), 16u);
        auto u16 = [&](size_t at) { return static_cast<unsigned>(out[at] | out[at + 1] << 8); };
        const unsigned xorBpp = u16(0), width = u16(8), height = u16(10), andLength = u16(12), xorLength = u16(14);
        ASSERT_TRUE(xorBpp == 24 || xorBpp == 32) << xorBpp;
        EXPECT_LT(u16(4), width) << "hot spot x";
        EXPECT_LT(u16(6), height) << "hot spot y";
        EXPECT_EQ(xorLength, ((width * xorBpp / 8 + 1) & ~1u) * height) << "scanlines padded to two bytes";
        EXPECT_EQ(andLength, ((width + 15) / 16) * 2 * height);
        const size_t whole = 16 + xorLength + andLength;
        EXPECT_TRUE(out.size() == whole || out.size() == whole + 1) << out.size() << " for " << whole;
    }
}
