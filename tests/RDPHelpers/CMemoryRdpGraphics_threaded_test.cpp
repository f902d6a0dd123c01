/*
 * Runs a reader thread against a drawing thread on one in-memory surface to show that copies,
 * fills and resizes exclude each other. The reader only counts mismatches in atomics, and the main
 * thread judges them after the join.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "RDPHelpers/CMemoryRdpGraphics.h"

// Another thread copies the desktop while the drawing thread fills it with one colour after
// another, and resizes it: every copy shows one whole fill, never part of one.
TEST(CMemoryRdpGraphicsThreaded, CopiesNeverSeeHalfAnOperation) {
    RDPHelpers::CMemoryRdpGraphics surface(96, 64);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, copies{0};
    std::thread reader([&] {
        std::vector<uint8_t> bytes;
        uint32_t w = 0, h = 0;
        while (!done) {
            if (!surface.CopyPixels(bytes, w, h)) continue;
            ++copies;
            // Size and pixels must come from the same moment, even when a resize falls between two
            // copies.
            if (bytes.size() != size_t(w) * h * 4) ++torn;
            // Each fill covers the whole desktop, so every pixel must equal the first one.
            for (size_t i = 4; i < bytes.size(); i += 4)
                if (std::memcmp(bytes.data(), bytes.data() + i, 4) != 0) {
                    ++torn;
                    break;
                }
            (void)surface.getFlushCount();
            (void)surface.getPointer();
        }
    });
    RDP::CRdpRectList list(1);
    for (int i = 0; i < 300; ++i) {
        const uint8_t v = static_cast<uint8_t>(i);
        // Resizes at i = 49, 99 and so on up to 299, giving widths 64 to 69.
        if (i % 50 == 49) surface.ResizeSurface(0, 64 + i / 50, 48);
        // Fetched anew in every round, since a resize may have replaced the image.
        RDP::INativeImage* desktop = surface.getDestinationImage();
        RdpBuffer bytes;
        desktop->LockImageBytes(bytes);
        list.rects[0] = RDP::CRdpRect{0, 0, int32_t(desktop->width), int32_t(desktop->height)};
        desktop->UnlockImageBytes();
        surface.SetFillColor(RDP::CRdpColor{v, v, v, 255});
        surface.FillRects(list, 0xF0);
        surface.Flush();
        surface.MousePointerPositionUpdate(i, i);
    }
    while (copies < 5) std::this_thread::yield();
    // Set only after five copies succeeded, so a torn count of zero cannot come from a reader that
    // never ran.
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}
