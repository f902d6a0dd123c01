#include "Codecs/CRfxStreamDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "Codecs/CRfxTileDecoder.h"
#include "Codecs/RfxFrameSurface.h"
#include "Codecs/RfxMessageBuilder.h"
#include "Codecs/RfxVectors.h"
#include "Codecs/RlgrTestEncoder.h"
#include "TestSupport/HeapInUse.h"

using namespace RDP::Codecs;
using rfxtest::RfxMessageBuilder;

namespace RDP {
namespace Codecs {
// For the assertions (found by argument lookup).
bool operator==(const RfxRect& a, const RfxRect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
std::ostream& operator<<(std::ostream& o, const RfxRect& r) {
    return o << "{" << r.x << "," << r.y << "," << r.width << "," << r.height << "}";
}
}  // namespace Codecs
}  // namespace RDP

namespace {

struct Draw {
    RfxRect tile, clip;
    uint32_t firstPixel;
};

// Records what the decoder asks for and draws; decodes tiles with the real tile decoder.
class FakeSurface : public IRfxStreamSurface, public IRfxTileDecoder {
public:
    bool hasDecoder = true;
    bool autoFit = false;
    RfxRect workArea;
    std::vector<Draw> draws;
    std::vector<int> decodedVariants;  // rlgr1 argument of every DecodeTile
    int decoderRequests = 0;
    TileStep step = TileStep::Decode;  // BeginTile's answer

    TileStep BeginTile() override { return step; }

