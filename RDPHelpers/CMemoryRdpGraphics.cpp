#include "RDPHelpers/CMemoryRdpGraphics.h"

#include <cstring>
#include <memory>
#include <new>

#include "Codecs/CRdpImageDecompressor.h"
#include "Codecs/RdpImageLimits.h"
#include "PAL/CRdpAutoLock.h"
#include "RDPHelpers/CRawCachedImage.h"
#include "RDPHelpers/CRawColorTable.h"
#include "RDPHelpers/ConvertCursor.h"

namespace RDPHelpers {

namespace {

// A pointer shape as the memory surface keeps it: converted pixels and the hot spot.
class CMemoryPointer : public RDP::INativeObject {
public:
    uint16_t hotX = 0, hotY = 0, width = 0, height = 0;
    std::vector<uint32_t> pixels;
    void Release() override { std::vector<uint32_t>().swap(pixels); }
};

}  // namespace

// The desktop: packed RGBA rows on the heap; locking it takes the desktop lock, so a reader on
// another thread never sees a half-drawn operation or a size change in progress.
class CMemoryRdpGraphics::CDesktopImage : public RDP::INativeImage {
public:
    bool Resize(uint32_t w, uint32_t h) {
        if (!RDP::ImageFits(w, h, 4, RDP::kMaxImageBytes)) return false;
        const size_t n = static_cast<size_t>(uint64_t{w} * h);
        std::unique_ptr<uint32_t[]> bits(n ? new (std::nothrow) uint32_t[n] : nullptr);
        if (n && !bits) return false;
        for (size_t i = 0; i < n; ++i) bits[i] = RdpColorRGBA::kReset;
        RDP::PAL::CRdpAutoLock hold(m_mutex);
        m_bits = std::move(bits);
        width = w;
        height = h;
        stride = w * 4;
        return true;
    }
    void Release() override {
        RDP::PAL::CRdpAutoLock hold(m_mutex);
        m_bits.reset();
    }
    // The surface interface's lock pair: held from one call to the other, which the analysis cannot see.
    bool LockImageBytes(RdpBuffer& bytes) override QEL_NO_THREAD_SAFETY_ANALYSIS {
        m_mutex.Lock();
        bytes = RdpBuffer(reinterpret_cast<unsigned char*>(m_bits.get()), size_t{stride} * height);
        return true;
    }
    void UnlockImageBytes() override QEL_NO_THREAD_SAFETY_ANALYSIS { m_mutex.Unlock(); }

