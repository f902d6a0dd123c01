#include "Codecs/RfxFrameSurface.h"

#include <fstream>
#include <iterator>

namespace rfxtest {

void FrameSurface::DrawTile(const RDP::Codecs::RfxRect& tile, const RDP::Codecs::RfxRect& clip,
                            const uint32_t* pixels) {
    ++draws;
    for (int y = clip.y > 0 ? clip.y : 0; y < clip.y + clip.height && y < height; ++y) {
        for (int x = clip.x > 0 ? clip.x : 0; x < clip.x + clip.width && x < width; ++x) {
            frame[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
                pixels[(y - tile.y) * 64 + (x - tile.x)];
        }
    }
}

std::vector<uint8_t> ReadStream(const char* name) {
    std::ifstream f(std::string(QEL_SHARED_DATA_DIR) + "/streams/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace rfxtest
