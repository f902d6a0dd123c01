// What a RemoteFX tile is charged to the drawing budget for its content: a tile whose coefficients
// defeat the decoder's shortcuts (rows of zeros skipped by the transform, a component of zeros, runs
// of zeros in the entropy codes) is charged the work it takes, a tile of zeros no more than before.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Codecs/RfxFrameSurface.h"
#include "Codecs/RfxMessageBuilder.h"
#include "Codecs/RlgrTestEncoder.h"
#include "Graphics/CDrawingBudget.h"
#include "Graphics/CRfxGraphicsSurface.h"
#include "Utils/CUnpooledBuffer.h"
#include "bench/DrawingPath.h"

namespace {

using RDP::CRfxGraphicsSurface;

// A whole-desktop region and one tile at (0, 0) whose three components are `plane`, quantised at 10.
qelbench::Bytes OneTile(const std::vector<short>& plane, bool rlgr3) {
    rfxtest::RfxMessageBuilder::Tile t;
    t.yData = t.cbData = t.crData = rfxtest::RlgrEncode(plane.data(), 4096, rlgr3);
    rfxtest::RfxMessageBuilder m;
    m.Sync().CodecVersions().Channels({{int16_t(qelbench::kFrameW), int16_t(qelbench::kFrameH)}}).Context(0x28C1 & ~2);
    m.FrameBegin(1, 1)
        .Region({{0, 0, uint16_t(qelbench::kFrameW), uint16_t(qelbench::kFrameH)}})
        .TileSet({{0xAA, 0xAA, 0xAA, 0xAA, 0xAA}}, {t}, rlgr3 ? 4 : 1)
        .FrameEnd();
    return qelbench::SurfaceBits(RDP::CRdpImage::kCodecRemoteFX, m.bytes);
}

// The units the update of that tile charged.
uint64_t Charged(const std::vector<short>& plane, bool rlgr3) {
    qelbench::DrawingPath<> path(qelbench::kFrameW, qelbench::kFrameH);
    RDP::CRdpAdvancedSettings& advanced = path.connecter.getRdpSettings().getRdpAdvancedSettings();
    advanced.setDesktopWidth(qelbench::kFrameW);
    advanced.setDesktopHeight(qelbench::kFrameH);
    const qelbench::Bytes update = OneTile(plane, rlgr3);
    RDP::Utils::CUnpooledBuffer* buffer = RDP::Utils::CUnpooledBuffer::Create(static_cast<unsigned>(update.size()));
    std::memcpy(buffer->data.out_ptr(), update.data(), update.size());
    RDP::Utils::CRdpEventMsg msg(buffer, 0, RDP::Utils::EventMsgId::MsgFastPathUpdate,
                                 RDP::CRdpGraphics::FastPathUpdate::SurfaceCommands);
    EXPECT_EQ(1, path.graphics->PushEvent(msg));
    EXPECT_EQ(0u, path.connecter.getFailedUpdateCount());
    return path.graphics->getDrawingBudget().getWork();
}

// One value in every row of a sub-band (offset, side), on a diagonal.
void OnePerRow(std::vector<short>& plane, unsigned offset, unsigned side) {
    for (unsigned y = 0; y < side; ++y) plane[offset + y * side + (y * 5) % side] = short(y % 2 ? -1 : 1);
}

TEST(RfxTileCharge, EachContentIsChargedTheWorkItsPathTakes) {
    const int code = CRfxGraphicsSurface::kCodeWork, component = CRfxGraphicsSurface::kComponentWork;
    const int low = CRfxGraphicsSurface::kLowRowPixelWork, high = CRfxGraphicsSurface::kHighRowPixelWork;
    const std::vector<short> zero(4096, 0);
    std::vector<short> flat = zero, hl1 = zero, lh1 = zero, hh3 = zero, all = zero;
    flat[4032] = 100;
    OnePerRow(hl1, 0, 32);
    OnePerRow(lh1, 1024, 32);
    OnePerRow(hh3, 3968, 8);
    const unsigned bands[][2] = {{0, 32},    {1024, 32}, {2048, 32}, {3072, 16}, {3328, 16},
                                 {3584, 16}, {3840, 8},  {3904, 8},  {3968, 8},  {4032, 8}};
    for (const auto& b : bands) OnePerRow(all, b[0], b[1]);
    std::vector<short> minusOnes(4096, -1);
    // What each component adds to a tile of zeros (the codes beyond a plane of zeros' 21), for RLGR1
    // and RLGR3: a pair of values other than 0 counts as two codes.
    struct Case {
        const char* name;
        const std::vector<short>& plane;
        int rlgr1, rlgr3;
    };
    const Case cases[] = {
        {"zero", zero, 0, 0},
        {"flat", flat, component, component},
        {"one value a row of HL1", hl1, component + low * 2048 + code * 80, component + low * 2048 + code * 79},
        {"one value a row of LH1", lh1, component + high * 2048 + code * 78, component + high * 2048 + code * 78},
        {"one value a row of HH3", hh3, component + high * 128 + code * 10, component + high * 128 + code * 10},
        {"one value a row of every sub-band", all, component + (low + high) * 2688 + code * 424,
         component + (low + high) * 2688 + code * 423},
        {"every value -1", minusOnes, component + (low + high) * 2688 + code * 4075,
         component + (low + high) * 2688 + code * 4076},
    };
    const uint64_t zeros1 = Charged(zero, false), zeros3 = Charged(zero, true);
    // A tile of zeros: its decode at eight units a pixel and 2,048, its call, its drawing and its 63 codes.
    EXPECT_EQ(zeros1, zeros3);
    EXPECT_EQ(uint64_t(RDP::CDrawingBudget::kCallCost + 2048 + 8 * 4096 + RDP::CDrawingBudget::kCallCost +
                       RDP::CDrawingBudget::kTileCallCost + RDP::CDrawingBudget::kRectCost + (64 + 3) * 64 +
                       code * 63),
              zeros1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zeros1 + 3 * uint64_t(c.rlgr1), Charged(c.plane, false));
        EXPECT_EQ(zeros3 + 3 * uint64_t(c.rlgr3), Charged(c.plane, true));
    }
}

