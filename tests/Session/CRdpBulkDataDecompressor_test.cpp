// The flags front of the bulk decompressor, and the streams of an independent compressor.
#include "Session/CRdpBulkDataDecompressor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Session/BulkEncoder_helpers.h"

using BulkTest::Bytes;
using BulkTest::MppcWriter;
using BulkTest::Rdp60Writer;
using RDP::CRdpBulkDataDecompressor;

namespace {

using Result = CRdpBulkDataDecompressor::Result;

// The low four bits of flags choose the compression type: 0 is MPPC-8K, 1 is MPPC-64K, 2 is RDP
// 6.0. Above them, 0x20 means compressed, 0x40 at-front and 0x80 flushed.
int Decompress(CRdpBulkDataDecompressor& d, unsigned flags, const Bytes& payload) {
    return d.Decompress(static_cast<unsigned char>(flags), RdpBuffer::View(payload.data(), payload.size()));
}

// Takes the explicit size because output may contain zero bytes, which would cut a C string short.
std::string Output(const CRdpBulkDataDecompressor& d) {
    return std::string(reinterpret_cast<const char*>(d.getOutput()), d.getOutputSize());
}

// 64-bit FNV-1a: xor the byte in first, then multiply, with overflow wrapping modulo 2^64.
// Swapping the two steps gives a different hash and breaks the expected constant below.
uint64_t Fnv1a(const Bytes& data) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint8_t b : data) h = (h ^ b) * 0x100000001b3ull;
    return h;
}

}  // namespace

TEST(CRdpBulkDataDecompressor, UncompressedPayloadsPassThrough) {
    auto d = std::make_unique<CRdpBulkDataDecompressor>();
    ASSERT_EQ(Decompress(*d, 0x21, MppcWriter(true).literals("hello").finish()), Result::Decompressed);
    // Snapshot of the write position and the whole 64 KB window, to show that the uncompressed
    // packets below change neither.
    const uint32_t offset = d->getDecompressor().getHistoryOffset();
    const Bytes history(d->getDecompressor().getHistory(), d->getDecompressor().getHistory() + 65536);

    EXPECT_EQ(Decompress(*d, 0x00, Bytes{1, 2, 3}), Result::NotCompressed);
    EXPECT_EQ(Decompress(*d, 0x01, Bytes{}), Result::NotCompressed);
    EXPECT_EQ(Decompress(*d, 0x42, Bytes{1}), Result::NotCompressed);  // RDP 6.0 slides only when compressed
    EXPECT_EQ(d->getDecompressor().getHistoryOffset(), offset);
    EXPECT_EQ(0, std::memcmp(d->getDecompressor().getHistory(), history.data(), history.size()));

    // A copy still reaches the bytes decompressed before.
    ASSERT_EQ(Decompress(*d, 0x21, MppcWriter(true).copy(5, 5).finish()), Result::Decompressed);
    // The write position was 5, so a copy from 5 back reads positions 0 to 4.
    EXPECT_EQ(Output(*d), "hello");
}

// The steps share one decompressor and each relies on the history left by the one before, so they
// can't be reordered.
TEST(CRdpBulkDataDecompressor, FlushAndAtFront) {
    auto d = std::make_unique<CRdpBulkDataDecompressor>();
    ASSERT_EQ(Decompress(*d, 0x20, MppcWriter(false).literals("abcdef").finish()), Result::Decompressed);

    // At-front (MPPC): output starts at the front again, the old bytes stay in the window's end.
    ASSERT_EQ(Decompress(*d, 0x60, MppcWriter(false).literals("XY").finish()), Result::Decompressed);
    EXPECT_EQ(d->getDecompressor().getOutputStart(), 0u);
    ASSERT_EQ(Decompress(*d, 0x20, MppcWriter(false).copy(2, 3).finish()), Result::Decompressed);
    // The window holds XYcdef and the write position is 2. Copying 3 bytes from 2 back reads X, Y,
    // and then the X just written at position 2, so the overlapping copy must go byte by byte.
    // Only the f of the first packet remains.
    EXPECT_EQ(Output(*d), "XYX");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d->getDecompressor().getHistory()), 6), "XYXYXf");

    // Flushed without compressed: the history is emptied and the payload passes through.
    EXPECT_EQ(Decompress(*d, 0x80, Bytes{9}), Result::NotCompressed);
    EXPECT_EQ(d->getDecompressor().getHistoryOffset(), 0u);
    EXPECT_TRUE(d->getDecompressor().isFlushed());
    for (uint32_t i = 0; i < 65536; ++i) ASSERT_EQ(d->getDecompressor().getHistory()[i], 0) << i;

    // Flushed and compressed: decoding starts from the empty history; copies read its zeros.
    ASSERT_EQ(Decompress(*d, 0xA1, MppcWriter(true).literal('k').copy(300, 3).finish()), Result::Decompressed);
    // After k the write position is 1, so 300 back wraps to the far end of the 64 KB window, which
    // the flush has zeroed. The length 4 keeps the zero bytes in the expected string.
    EXPECT_EQ(Output(*d), std::string("k\0\0\0", 4));

    // RDP 6.0 at-front with too little history fails; after enough it keeps the last 32 KB.
    EXPECT_EQ(Decompress(*d, 0xE2, Rdp60Writer().literal('a').end().finish()), Result::Failed);
    // 1 + 16000 + 16000 + 8000 = 40001 bytes, more than the 32768 that an RDP 6.0 at-front packet
    // keeps. The packet has no flush flag, so decoding must also work again after the failure just
    // above.
    Rdp60Writer fill;
    fill.literal('r').copy(1, 16000).copy(1, 16000).copy(1, 8000);
    ASSERT_EQ(Decompress(*d, 0x22, fill.end().finish()), Result::Decompressed);
    ASSERT_EQ(Decompress(*d, 0x62, Rdp60Writer().literal('s').end().finish()), Result::Decompressed);
    // The kept 32 KB fill positions 0 to 32767, so new output begins right behind them.
    EXPECT_EQ(d->getDecompressor().getOutputStart(), 32768u);
    EXPECT_EQ(Output(*d), "s");
}