    IRfxTileDecoder* GetRfxTileDecoder() override {
        ++decoderRequests;
        return hasDecoder ? this : nullptr;
    }
    bool GetAutoFitArea(RfxRect& area) override {
        area = workArea;
        return autoFit;
    }
    void DrawTile(const RfxRect& tile, const RfxRect& clip, const uint32_t* pixels) override {
        draws.push_back({tile, clip, pixels[0]});
    }
    bool DecodeTile(RfxTile& tile, RfxQuant* quant, int rlgr1, CRfxDecodingBufferSet& buffers) override {
        decodedVariants.push_back(rlgr1);
        return real.DecodeTile(tile, quant, rlgr1, buffers);
    }

private:
    CRfxTileDecoder<RdpColorRGBA> real;
};

RfxRect Rect(int x, int y, int w, int h) {
    RfxRect r;
    r.x = x;
    r.y = y;
    r.width = w;
    r.height = h;
    return r;
}

bool Process(CRfxStreamDecoder& d, std::vector<uint8_t> bytes, RfxRect dest = RfxRect()) {
    RdpReader data(bytes.empty() ? nullptr : bytes.data(), bytes.size());
    bool ok = d.ProcessRfxStream(dest, data);
    if (ok) {
        EXPECT_TRUE(data.empty()) << "a handled payload is read to its end";
    }
    return ok;
}

const std::vector<uint8_t> kQuant = {0x66, 0x66, 0x77, 0x88, 0x98};

// A tile whose three components are all zero (mid grey).
RfxMessageBuilder::Tile GreyTile(uint16_t x, uint16_t y, bool rlgr3 = true) {
    std::vector<short> zeros(4096, 0);
    RfxMessageBuilder::Tile t;
    t.x = x;
    t.y = y;
    t.yData = t.cbData = t.crData = rfxtest::RlgrEncode(zeros.data(), 4096, rlgr3);
    return t;
}

const uint32_t kGrey = RdpColorRGBA::Make(128, 128, 128);

}  // namespace

TEST(CRfxStreamDecoder, PublishedMessagesDecodeAndDrawTheirTile) {
    std::string path = rfxtest::VectorPath("ms-rdprfx.md");
    std::vector<uint8_t> header = rfxtest::HexDumpAfter(path, "4.2.2 Encode Header Messages");
    std::vector<uint8_t> frame = rfxtest::HexDumpAfter(path, "4.2.3 Encode Data Messages");
    ASSERT_EQ(47u, header.size());
    ASSERT_EQ(1030u, frame.size());
    FakeSurface s;
    CRfxStreamDecoder d(s);
    EXPECT_TRUE(Process(d, header, Rect(100, 200, 64, 64)));
    EXPECT_FALSE(d.isImageMode());  // the context's flags are VIDEO_MODE
    EXPECT_TRUE(Process(d, frame, Rect(100, 200, 64, 64)));
    ASSERT_EQ(1u, s.draws.size());
    EXPECT_EQ(Rect(100, 200, 64, 64), s.draws[0].tile);
    EXPECT_EQ(Rect(100, 200, 64, 64), s.draws[0].clip);
    EXPECT_EQ(std::vector<int>{0}, s.decodedVariants);  // RLGR3
    EXPECT_EQ(1u, d.getRegionCount());

    // The sample tile set alone: decoded against the tables that carried over, drawn again.
    std::vector<uint8_t> tileSet = rfxtest::HexDumpAfter(path, "4.2.4.1 Input TS_RFX_TILESET Message");
    EXPECT_TRUE(Process(d, tileSet));
    EXPECT_EQ(2u, s.draws.size());
    EXPECT_EQ(3, s.decoderRequests);  // once per payload
}

// The graphics side that draws nothing for now but keeps the stream (a held drawing) skips the tiles:
// they are read and checked, not decoded, and the rest of the message takes effect; one that stops
// ends the message.
TEST(CRfxStreamDecoder, SkippedTilesAreReadUndecodedAndTheMessageGoesOn) {
    FakeSurface s;
    CRfxStreamDecoder d(s);
    s.step = IRfxStreamSurface::TileStep::Skip;
    EXPECT_TRUE(Process(d, RfxMessageBuilder()
                               .Region({{0, 0, 64, 64}})
                               .TileSet({kQuant}, {GreyTile(0, 0), GreyTile(1, 0)})
                               .Region({{128, 0, 64, 64}})
                               .bytes));
    EXPECT_TRUE(s.decodedVariants.empty());
    EXPECT_TRUE(s.draws.empty());
    RfxMessageBuilder::Tile badQuant = GreyTile(1, 0);
    badQuant.qy = 1;
    EXPECT_FALSE(Process(d, RfxMessageBuilder().TileSet({kQuant}, {GreyTile(0, 0), badQuant}).bytes))
        << "a skipped tile is still checked";

    // Drawn again: the region that came after the skipped tiles is the one in force.
    s.step = IRfxStreamSurface::TileStep::Decode;
    EXPECT_TRUE(Process(d, RfxMessageBuilder().TileSet({kQuant}, {GreyTile(0, 0), GreyTile(2, 0)}).bytes));
    ASSERT_EQ(1u, s.draws.size());
    EXPECT_EQ(Rect(128, 0, 64, 64), s.draws[0].tile);

    s.step = IRfxStreamSurface::TileStep::Stop;
    EXPECT_FALSE(Process(d, RfxMessageBuilder().TileSet({kQuant}, {GreyTile(0, 0)}).Region({{0, 0, 64, 64}}).bytes));
    EXPECT_EQ(1u, s.draws.size());
    ASSERT_EQ(1u, d.getRects().size());
    EXPECT_EQ(128, d.getRects()[0].x) << "nothing after the stopped tile set took effect";
}

TEST(CRfxStreamDecoder, TileSetBeforeAnyRegionDecodesButDrawsNothing) {
    FakeSurface s;
    CRfxStreamDecoder d(s);
    EXPECT_TRUE(Process(d, RfxMessageBuilder().TileSet({kQuant}, {GreyTile(0, 0)}).bytes));
    EXPECT_EQ(1u, s.decodedVariants.size());
    EXPECT_TRUE(s.draws.empty());
    EXPECT_TRUE(Process(d, {}));  // an empty payload
    EXPECT_TRUE(s.draws.empty());
}

TEST(CRfxStreamDecoder, RegionsClipEveryTile) {
    FakeSurface s;
    CRfxStreamDecoder d(s);
    // Tile 0 meets both rectangles, tile 1 (at 64,0) only the second, tile 2 (at 0,128) none.
    auto msg = RfxMessageBuilder()
                   .Region({{0, 0, 10, 10}, {32, 0, 64, 16}})
                   .TileSet({kQuant}, {GreyTile(0, 0), GreyTile(1, 0), GreyTile(0, 2)})
                   .bytes;
    EXPECT_TRUE(Process(d, msg, Rect(1000, 500, 0, 0)));
    EXPECT_EQ(3u, s.decodedVariants.size());
    ASSERT_EQ(3u, s.draws.size());
    EXPECT_EQ(Rect(1000, 500, 64, 64), s.draws[0].tile);
    EXPECT_EQ(Rect(1000, 500, 10, 10), s.draws[0].clip);
    EXPECT_EQ(Rect(1032, 500, 32, 16), s.draws[1].clip);
    EXPECT_EQ(Rect(1064, 500, 64, 64), s.draws[2].tile);
    EXPECT_EQ(Rect(1064, 500, 32, 16), s.draws[2].clip);
    EXPECT_EQ(kGrey, s.draws[0].firstPixel);

    // A later payload without a region block keeps the rectangles.
    s.draws.clear();
    EXPECT_TRUE(Process(d, RfxMessageBuilder().TileSet({kQuant}, {GreyTile(1, 0)}).bytes, Rect(1000, 500, 0, 0)));
    ASSERT_EQ(1u, s.draws.size());
    EXPECT_EQ(Rect(1064, 500, 32, 16), s.draws[0].clip);

    // A rectangle that only touches a tile still draws (an empty clip).
    s.draws.clear();
    EXPECT_TRUE(Process(d, RfxMessageBuilder().Region({{64, 0, 5, 5}}).TileSet({kQuant}, {GreyTile(0, 0)}).bytes));
    ASSERT_EQ(1u, s.draws.size());
    EXPECT_EQ(Rect(64, 0, 0, 5), s.draws[0].clip);
}

TEST(CRfxStreamDecoder, EmptyRegionCoversItsChannelWhenTheChannelIsKnown) {
    FakeSurface s;
    CRfxStreamDecoder d(s);
    // No channel table yet: nothing to draw, and no failure.
    EXPECT_TRUE(Process(d, RfxMessageBuilder().Region({}, 0).TileSet({kQuant}, {GreyTile(0, 0)}).bytes));
    EXPECT_TRUE(s.draws.empty());
    EXPECT_TRUE(d.getRects().empty());

    EXPECT_TRUE(Process(d, RfxMessageBuilder().Channels({{100, 50}, {30, 20}}).bytes));
    EXPECT_TRUE(
        Process(d, RfxMessageBuilder().Region({}, 1).TileSet({kQuant}, {GreyTile(0, 0)}).bytes, Rect(7, 9, 0, 0)));
    ASSERT_EQ(1u, s.draws.size());
    EXPECT_EQ(Rect(7, 9, 30, 20), s.draws[0].clip);

    // A channel id past the table names nothing.
    s.draws.clear();
    EXPECT_TRUE(Process(d, RfxMessageBuilder().Region({}, 2).TileSet({kQuant}, {GreyTile(0, 0)}).bytes));
    EXPECT_TRUE(s.draws.empty());
}

TEST(CRfxStreamDecoder, AutoFitCutsTilesToTheWorkArea) {
    FakeSurface s;
    s.autoFit = true;
    s.workArea = Rect(0, 0, 100, 80);
    CRfxStreamDecoder d(s);
    auto msg = RfxMessageBuilder()
                   .Region({{0, 0, 1000, 1000}})
                   .TileSet({kQuant}, {GreyTile(1, 1), GreyTile(0, 0), GreyTile(2, 0)})
                   .bytes;
    // (64,64) is cut to 36 x 16; (0,0) stays whole; (128,0) starts beyond the right edge: skipped.
    EXPECT_TRUE(Process(d, msg));
    EXPECT_EQ(2u, s.decodedVariants.size());
    ASSERT_EQ(2u, s.draws.size());
    EXPECT_EQ(Rect(64, 64, 36, 16), s.draws[0].tile);
    EXPECT_EQ(Rect(0, 0, 64, 64), s.draws[1].tile);

    // A tile that starts exactly at the right edge is decoded and drawn into an empty rectangle.
    s.draws.clear();
    s.workArea = Rect(0, 0, 64, 64);
    EXPECT_TRUE(Process(d, RfxMessageBuilder().TileSet({kQuant}, {GreyTile(1, 0)}).bytes));
    ASSERT_EQ(1u, s.draws.size());
    EXPECT_EQ(Rect(64, 0, 0, 64), s.draws[0].tile);
}

TEST(CRfxStreamDecoder, ContextFrameAndEntropyVariant) {
    FakeSurface s;
    CRfxStreamDecoder d(s);
    EXPECT_TRUE(d.isImageMode());
    EXPECT_TRUE(Process(d, RfxMessageBuilder().Context(0x0002).FrameBegin(7, 3).bytes));
    EXPECT_TRUE(d.isImageMode());
    EXPECT_EQ(0u, d.getFrameIndex());  // image mode does not keep the frame index
    EXPECT_EQ(3u, d.getRegionCount());
    for (uint16_t flags : {0, 6}) {
        EXPECT_TRUE(Process(d, RfxMessageBuilder().Context(flags).FrameBegin(42u + flags, 1).FrameEnd().bytes));
        EXPECT_FALSE(d.isImageMode());
        EXPECT_EQ(42u + flags, d.getFrameIndex());
    }
    // et 1 is RLGR1; 4 and anything else RLGR3.
    EXPECT_TRUE(Process(d, RfxMessageBuilder().TileSet({kQuant}, {GreyTile(0, 0, false)}, 1).bytes));
    EXPECT_TRUE(Process(d, RfxMessageBuilder().TileSet({kQuant}, {GreyTile(0, 0)}, 4).bytes));
    EXPECT_TRUE(Process(d, RfxMessageBuilder().TileSet({kQuant}, {GreyTile(0, 0)}, 0).bytes));
    EXPECT_EQ((std::vector<int>{1, 0, 0}), s.decodedVariants);
}

TEST(CRfxStreamDecoder, UnknownBlocksAreSkippedByTheirLength) {
    FakeSurface s;
    CRfxStreamDecoder d(s);
    auto msg = RfxMessageBuilder()
                   .Raw(0xCAC3, {1, 2, 3})
                   .Raw(0xCCC8, {1, 0, 9, 9, 9})
                   .Raw(0xFFFF, {1, 0})
                   .Region({{0, 0, 64, 64}})
                   .bytes;
    EXPECT_TRUE(Process(d, msg));
    EXPECT_EQ(1u, d.getRects().size());
    // A tile whose blockLen is larger than its data: the next tile starts at blockLen.
    RfxMessageBuilder::Tile padded = GreyTile(0, 0);
    padded.extra = 5;
    EXPECT_TRUE(Process(d, RfxMessageBuilder().TileSet({kQuant}, {padded, GreyTile(1, 0)}).bytes));
    EXPECT_EQ(2u, s.draws.size());
}

TEST(CRfxStreamDecoder, MalformedPayloadsFail) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    RfxMessageBuilder::Tile badQuant = GreyTile(0, 0);
    badQuant.qcr = 1;
    std::vector<Case> cases = {
        {"fewer than 6 bytes", {0xC0, 0xCC, 0x0C, 0x00, 0x00}},
        {"blockLen below 6", {0xC5, 0xCC, 0x05, 0x00, 0x00, 0x00}},
        {"blockLen past the data", {0xC5, 0xCC, 0x09, 0x00, 0x00, 0x00, 1, 0}},
        {"channel header missing", RfxMessageBuilder().Raw(0xCCC5, {1}).bytes},
        {"codecId not 1", RfxMessageBuilder().Raw(0xCCC5, {2, 0}).bytes},
        {"codecId not 1 on a skipped type", RfxMessageBuilder().Raw(0xCCC9, {0, 0}).bytes},
        {"sync magic", RfxMessageBuilder().Sync(0xCACCACCB).bytes},
        {"sync version", RfxMessageBuilder().Sync(0xCACCACCA, 0x0101).bytes},
        {"sync short", RfxMessageBuilder().Raw(0xCCC0, {0xCA, 0xAC, 0xCC, 0xCA, 0x00}).bytes},
        {"numCodecs 2", RfxMessageBuilder().CodecVersions(2).bytes},
        {"channel table past its block", RfxMessageBuilder().Raw(0xCCC2, {2, 0, 64, 0, 64, 0, 1}).bytes},
        {"context short", RfxMessageBuilder().Raw(0xCCC3, {1, 0, 0, 64, 0, 2}).bytes},
        {"frame begin short", RfxMessageBuilder().Raw(0xCCC4, {1, 0, 0, 0, 0, 0, 1}).bytes},
        {"rectangles past their block",
         RfxMessageBuilder().Raw(0xCCC6, {1, 0, 1, 2, 0, 0, 0, 0, 0, 64, 0, 64, 0, 0xC1, 0xCA, 1, 0}).bytes},
        {"regionType", RfxMessageBuilder().Region({{0, 0, 1, 1}}, 0, 0xCAC2).bytes},
        {"numTilesets 2", RfxMessageBuilder().Region({{0, 0, 1, 1}}, 0, 0xCAC1, 2).bytes},
        {"numTilesets 0", RfxMessageBuilder().Region({{0, 0, 1, 1}}, 0, 0xCAC1, 0).bytes},
        {"quantisation index out of range", RfxMessageBuilder().TileSet({kQuant}, {badQuant}).bytes},
        {"numQuant 0 with a tile", RfxMessageBuilder().TileSet({}, {GreyTile(0, 0)}).bytes},
        {"quantisation table past its block",
         RfxMessageBuilder()
             .Raw(0xCCC7, {1, 0, 0xC2, 0xCA, 0, 0, 0x11, 0x10, 2, 64, 0, 0, 0, 0, 0, 0, 0x66, 0x66, 0x77, 0x88, 0x98})
             .bytes},
    };
    // Tile faults, patched into a good tile set of one grey tile.
    std::vector<uint8_t> good = RfxMessageBuilder().TileSet({kQuant}, {GreyTile(0, 0)}).bytes;
    const size_t tile = 6 + 2 + 14 + 5;  // block header, channel header, tile set header, one quant entry
    {
        auto b = good;
        b[6 + 2] = 0xC3;  // subtype 0xCAC3, a tile's type, where the tile set's 0xCAC2 belongs
        cases.push_back({"tile set subtype", b});
    }
    {
        auto b = good;
        b[6 + 2 + 10] = 0xFF;  // tilesDataSize beyond the block
        cases.push_back({"tilesDataSize past the block", b});
    }
    {
        auto b = good;
        b[tile + 2] = 18;  // tile blockLen below its 19-byte header
        b[tile + 3] = b[tile + 4] = b[tile + 5] = 0;
        cases.push_back({"tile blockLen below its header", b});
    }
    {
        auto b = good;
        b[tile + 2] = static_cast<uint8_t>(b[tile + 2] + 1);  // one byte more than is there
        cases.push_back({"tile past the tile set", b});
    }
    {
        auto b = good;
        b[tile + 13] = static_cast<uint8_t>(b[tile + 13] + 1);  // YLen one more: the components overrun
        cases.push_back({"component lengths past the tile", b});
    }
    {
        auto b = good;
        b.resize(tile + 10);  // tile header cut short
        b[2] = static_cast<uint8_t>(b.size());
        b[3] = b[4] = b[5] = 0;
        b[6 + 2 + 10] = 0;  // tilesDataSize 0
        b[6 + 2 + 11] = b[6 + 2 + 12] = b[6 + 2 + 13] = 0;
        cases.push_back({"tile header short", b});
    }
    for (const Case& c : cases) {
        FakeSurface s;
        CRfxStreamDecoder d(s);
        EXPECT_FALSE(Process(d, c.bytes)) << c.what;
        EXPECT_TRUE(s.draws.empty()) << c.what;
    }
    FakeSurface s;
    CRfxStreamDecoder d(s);
    EXPECT_TRUE(Process(d, good));
    s.hasDecoder = false;
    EXPECT_FALSE(Process(d, good)) << "no tile decoder";
}