// The tile decoder tells the surface the content before the transform, and a refusal there draws
// nothing of the tile: Skip goes on with the next tile, Stop ends the message.
class ContentSurface : public rfxtest::FrameSurface {
public:
    ContentSurface() : FrameSurface(128, 64) {}
    TileStep ChargeTileContent(const RDP::Codecs::RfxTileContent& content) override {
        contents.push_back(content);
        return contents.size() == 1 ? first : TileStep::Decode;
    }
    TileStep first = TileStep::Decode;
    std::vector<RDP::Codecs::RfxTileContent> contents;
};

TEST(RfxTileCharge, TheContentIsToldBeforeTheTileIsDrawnAndARefusalDrawsNothingOfIt) {
    std::vector<short> rows(4096, 0);
    OnePerRow(rows, 1024, 32);  // LH1
    OnePerRow(rows, 3840, 8);   // HL3
    rfxtest::RfxMessageBuilder::Tile a, b;
    a.yData = rfxtest::RlgrEncode(rows.data(), 4096, true);
    a.cbData = a.crData = rfxtest::RlgrEncode(std::vector<short>(4096, 0).data(), 4096, true);
    b = a;
    b.x = 1;
    rfxtest::RfxMessageBuilder m;
    m.Sync().CodecVersions().Channels({{128, 64}}).Context(0x28C1 & ~2);
    m.FrameBegin(1, 1).Region({{0, 0, 128, 64}}).TileSet({{0x66, 0x66, 0x66, 0x66, 0x66}}, {a, b}).FrameEnd();
    for (auto step : {ContentSurface::TileStep::Decode, ContentSurface::TileStep::Skip, ContentSurface::TileStep::Stop}) {
        ContentSurface surface;
        surface.first = step;
        RDP::Codecs::CRfxStreamDecoder decoder(surface);
        RDP::Codecs::RfxRect dest;
        dest.width = 128, dest.height = 64;
        RdpBuffer data(m.bytes.data(), m.bytes.size());
        EXPECT_EQ(step != ContentSurface::TileStep::Stop, decoder.ProcessRfxStream(dest, data));
        ASSERT_FALSE(surface.contents.empty());
        const RDP::Codecs::RfxTileContent& c = surface.contents[0];
        EXPECT_EQ(1u, c.components);
        EXPECT_EQ(32u * 64, c.highRowPixels);
        EXPECT_EQ(8u * 16, c.lowRowPixels);
        EXPECT_EQ(step == ContentSurface::TileStep::Decode ? 2 : step == ContentSurface::TileStep::Skip ? 1 : 0,
                  surface.draws);
        EXPECT_EQ(step == ContentSurface::TileStep::Stop ? 1u : 2u, surface.contents.size());
    }
}

}  // namespace
