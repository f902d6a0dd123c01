#pragma once
// A software surface of any pixel type for the renderer's tests, images whose locks are counted or
// made to fail, and a plain per-pixel model of the desktop that expectations are computed on.
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "Graphics/CRdpRectList.h"
#include "RDPHelpers/CRawCachedImage.h"
#include "RDPHelpers/CRawRdpGraphicsBaseImpl.h"

namespace RawSurfaceTest {

// An image over a vector, with the lock contract made observable: locks and unlocks are counted,
// the lock can fail or hand out no pixels, and Release/delete are counted by the test.
template <class P>
class CCountingImage : public RDP::INativeImage {
public:
    using Word = typename P::Word;
    struct Counters {
        int locks = 0, unlocks = 0, releases = 0, deletes = 0;
    };

    CCountingImage(uint32_t w, uint32_t h, Counters* counters = nullptr, uint32_t extraStridePixels = 0)
        : m_counters(counters) {
        width = w;
        height = h;
        stride = (w + extraStridePixels) * sizeof(Word);
        m_words.assign(size_t(w + extraStridePixels) * h, Word{0});
    }
    ~CCountingImage() override {
        if (m_counters) ++m_counters->deletes;
    }
    void Release() override {
        if (m_counters) ++m_counters->releases;
    }
    bool LockImageBytes(RdpBuffer& bytes) override {
        if (m_counters) ++m_counters->locks;
        if (failLock) return false;
        if (noPixels) {
            bytes = RdpBuffer();
            return true;
        }
        bytes = RdpBuffer(reinterpret_cast<unsigned char*>(m_words.data()), m_words.size() * sizeof(Word));
        return true;
    }
    void UnlockImageBytes() override {
        if (m_counters) ++m_counters->unlocks;
    }

    Word& At(uint32_t x, uint32_t y) { return m_words[size_t(y) * (stride / sizeof(Word)) + x]; }
    std::vector<Word>& Words() { return m_words; }

    bool failLock = false;
    bool noPixels = false;

private:
    Counters* m_counters;
    std::vector<Word> m_words;
};

// The renderer with the platform's operations stubbed out.
template <class P>
class CTestSurface : public RDPHelpers::CRawRdpGraphicsBase<P> {
public:
    using Base = RDPHelpers::CRawRdpGraphicsBase<P>;
    explicit CTestSurface(RDP::INativeImage* destination) : Base(destination) {}

    RDP::IRdpImageDecompressor* GetImageDecompressor() override { return nullptr; }
    int OnShutdown() override { return 1; }
    RDP::INativeObject* CreateColorTable(const RDP::CRdpPaletteEntry*, unsigned) override { return nullptr; }
    RDP::INativeObject* CreateColorTable(const RDP::CRdpColorQuad*, unsigned) override { return nullptr; }
    void SetColorTable(RDP::INativeObject*) override {}
    RDP::INativeImage* CreateImage(unsigned short w, unsigned short h) override {
        return RDPHelpers::CRawCachedImage::Create(w, h, sizeof(typename P::Word));
    }
    void MousePointerPositionUpdate(int, int) override {}
    void HideMousePointer() override {}
    void SetDefaultMousePointer() override {}
    RDP::INativeObject* CreateMousePointer(RDP::CRdpCursor&) override { return nullptr; }
    void SetMousePointer(RDP::INativeObject*) override {}
    void EnableUserInput(int) override {}
    void SetServerStatusInfo(unsigned) override {}
    unsigned GetMonitorsInfo(RDP::CRdpMonitor*) override { return 0; }
    int ResizeSurface(unsigned short, unsigned, unsigned) override { return 1; }
    void GetColorTableBytes(RdpReader&) override {}
};

inline RDP::CRdpRectList MakeList(std::initializer_list<RDP::CRdpRect> rects) {
    RDP::CRdpRectList list(static_cast<unsigned>(rects.size()));
    unsigned i = 0;
    for (const RDP::CRdpRect& r : rects) list.rects[i++] = r;
    return list;
}

// Fills words with reproducible noise; 32-bit pixels get varied alpha too.
template <class Word>
void FillNoise(std::vector<Word>& words, uint32_t seed) {
    std::mt19937 rng(seed);
    for (Word& w : words) w = static_cast<Word>(rng());
}

}  // namespace RawSurfaceTest