TEST(CRfxStreamDecoder, IndependentEncoderFramesDecodeTheSameOnEveryTarget) {
    // The whole 1920 x 1080 frames of the independent encoder (checked against their source in the
    // host test), pinned by a hash of the decoded pixels so that the portable paths of other targets
    // must produce exactly the vector paths' result.
    struct Case {
        const char* name;
        uint64_t hash;
    };
    const Case cases[] = {{"rfx-desktop-rlgr3.bin", 9373884878521855163ull},
                          {"rfx-desktop-rlgr1.bin", 4590437388843065475ull}};
    for (const Case& c : cases) {
        std::vector<uint8_t> msg = rfxtest::ReadStream(c.name);
        ASSERT_FALSE(msg.empty()) << c.name;
        auto surface = std::make_unique<rfxtest::FrameSurface>(1920, 1080);
        CRfxStreamDecoder d(*surface);
        EXPECT_TRUE(Process(d, msg, Rect(0, 0, 1920, 1080))) << c.name;
        EXPECT_EQ(510, surface->draws);
        uint64_t h = 1469598103934665603ull;  // FNV-1a over the pixel bytes
        for (uint32_t px : surface->frame) {
            for (int i = 0; i < 4; ++i) h = (h ^ ((px >> (8 * i)) & 0xFF)) * 1099511628211ull;
        }
        EXPECT_EQ(c.hash, h) << c.name;
    }
}

