#pragma once
// The engine's drawing path for decoder benchmarks: a 32-bit session with RemoteFX, a 1920 x 1080
// memory surface and the graphics dispatcher, fed with the update PDUs a server would send for the
// stream files' tiles (fast-path bitmap updates) or frames (surface bits).
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "Graphics/CRdpGraphics.h"
#include "RDPHelpers/CMemoryRdpGraphics.h"
#include "Session/CRdpConnecter.h"
#include "Session/Settings/CRdpSessionSettings.h"
#include "tests/TestSupport/SharedData.h"
#include "tests/TestSupport/SinkSocket.h"

namespace qelbench {

using Bytes = std::vector<uint8_t>;
constexpr unsigned kFrameW = 1920, kFrameH = 1080;

// Surface: a CMemoryRdpGraphics (or one derived from it) made from the constructor's arguments.
template <class Surface = RDPHelpers::CMemoryRdpGraphics>
struct DrawingPath {
    template <class... Args>
    explicit DrawingPath(Args... args) : surface(args...) {
        connecter.setErrorInfo(0);
        connecter.getRdpSessionSettings()->colorDepth = 32;
        connecter.getRdpSessionSettings()->setServerSupportedCodec(RDP::BitmapCodecs::RemoteFX);
        connecter.setUserGraphics(&surface);
        graphics.reset(new RDP::CRdpGraphics(&connecter));
        graphics->UpdateSettings();
    }
    // One fast-path update of the given code; false when the dispatcher refused it.
    bool Push(uint8_t updateCode, Bytes& update) {
        RdpBuffer data(update.data(), update.size());
        return graphics->ProcessFastPathUpdatePdu(updateCode, data) != 0;
    }
    // The desktop's RGBA pixels, empty when they cannot be read.
    std::vector<uint32_t> Pixels() const {
        Bytes bytes;
        uint32_t w = 0, h = 0;
        std::vector<uint32_t> f;
        if (!surface.CopyPixels(bytes, w, h)) return f;
        f.resize(bytes.size() / 4);
        std::memcpy(f.data(), bytes.data(), f.size() * 4);
        return f;
    }

    qeltest::SinkSocket socket;
    RDP::CRdpConnecter connecter{socket};
    Surface surface;
    std::unique_ptr<RDP::CRdpGraphics> graphics;
};

inline void Put16(Bytes& b, unsigned v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
inline void Put32(Bytes& b, uint32_t v) { Put16(b, v & 0xFFFF), Put16(b, v >> 16); }

// Fast-path bitmap updates (update code 1), one per row of tiles; bitmap data without compression
// headers, compressed at `bpp`.
inline std::vector<Bytes> BitmapUpdates(const Bytes& data, const std::vector<qeltest::StreamTile>& tiles, unsigned bpp) {
    std::vector<Bytes> updates;
    for (size_t first = 0; first < tiles.size();) {
        size_t last = first;
        while (last < tiles.size() && tiles[last].y == tiles[first].y) ++last;
        Bytes u;
        Put16(u, 1);  // updateType: bitmap
        Put16(u, unsigned(last - first));
        for (size_t i = first; i < last; ++i) {
            const qeltest::StreamTile& s = tiles[i];
            Put16(u, s.x), Put16(u, s.y), Put16(u, s.x + s.width - 1), Put16(u, s.y + s.height - 1);
            Put16(u, s.width), Put16(u, s.height), Put16(u, bpp);
            Put16(u, 0x0401);  // compressed, no compression header
            Put16(u, unsigned(s.length));
            u.insert(u.end(), data.begin() + s.offset, data.begin() + s.offset + s.length);
        }
        updates.push_back(std::move(u));
        first = last;
    }
    return updates;
}

// One surface-bits command (update code 4) covering the frame.
inline Bytes SurfaceBits(uint8_t codecId, const Bytes& data) {
    Bytes u;
    Put16(u, 1);  // cmdType: set surface bits
    Put16(u, 0), Put16(u, 0), Put16(u, kFrameW), Put16(u, kFrameH);
    u.push_back(32), u.push_back(0), u.push_back(0), u.push_back(codecId);
    Put16(u, kFrameW), Put16(u, kFrameH), Put32(u, uint32_t(data.size()));
    u.insert(u.end(), data.begin(), data.end());
    return u;
}

}  // namespace qelbench
