// Real desktops against the drawing budget: the benchmark streams of the shared data (RemoteFX
// frames, planar and interleaved tiles, NSCodec frames) as the
// benchmarks' drawing path sends them, each update through the dispatcher's budget on the 1920 x 1080
// desktop they were made for. None may come near its budget: a real server's frame stays below two
// fifths of it (a whole RemoteFX desktop, every tile charged the work its content takes, about 0.38;
// a whole NSCodec desktop, every pixel decoded at eight and its bytes at four, about a fifth).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Graphics/CDrawingBudget.h"
#include "Utils/CUnpooledBuffer.h"
#include "bench/DrawingPath.h"

namespace {

using qelbench::Bytes;

struct Stream {
    const char* name;
    uint8_t updateCode;
    std::vector<Bytes> updates;
};

std::vector<Bytes> TileUpdates(const std::string& base, unsigned bpp) {
    return qelbench::BitmapUpdates(qeltest::ReadSharedFile("streams/" + base + ".bin"),
                                   qeltest::ReadTiles("streams/" + base + ".tiles.csv"), bpp);
}

std::vector<Bytes> FrameUpdate(uint8_t codecId, const std::string& file) {
    return {qelbench::SurfaceBits(codecId, qeltest::ReadSharedFile("streams/" + file))};
}

TEST(DrawingBudgetStreams, RealFramesStayFarBelowTheirBudget) {
    const uint8_t bitmap = RDP::CRdpGraphics::FastPathUpdate::Bitmap;
    const uint8_t surfaceBits = RDP::CRdpGraphics::FastPathUpdate::SurfaceCommands;
    const Stream streams[] = {
        {"rfx-desktop-rlgr3", surfaceBits, FrameUpdate(RDP::CRdpImage::kCodecRemoteFX, "rfx-desktop-rlgr3.bin")},
        {"rfx-desktop-rlgr1", surfaceBits, FrameUpdate(RDP::CRdpImage::kCodecRemoteFX, "rfx-desktop-rlgr1.bin")},
        {"nsc-desktop-cll1", surfaceBits, FrameUpdate(RDP::CRdpImage::kCodecNSCodec, "nsc-desktop-cll1.bin")},
        {"nsc-desktop-cll3-ss", surfaceBits, FrameUpdate(RDP::CRdpImage::kCodecNSCodec, "nsc-desktop-cll3-ss.bin")},
        {"planar-desktop-rle", bitmap, TileUpdates("planar-desktop-rle", 32)},
        {"interleaved-desktop-16bpp", bitmap, TileUpdates("interleaved-desktop-16bpp", 16)},
        {"interleaved-desktop-24bpp", bitmap, TileUpdates("interleaved-desktop-24bpp", 24)},
    };
    for (const Stream& s : streams) {
        SCOPED_TRACE(s.name);
        qelbench::DrawingPath<> path(qelbench::kFrameW, qelbench::kFrameH);
        RDP::CRdpAdvancedSettings& advanced = path.connecter.getRdpSettings().getRdpAdvancedSettings();
        advanced.setDesktopWidth(qelbench::kFrameW);
        advanced.setDesktopHeight(qelbench::kFrameH);
        ASSERT_FALSE(s.updates.empty());
        for (const Bytes& u : s.updates) {
            RDP::Utils::CUnpooledBuffer* buffer = RDP::Utils::CUnpooledBuffer::Create(static_cast<unsigned>(u.size()));
            std::memcpy(buffer->data.out_ptr(), u.data(), u.size());
            RDP::Utils::CRdpEventMsg msg(buffer, 0, RDP::Utils::EventMsgId::MsgFastPathUpdate, s.updateCode);
            ASSERT_EQ(1, path.graphics->PushEvent(msg));
        }
        EXPECT_EQ(0u, path.connecter.getFailedUpdateCount());
        const uint32_t peak = path.graphics->getPeakDrawingShare();
        std::printf("%-28s the costliest update used %.4f of its drawing budget\n", s.name,
                    double(peak) / RDP::CDrawingBudget::kShareUnit);
        EXPECT_LT(peak, RDP::CDrawingBudget::kShareUnit * 2 / 5);
        EXPECT_GT(peak, 0u);
    }
}

}  // namespace