namespace {

// Counts what the decoder writes on a 512 x 512 desktop: every pixel inside each clip, and how often
// each was written. Past a budget of writes only the sum is kept, so that a message that would write
// far more still ends in reasonable time.
class CountingSurface : public IRfxStreamSurface {
public:
    static const int kSide = 512;
    CRfxTileDecoder<RdpColorRGBA> decoder;
    std::vector<uint32_t> writes = std::vector<uint32_t>(kSide * kSide, 0);
    uint64_t pixels = 0;  // the clips' areas, summed
    uint64_t draws = 0;
    bool outsideTile = false;

    IRfxTileDecoder* GetRfxTileDecoder() override { return &decoder; }
    bool GetAutoFitArea(RfxRect&) override { return false; }
    bool GetDesktopArea(RfxRect& area) override {
        area = Rect(0, 0, kSide, kSide);
        return true;
    }
    void DrawTile(const RfxRect& tile, const RfxRect& clip, const uint32_t*) override {
        ++draws;
        if (clip.x < tile.x || clip.y < tile.y || clip.x + clip.width > tile.x + tile.width ||
            clip.y + clip.height > tile.y + tile.height)
            outsideTile = true;
        pixels += uint64_t(clip.width) * uint64_t(clip.height);
        if (pixels > 16u * kSide * kSide) return;
        for (int y = clip.y; y < clip.y + clip.height; ++y)
            for (int x = clip.x; x < clip.x + clip.width; ++x)
                if (x >= 0 && y >= 0 && x < kSide && y < kSide) ++writes[size_t(y) * kSide + size_t(x)];
    }
};

std::vector<RfxMessageBuilder::Tile> AllTiles() {
    std::vector<RfxMessageBuilder::Tile> tiles;
    for (uint16_t y = 0; y < 8; ++y)
        for (uint16_t x = 0; x < 8; ++x) tiles.push_back(GreyTile(x, y));
    return tiles;
}

// How often each pixel of the desktop lies in the union of each rectangle list, summed over the lists
// (each list's cover counted through a table of differences, so that 65,535 rectangles stay cheap).
std::vector<uint32_t> UnionCounts(const std::vector<std::vector<std::vector<uint16_t>>>& regions) {
    const int side = CountingSurface::kSide;
    std::vector<uint32_t> want(size_t(side) * side, 0);
    for (const auto& rects : regions) {
        std::vector<int32_t> diff(size_t(side + 1) * (side + 1), 0);
        auto at = [&](int x, int y) -> int32_t& { return diff[size_t(y) * (side + 1) + size_t(x)]; };
        for (const auto& r : rects) {
            if (r[2] == 0 || r[3] == 0 || r[0] >= side || r[1] >= side) continue;
            const int x1 = std::min(side, r[0] + r[2]), y1 = std::min(side, r[1] + r[3]);
            ++at(r[0], r[1]);
            --at(x1, r[1]);
            --at(r[0], y1);
            ++at(x1, y1);
        }
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                if (x > 0) at(x, y) += at(x - 1, y);
                if (y > 0) at(x, y) += at(x, y - 1);
                if (x > 0 && y > 0) at(x, y) -= at(x - 1, y - 1);
                if (at(x, y) > 0) ++want[size_t(y) * side + size_t(x)];
            }
    }
    return want;
}

}  // namespace