    bool Copy(std::vector<uint8_t>& pixels, uint32_t& w, uint32_t& h) const {
        RDP::PAL::CRdpAutoLock hold(m_mutex);
        if (!m_bits) return false;
        const uint8_t* begin = reinterpret_cast<const uint8_t*>(m_bits.get());
        pixels.assign(begin, begin + size_t{stride} * height);
        w = width;
        h = height;
        return true;
    }

private:
    mutable RDP::PAL::CRdpMutex m_mutex;
    std::unique_ptr<uint32_t[]> m_bits QEL_GUARDED_BY(m_mutex);
};

CMemoryRdpGraphics::CMemoryRdpGraphics(uint32_t width, uint32_t height) : CRawRdpGraphicsBase(nullptr) {
    using Caps = RDP::CRdpPlatformCapabilities;
    for (Caps::Feature f : {Caps::kSolidAndPatternFills, Caps::kDestinationRops, Caps::kColorPointers,
                            Caps::kCachedBitmapBlits, Caps::kScreenBlits})
        m_capabilities.set(f, true);
    for (uint32_t& word : m_colorTable) word = RdpColorRGBA::kReset;
    // Readers of the desktop wait for one bitmap's decode at most; no copy through a scratch image.
    m_decodeInPlace = true;
    // Selecting a table copies it into m_colorTable, so the decoder's palette pointer never changes.
    m_decompressor.reset(new (std::nothrow) RDP::CRdpImageDecompressor<RdpColorRGBA>());
    if (m_decompressor) m_decompressor->SetPalette(m_colorTable);
    std::unique_ptr<CDesktopImage> desktop(new (std::nothrow) CDesktopImage());
    if (desktop && desktop->Resize(width, height)) {
        m_desktop = desktop.release();
        SetDestinationImage(m_desktop);
    }
}

CMemoryRdpGraphics::~CMemoryRdpGraphics() = default;

RDP::INativeObject* CMemoryRdpGraphics::CreateColorTable(const RDP::CRdpPaletteEntry* entries, unsigned count) {
    return CRawColorTable::From<RdpColorRGBA>(entries, count);
}

RDP::INativeObject* CMemoryRdpGraphics::CreateColorTable(const RDP::CRdpColorQuad* quads, unsigned count) {
    return CRawColorTable::From<RdpColorRGBA>(quads, count);
}

void CMemoryRdpGraphics::SetColorTable(RDP::INativeObject* table) {
    // Every colour table this surface hands out is a CRawColorTable.
    const uint32_t* words = table ? static_cast<CRawColorTable*>(table)->Words() : nullptr;
    if (!words) return;
    std::memcpy(m_colorTable, words, sizeof m_colorTable);
}

void CMemoryRdpGraphics::GetColorTableBytes(RdpReader& bytes) {
    bytes = RdpBuffer(reinterpret_cast<unsigned char*>(m_colorTable), sizeof m_colorTable);
}

RDP::INativeImage* CMemoryRdpGraphics::CreateImage(unsigned short width, unsigned short height) {
    return CRawCachedImage::Create(width, height, sizeof(RdpColorRGBA));
}

void CMemoryRdpGraphics::MousePointerPositionUpdate(int x, int y) {
    RDP::PAL::CRdpAutoLock hold(m_pointerMutex);
    m_pointer.x = x;
    m_pointer.y = y;
}

void CMemoryRdpGraphics::HideMousePointer() {
    RDP::PAL::CRdpAutoLock hold(m_pointerMutex);
    m_pointer.kind = PointerState::kHidden;
}

void CMemoryRdpGraphics::SetDefaultMousePointer() {
    RDP::PAL::CRdpAutoLock hold(m_pointerMutex);
    m_pointer.kind = PointerState::kDefault;
}

RDP::INativeObject* CMemoryRdpGraphics::CreateMousePointer(RDP::CRdpCursor& cursor) {
    if (!RDP::ImageFits(cursor.width, cursor.height, 4, RDP::kMaxImageBytes)) return nullptr;
    std::unique_ptr<CMemoryPointer> pointer(new (std::nothrow) CMemoryPointer());
    if (!pointer) return nullptr;
    pointer->pixels.resize(size_t{cursor.width} * cursor.height);
    // A refused shape leaves transparent pixels: the pointer then shows nothing rather than garbage.
    ConvertCursorBGRA(&cursor, pointer->pixels.data(), m_colorTable);
    pointer->hotX = cursor.xHotSpot;
    pointer->hotY = cursor.yHotSpot;
    pointer->width = cursor.width;
    pointer->height = cursor.height;
    return pointer.release();
}

void CMemoryRdpGraphics::SetMousePointer(RDP::INativeObject* pointer) {
    RDP::PAL::CRdpAutoLock hold(m_pointerMutex);
    if (!pointer) {
        m_pointer.kind = PointerState::kDefault;
        return;
    }
    // Every pointer this surface hands out is a CMemoryPointer.
    const CMemoryPointer* shape = static_cast<const CMemoryPointer*>(pointer);
    m_pointer.kind = PointerState::kShape;
    m_pointer.hotX = shape->hotX;
    m_pointer.hotY = shape->hotY;
    m_pointer.width = shape->width;
    m_pointer.height = shape->height;
    m_pointer.pixels = shape->pixels;
}

CMemoryRdpGraphics::PointerState CMemoryRdpGraphics::getPointer() const {
    RDP::PAL::CRdpAutoLock hold(m_pointerMutex);
    return m_pointer;
}

void CMemoryRdpGraphics::Flush() {
    if (m_dirty.isEmpty()) return;
    {
        RDP::PAL::CRdpAutoLock hold(m_presentedMutex);
        m_lastPresented = m_dirty;
    }
    m_dirty = RDP::CRdpRect{};
    ++m_flushCount;
}

RDP::CRdpRect CMemoryRdpGraphics::getLastPresented() const {
    RDP::PAL::CRdpAutoLock hold(m_presentedMutex);
    return m_lastPresented;
}

int CMemoryRdpGraphics::ResizeSurface(unsigned short, unsigned width, unsigned height) {
    return m_desktop && m_desktop->Resize(width, height) ? 1 : 0;
}

bool CMemoryRdpGraphics::CopyPixels(std::vector<uint8_t>& pixels, uint32_t& width, uint32_t& height) const {
    return m_desktop && m_desktop->Copy(pixels, width, height);
}

}  // namespace RDPHelpers
