#pragma once
// CMemoryRdpGraphics: a complete drawing surface whose desktop is an RGBA image on the heap. It backs
// tests and host programs that run the engine without a platform: it draws like the platform's
// surface (same renderer, same capability words), keeps copies of what it is shown (colour table,
// pointer shape) so that no cache replacement can leave it pointing at a freed object, and lets any
// thread take a consistent copy of the desktop. It decodes bitmaps with the codecs' own image
// decompressor, straight into the desktop where a bitmap fits there whole.
//
// Threads: the engine's calls as for any surface (graphics thread; resize, notifications and
// monitors on the receive thread). The desktop's pixels, size and the pointer state are guarded by
// their own locks; the counters are atomics. Readers (CopyPixels, getPointer, the counters) may run
// on any thread.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Codecs/IRdpImageDecompressor.h"
#include "PAL/CRdpMutex.h"
#include "RDPHelpers/CRawRdpGraphicsBase.h"

namespace RDPHelpers {

class CMemoryRdpGraphics : public CRawRdpGraphicsBase<RdpColorRGBA> {
public:
    struct PointerState {
        enum Kind { kDefault, kHidden, kShape };
        Kind kind = kDefault;
        uint16_t hotX = 0, hotY = 0, width = 0, height = 0;
        std::vector<uint32_t> pixels;  // 0xAARRGGBB, top row first
        int x = 0, y = 0;              // last position the server set
    };

    // A desktop of width x height pixels, opaque black. isValid() is false when it could not be
    // made (beyond the image cap, or no memory).
    CMemoryRdpGraphics(uint32_t width, uint32_t height);
    ~CMemoryRdpGraphics() override;

    bool isValid() const { return getDestinationImage() != nullptr; }

    // The surface's own decoder front for RGBA pixels; its 8-bit palette is the surface's copy of
    // the selected colour table.
    RDP::IRdpImageDecompressor* GetImageDecompressor() override { return m_decompressor.get(); }

    int OnShutdown() override { return 1; }
    RDP::INativeObject* CreateColorTable(const RDP::CRdpPaletteEntry* entries, unsigned count) override;
    RDP::INativeObject* CreateColorTable(const RDP::CRdpColorQuad* quads, unsigned count) override;
    // Copies the table's colours; a null or released table changes nothing.
    void SetColorTable(RDP::INativeObject* table) override;
    void GetColorTableBytes(RdpReader& bytes) override;
    const uint32_t* getColorTable() const { return m_colorTable; }

    RDP::INativeImage* CreateImage(unsigned short width, unsigned short height) override;

    void MousePointerPositionUpdate(int x, int y) override;
    void HideMousePointer() override;
    void SetDefaultMousePointer() override;
    RDP::INativeObject* CreateMousePointer(RDP::CRdpCursor& cursor) override;
    // Shows a copy of the shape; null shows the default pointer.
    void SetMousePointer(RDP::INativeObject* pointer) override;
    PointerState getPointer() const;

    void EnableUserInput(int enable) override { m_inputEnabled = enable != 0; }
    bool isInputEnabled() const { return m_inputEnabled; }
    void SetServerStatusInfo(unsigned status) override { m_serverStatus = status; }
    unsigned getServerStatus() const { return m_serverStatus; }
    unsigned GetMonitorsInfo(RDP::CRdpMonitor*) override { return 0; }

    // Presents the dirty rectangle when it is not empty: counts a flush and remembers the
    // rectangle; then forgets it.
    void Flush() override;
    unsigned getFlushCount() const { return m_flushCount; }
    RDP::CRdpRect getLastPresented() const;

    // A new desktop size, in place (the desktop image stays the same object); its pixels start
    // opaque black. 0 when the size cannot be had; the old desktop then stays.
    int ResizeSurface(unsigned short surface, unsigned width, unsigned height) override;

    // A copy of the desktop's pixels (packed RGBA rows) and its size, taken under the desktop lock.
    bool CopyPixels(std::vector<uint8_t>& pixels, uint32_t& width, uint32_t& height) const;

private:
    class CDesktopImage;

    CDesktopImage* m_desktop = nullptr;  // the destination image, owned through the base
    std::unique_ptr<RDP::IRdpImageDecompressor> m_decompressor;
    uint32_t m_colorTable[256];
    mutable RDP::PAL::CRdpMutex m_pointerMutex;
    PointerState m_pointer QEL_GUARDED_BY(m_pointerMutex);
    std::atomic<bool> m_inputEnabled{false};
    std::atomic<unsigned> m_serverStatus{0};
    std::atomic<unsigned> m_flushCount{0};
    mutable RDP::PAL::CRdpMutex m_presentedMutex;
    RDP::CRdpRect m_lastPresented QEL_GUARDED_BY(m_presentedMutex);
};

}  // namespace RDPHelpers