// Repeated, covering and overlapping rectangles, and several regions and tile sets in one message:
// every tile is drawn through the union of its region, so each of its pixels is written once, and the
// pixels written are exactly the union's.
TEST(CRfxStreamDecoder, EachTilePixelIsWrittenOncePerTileSetWhateverTheRectangles) {
    using Rects = std::vector<std::vector<uint16_t>>;
    Rects repeated(65535, std::vector<uint16_t>{0, 0, 64, 64});
    Rects covering;  // 4096 corners, each 16 times, every rectangle reaching the desktop's far edges
    for (unsigned i = 0; i < 65535; ++i) {
        const uint16_t x = uint16_t(i % 64), y = uint16_t(i / 64 % 64);
        covering.push_back({x, y, uint16_t(512 - x), uint16_t(512 - y)});
    }
    Rects overlapping;  // two squares, 2000 times each, and strips across the desktop
    for (int i = 0; i < 2000; ++i) {
        overlapping.push_back({0, 0, 256, 256});
        overlapping.push_back({128, 128, 256, 256});
    }
    for (uint16_t i = 0; i < 30; ++i) {
        overlapping.push_back({0, uint16_t(17 * i), 60000, 3});
        overlapping.push_back({uint16_t(17 * i + 5), 0, 2, 60000});
    }
    struct Case {
        const char* what;
        std::vector<Rects> regions;  // one region and one tile set of all 64 tiles each, in one message
        uint64_t maxDraws;
    };
    const Case cases[] = {
        {"65535 copies of one 64x64 rectangle", {repeated}, 4},  // the tile, and three it touches
        {"65535 covering rectangles", {covering}, 64},
        {"overlapping squares and crossing strips", {overlapping}, 64 * 4096},
        {"three regions and tile sets", {repeated, covering, overlapping}, 4 + 64 + 64 * 4096},
    };
    for (const Case& c : cases) {
        RfxMessageBuilder b;
        b.FrameBegin(1, uint16_t(c.regions.size()));
        for (const Rects& rects : c.regions) b.Region(rects).TileSet({kQuant}, AllTiles());
        b.FrameEnd();
        CountingSurface s;
        CRfxStreamDecoder d(s);
        EXPECT_TRUE(Process(d, b.bytes)) << c.what;
        const std::vector<uint32_t> want = UnionCounts(c.regions);
        uint64_t wantPixels = 0;
        for (uint32_t n : want) wantPixels += n;
        EXPECT_EQ(wantPixels, s.pixels) << c.what;
        EXPECT_LE(s.pixels, uint64_t(c.regions.size()) * 64 * 4096) << c.what;
        EXPECT_TRUE(want == s.writes) << c.what << ": some pixel written more often than its tile sets draw it";
        EXPECT_LE(s.draws, c.maxDraws) << c.what;
        EXPECT_FALSE(s.outsideTile) << c.what;
    }
}

