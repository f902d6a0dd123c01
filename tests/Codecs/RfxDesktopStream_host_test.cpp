// The RemoteFX messages of an independent encoder, decoded whole and compared with the source image.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "Codecs/RfxFrameSurface.h"
#include "tests/TestSupport/SharedData.h"

using namespace RDP::Codecs;

namespace {

const int kWidth = 1920, kHeight = 1080;

double Psnr(const std::vector<uint32_t>& rgba, const std::vector<uint8_t>& bgra) {
    double sum = 0;
    for (size_t i = 0; i < rgba.size(); ++i) {
        int r = rgba[i] & 0xFF, g = (rgba[i] >> 8) & 0xFF, b = (rgba[i] >> 16) & 0xFF;
        int dr = r - bgra[4 * i + 2], dg = g - bgra[4 * i + 1], db = b - bgra[4 * i];
        sum += dr * dr + dg * dg + db * db;
    }
    double mse = sum / (3.0 * static_cast<double>(rgba.size()));
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace

TEST(RfxDesktopStream, DecodesToTheSourceAtTheStatedQuality) {
    std::vector<uint8_t> source = qeltest::ReadSharedFile("streams/image-desktop.bgra.gz");
    ASSERT_EQ(static_cast<size_t>(kWidth) * kHeight * 4, source.size());
    for (const char* name : {"rfx-desktop-rlgr3.bin", "rfx-desktop-rlgr1.bin"}) {
        std::vector<uint8_t> msg = rfxtest::ReadStream(name);
        ASSERT_FALSE(msg.empty()) << name;
        auto surface = std::make_unique<rfxtest::FrameSurface>(kWidth, kHeight);
        CRfxStreamDecoder decoder(*surface);
        RfxRect dest;
        dest.width = kWidth;
        dest.height = kHeight;
        RdpBuffer data(msg.data(), msg.size());
        ASSERT_TRUE(decoder.ProcessRfxStream(dest, data)) << name;
        EXPECT_EQ(510, surface->draws) << name;
        for (uint32_t px : surface->frame) ASSERT_EQ(0xFFu, px >> 24) << name << ": every pixel drawn";
        double psnr = Psnr(surface->frame, source);
        RecordProperty(name, std::to_string(psnr));
        // Stated as "about 43.8 dB". The exact fixed-point pipeline lands at 43.87 on both files; a
        // floating-point conversion with the same flooring gives the same figure, rounding instead of
        // flooring gives 44.5, and an entropy or transform fault falls far below.
        EXPECT_GE(psnr, 43.75) << name;
        EXPECT_LT(psnr, 43.90) << name;
    }
}