TEST(CRdpBulkDataDecompressor, UnsupportedAndBrokenPayloadsFail) {
    auto d = std::make_unique<CRdpBulkDataDecompressor>();
    const Bytes anything = MppcWriter(false).literals("abc").finish();
    // Types 0 to 2 are the supported ones; the other values of the four-bit field must be refused
    // once the compressed flag is set.
    for (unsigned type = 3; type < 16; ++type) {
        EXPECT_EQ(Decompress(*d, 0x20 | type, anything), Result::Failed) << type;
    }
    // An empty payload is an error for each supported type when marked compressed, while without
    // that flag it simply passes through.
    EXPECT_EQ(Decompress(*d, 0x21, Bytes{}), Result::Failed);
    EXPECT_EQ(Decompress(*d, 0x20, Bytes{}), Result::Failed);
    EXPECT_EQ(Decompress(*d, 0x22, Bytes{}), Result::Failed);

    RdpBuffer broken = RdpBuffer::View(anything.data(), anything.size());
    broken.fail();
    EXPECT_EQ(d->Decompress(0x20, broken), Result::Failed);
    // A failed reader is reported even when there is nothing to decompress, so this check takes
    // precedence over the pass-through.
    EXPECT_EQ(d->Decompress(0x00, broken), Result::Failed);
}

// The concatenated outputs of each independent compressor's stream are the source file.
TEST(CRdpBulkDataDecompressor, IndependentCompressorStreams) {
    const std::string dir = std::string(QEL_SHARED_DATA_DIR) + "/streams/";
    const Bytes source = BulkTest::ReadGzipFile(dir + "bulk-src-desktop.bin.gz");
    // Without zlib the source is empty by design, so its size is checked only when it could be
    // read.
    if (BulkTest::HaveZlib()) {
        ASSERT_EQ(source.size(), 4147200u);
    }

    for (const char* name : {"bulk-mppc8k-desktop.bin", "bulk-mppc64k-desktop.bin", "bulk-ncrush-desktop.bin"}) {
        SCOPED_TRACE(name);
        const auto records = BulkTest::ReadStream(dir + name);
        // ReadStream returns an empty list for a missing or damaged file; this stops the test here
        // with a clear cause.
        ASSERT_GT(records.size(), 100u);
        // One decompressor per stream: records copy from the history of earlier records, and
        // another stream's history must not leak in.
        auto d = std::make_unique<CRdpBulkDataDecompressor>();
        Bytes output;
        for (size_t i = 0; i < records.size(); ++i) {
            const auto& r = records[i];
            // Stops at the first bad record, since a wrong history would make the later failures
            // meaningless.
            ASSERT_EQ(Decompress(*d, r.flags, r.payload), Result::Decompressed) << "record " << i;
            ASSERT_EQ(d->getOutputSize(), r.decompressedLength) << "record " << i;
            // Collected after each record because the output getters describe the latest packet
            // only.
            output.insert(output.end(), d->getOutput(), d->getOutput() + d->getOutputSize());
        }
        ASSERT_EQ(output.size(), 4147200u);
        // The source's checksum, for builds without zlib.
        EXPECT_EQ(Fnv1a(output), 0x3a628a906039e5e0ull);
        if (!source.empty()) {
            EXPECT_TRUE(output == source);
        }
    }
}