// A region whose rectangles fold into far more pieces than they are many is refused: the payload
// fails, and the tiles that follow draw nothing until the next region.
TEST(CRfxStreamDecoder, FinelyFoldedRegionIsRefused) {
    std::vector<std::vector<uint16_t>> strips;
    for (uint16_t i = 0; i < 300; ++i) {
        strips.push_back({0, uint16_t(2 * i), 600, 1});
        strips.push_back({uint16_t(2 * i), 0, 1, 600});
    }
    FakeSurface s;
    CRfxStreamDecoder d(s);
    EXPECT_FALSE(Process(d, RfxMessageBuilder().Region(strips).TileSet({kQuant}, {GreyTile(0, 0)}).bytes));
    EXPECT_TRUE(d.getRects().empty());
    EXPECT_TRUE(Process(d, RfxMessageBuilder().TileSet({kQuant}, {GreyTile(0, 0)}).bytes));
    EXPECT_TRUE(s.draws.empty());
    // Fewer strips of the same pattern are drawn, each pixel once.
    strips.resize(80);
    CountingSurface c;
    CRfxStreamDecoder d2(c);
    EXPECT_TRUE(Process(d2, RfxMessageBuilder().Region(strips).TileSet({kQuant}, AllTiles()).bytes));
    EXPECT_TRUE(UnionCounts({strips}) == c.writes);
}

