/*
 * Copies tiles into the frame at desktop coordinates, a later tile overwriting an earlier one.
 */
#include "Codecs/RfxFrameSurface.h"

#include "tests/TestSupport/SharedData.h"

namespace rfxtest {

void FrameSurface::DrawTile(const RDP::Codecs::RfxRect& tile, const RDP::Codecs::RfxRect& clip,
                            const uint32_t* pixels) {
    ++draws;
    for (int y = clip.y > 0 ? clip.y : 0; y < clip.y + clip.height && y < height; ++y) {
        for (int x = clip.x > 0 ? clip.x : 0; x < clip.x + clip.width && x < width; ++x) {
            // Only the frame's edges are checked, so the clip must lie inside the 64-pixel-wide
            // tile: with tile.x 64, x 70 reads column 6.
            frame[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
                pixels[(y - tile.y) * 64 + (x - tile.x)];
        }
    }
}

std::vector<uint8_t> ReadStream(const char* name) { return qeltest::ReadSharedFile(std::string("streams/") + name); }

}  // namespace rfxtest