// The desktop bounds what is drawn: a tile beyond it is decoded but not drawn, one that crosses its
// edge is drawn up to the edge.
TEST(CRfxStreamDecoder, TilesAreCutToTheDesktop) {
    CountingSurface s;
    CRfxStreamDecoder d(s);
    auto msg = RfxMessageBuilder()
                   .Region({{0, 0, 60000, 60000}})
                   .TileSet({kQuant}, {GreyTile(0, 0), GreyTile(1, 0), GreyTile(0, 9)})
                   .bytes;
    EXPECT_TRUE(Process(d, msg, Rect(480, 0, 0, 0)));
    EXPECT_EQ(1u, s.draws);                  // (1,0) at 544,0 and (0,9) at 480,576 lie beyond the desktop
    EXPECT_EQ(uint64_t(32) * 64, s.pixels);  // (0,0) at 480,0 up to the right edge
    EXPECT_FALSE(s.outsideTile);
}

// A region of 65,535 rectangles (a staircase: every row a band of its own) left the decoder with
// its tables' room for the session, several MiB, after the sweep's own scratch was given back. A
// large region's tables are now held at its size while its tiles may still be drawn through it, and
// given back once an ordinary region replaces it.
TEST(CRfxStreamDecoder, ALargeRegionsTablesAreGivenBackOnceAnOrdinaryRegionFollows) {
    const size_t n = 65535;
    std::vector<std::vector<uint16_t>> stairs;
    for (size_t i = 0; i < n; ++i) stairs.push_back({uint16_t(i * 7 % 60000), uint16_t(i), 3, 1});
    const std::vector<uint8_t> large = RfxMessageBuilder().Region(stairs).TileSet({kQuant}, {GreyTile(0, 0)}).bytes;
    const std::vector<uint8_t> small =
        RfxMessageBuilder().Region({{0, 0, 64, 64}}).TileSet({kQuant}, {GreyTile(0, 0)}).bytes;
    CountingSurface s;
    CRfxStreamDecoder d(s);
    ASSERT_TRUE(Process(d, small));
    const size_t before = qeltest::HeapInUse();
    ASSERT_TRUE(Process(d, large));
    const size_t held = qeltest::HeapInUse() - before;
    ASSERT_EQ(d.getRects().size(), n);
    ASSERT_TRUE(Process(d, small));
    const size_t kept = qeltest::HeapInUse() - before;
    RecordProperty("held_bytes", static_cast<int>(held));
    RecordProperty("kept_bytes", static_cast<int>(kept));
    // The rectangles (16 bytes each) and their union (16 a band, 8 a span): 80 bytes a rectangle.
    EXPECT_LE(held, 80 * n + (32u << 10)) << "bytes held while the large region is the region";
    EXPECT_LE(kept, 4096u) << "bytes kept once an ordinary region replaced it";
}
