/*
 * Turns each drawing call into text that a test can compare, and answers the caller from public
 * fields the test sets beforehand. The creating methods take the next serial number, log the
 * resulting name and return a heap object; later calls find that name again through NameOf().
 * Surface and objects share one Counters block, so disposal can still be counted after the surface
 * is gone. Since the log is in call order, comparing it also checks the sequence of calls.
 */
#pragma once
// CRecordingRdpGraphics: a drawing surface for tests of the code that drives one. It draws nothing;
// it writes every call into `calls` as one line of text ("FillRects rop=0xf0 [(1,2,3,4)]") and
// hands out real objects so that callers can decode into images and fill caches. Every object it
// makes carries a name ("image#1", "table#2", "pointer#3") that later calls print, and counts its
// disposal, so a test sees who released what.
//
// Thread: one test thread.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Graphics/ICacheManager.h"
#include "Graphics/IRdpGraphics.h"

namespace RDPTest {

// The surface keeps no pointer to the objects it returns. Deleting them is up to the code under
// test, and one that is forgotten stays visible in live().
class CRecordingRdpGraphics : public RDP::IRdpGraphics {
public:
    // Release and deletion are counted apart, because Release() does not delete. Three objects
    // made, three released and two deleted leave live() at 1.
    struct Counters {
        int created = 0;
        int released = 0;
        int deleted = 0;
        int live() const { return created - deleted; }
    };

    // Named objects; images have packed 4-byte pixels.
    class CObject : public RDP::INativeObject {
    public:
        // The count goes through m_c because the parameter c has been moved from by then and is
        // null.
        CObject(std::shared_ptr<Counters> c, std::string n) : name(std::move(n)), m_c(std::move(c)) { ++m_c->created; }
        ~CObject() override { ++m_c->deleted; }
        void Release() override { ++m_c->released; }
        std::string name;

    private:
        std::shared_ptr<Counters> m_c;
    };
    class CImage : public RDP::INativeImage {
    public:
        // The size_t factor keeps the product out of int, which 65535 x 65535 would overflow.
        // Pixels start at zero. The stride is in bytes, so a width of 10 gives 40.
        CImage(std::shared_ptr<Counters> c, std::string name, uint16_t w, uint16_t h)
            : name(std::move(name)), pixels(size_t{w} * h), m_c(std::move(c)) {
            ++m_c->created;
            width = w;
            height = h;
            stride = w * 4u;
        }
        ~CImage() override { ++m_c->deleted; }
        void Release() override {
            ++m_c->released;
            // Swapping with an empty vector gives the memory back, which clear() need not do.
            // Name, width and height survive, so a released image can still be named in the log,
            // but pixel addresses handed out earlier are no longer valid.
            std::vector<uint32_t>().swap(pixels);
        }
        bool LockImageBytes(RdpBuffer& bytes) override {
            // The length is in bytes: a 10x5 image gives 200. The address is that of the vector's
            // own storage, so unlocking has nothing to write back.
            bytes = RdpBuffer(reinterpret_cast<unsigned char*>(pixels.data()), pixels.size() * 4);
            return true;
        }
        void UnlockImageBytes() override {}
        std::string name;
        std::vector<uint32_t> pixels;

    private:
        std::shared_ptr<Counters> m_c;
    };

    CRecordingRdpGraphics() : counters(std::make_shared<Counters>()), cache(this) {}

    std::vector<std::string> calls;
    std::shared_ptr<Counters> counters;  // outlives the surface when objects do
    // Declared after calls and counters, so it is destroyed before them and both still exist while
    // the cache is torn down.
    RDP::ICacheManager cache;
    RDP::CRdpPlatformCapabilities capabilities;
    // Not owned: the test sets it and keeps it alive. Null means the surface offers no
    // decompressor.
    RDP::IRdpImageDecompressor* decompressor = nullptr;
    int onShutdownResult = 1;
    int resizeResult = 1;
    std::vector<RDP::CRdpMonitor> monitorLayout;
    // Makes CreateImage() return null, to drive a caller's path for a failed allocation.
    bool failCreateImage = false;

    // Each line ends in a newline, the last one too; no calls give an empty string.
    std::string Joined() const {
        std::string s;
        for (const std::string& c : calls) s += c + "\n";
        return s;
    }
    // The name an object was made with, "null" for none, "?" for one this surface did not make.
    static std::string NameOf(RDP::INativeObject* o) {
        // Without this check null would fail both casts and print as "?". The casts look into the
        // object, so it must not have been deleted yet; a released one is fine.
        if (!o) return "null";
        if (auto* obj = dynamic_cast<CObject*>(o)) return obj->name;
        if (auto* img = dynamic_cast<CImage*>(o)) return img->name;
        return "?";
    }

    RDP::IRdpImageDecompressor* GetImageDecompressor() override { return decompressor; }
    RDP::ICacheManager* getCacheManager() override { return &cache; }
    const RDP::CRdpPlatformCapabilities* getPlatformCapabilities() const override { return &capabilities; }
    int OnShutdown() override {
        Log("OnShutdown");
        return onShutdownResult;
    }
    RDP::INativeObject* CreateColorTable(const RDP::CRdpPaletteEntry* entries, unsigned count) override {
        // One serial runs through tables, images and pointers, so a table, an image and a pointer
        // made in turn are table#1, image#2 and pointer#3. An added creation shifts the later
        // names in expected logs.
        std::string name = "table#" + std::to_string(++m_serial);
        // With a count of 0 the entries are not touched, so they may be null. Only the first
        // colour is printed; differences further on do not show.
        Log("CreateColorTable palette count=%u first=%02x%02x%02x -> %s", count, count ? entries[0].red : 0,
            count ? entries[0].green : 0, count ? entries[0].blue : 0, name.c_str());
        return new CObject(counters, name);
    }
    RDP::INativeObject* CreateColorTable(const RDP::CRdpColorQuad* quads, unsigned count) override {
        std::string name = "table#" + std::to_string(++m_serial);
        // Logged as "quads" so that a test can tell which overload was called.
        Log("CreateColorTable quads count=%u first=%02x%02x%02x -> %s", count, count ? quads[0].red : 0,
            count ? quads[0].green : 0, count ? quads[0].blue : 0, name.c_str());
        return new CObject(counters, name);
    }
    void SetColorTable(RDP::INativeObject* table) override { Log("SetColorTable %s", NameOf(table).c_str()); }
    void ClipToRect(const RDP::CRdpRect& r) override { Log("ClipToRect %s", Rect(r).c_str()); }
    void SetStrokeColor(const RDP::CRdpColor& c) override { Log("SetStrokeColor %s", Color(c).c_str()); }
    void SetFillColor(const RDP::CRdpColor& c) override { Log("SetFillColor %s", Color(c).c_str()); }
    void SetStrokeWidth(unsigned char w) override { Log("SetStrokeWidth %u", w); }
    void SetStrokeStyle(RDP::RdpStrokeStyle s) override { Log("SetStrokeStyle %u", s.value); }
    void StrokeLine(int x1, int y1, int x2, int y2, unsigned rop2) override {
        Log("StrokeLine (%d,%d)-(%d,%d) rop2=%u", x1, y1, x2, y2, rop2);
    }
    void StrokeRects(const RDP::CRdpRectList& rects, unsigned rop) override { Log("StrokeRects rop=0x%02x %s", rop, List(rects).c_str()); }
    void FillRects(const RDP::CRdpRectList& rects, unsigned rop) override { Log("FillRects rop=0x%02x %s", rop, List(rects).c_str()); }
    // The pattern's content is not logged, only that one was created.
    void CreateColorPattern(const RDP::CRdpColorPattern&) override { Log("CreateColorPattern"); }
    void SetColorPattern(unsigned index) override { Log("SetColorPattern %u", index); }
    void SetHorizontalPattern() override { Log("SetHorizontalPattern"); }
    void SetVerticalPattern() override { Log("SetVerticalPattern"); }
    void SetForwardDiagonalPattern() override { Log("SetForwardDiagonalPattern"); }
    void SetBackDiagonalPattern() override { Log("SetBackDiagonalPattern"); }
    void SetCrossPattern() override { Log("SetCrossPattern"); }
    void SetDiagonalCrossPattern() override { Log("SetDiagonalCrossPattern"); }
    void SetPattern(const RDP::CRdpPattern& p) override {
        Log("SetPattern %02x%02x%02x%02x%02x%02x%02x%02x", p.rows[0], p.rows[1], p.rows[2], p.rows[3], p.rows[4],
            p.rows[5], p.rows[6], p.rows[7]);
    }
    void SetPatternOrigin(int x, int y) override { Log("SetPatternOrigin (%d,%d)", x, y); }
    void PatternFillRects(const RDP::CRdpRectList& rects, unsigned rop) override {
        Log("PatternFillRects rop=0x%02x %s", rop, List(rects).c_str());
    }
    RDP::INativeImage* CreateImage(unsigned short w, unsigned short h) override {
        // Tested before a serial is taken, so a refused image leaves no gap: after image#1 and a
        // refusal, the next object is still number 2.
        if (failCreateImage) {
            Log("CreateImage %ux%u -> null", w, h);
            return nullptr;
        }
        std::string name = "image#" + std::to_string(++m_serial);
        Log("CreateImage %ux%u -> %s", w, h, name.c_str());
        return new CImage(counters, name, w, h);
    }
    void Blt(const RDP::CRdpRect& dst, const RDP::CRdpImage& image) override {
        // Neither pixels nor a name are logged, only the image's size, so tests of decoded content
        // must look at the pixels themselves.
        Log("Blt %s image=%ux%u", Rect(dst).c_str(), image.width, image.height);
    }
    void CopyArea(const RDP::CRdpRect& dst, const RDP::CRdpRect& src, unsigned rop) override {
        // Only the source's corner is logged; its size does not show.
        Log("CopyArea %s from (%d,%d) rop=0x%02x", Rect(dst).c_str(), src.x, src.y, rop);
    }
    void CopyAreaToImage(const RDP::CRdpRect& r, RDP::INativeImage* image) override {
        Log("CopyAreaToImage %s %s", Rect(r).c_str(), NameOf(image).c_str());
    }
    void BitBlt(const RDP::CRdpRect& dst, RDP::INativeObject* src, const RDP::CRdpPoint& p, unsigned rop) override {
        Log("BitBlt %s %s from (%d,%d) rop=0x%02x", Rect(dst).c_str(), NameOf(src).c_str(), p.x, p.y, rop);
    }
    void PatternBlt(const RDP::CRdpRect& dst, RDP::INativeObject* src, const RDP::CRdpRect& s, unsigned rop) override {
        Log("PatternBlt %s %s from %s rop=0x%02x", Rect(dst).c_str(), NameOf(src).c_str(), Rect(s).c_str(), rop);
    }
    void MousePointerPositionUpdate(int x, int y) override { Log("MousePointerPositionUpdate (%d,%d)", x, y); }
    void HideMousePointer() override { Log("HideMousePointer"); }
    void SetDefaultMousePointer() override { Log("SetDefaultMousePointer"); }
    RDP::INativeObject* CreateMousePointer(RDP::CRdpCursor& c) override {
        std::string name = "pointer#" + std::to_string(++m_serial);
        // Lengths of the two masks are logged, not their bytes.
        Log("CreateMousePointer %ux%u bpp=%u hot=(%u,%u) xor=%u and=%u -> %s", c.width, c.height, c.xorBpp, c.xHotSpot,
            c.yHotSpot, c.xorLength, c.andLength, name.c_str());
        return new CObject(counters, name);
    }
    void SetMousePointer(RDP::INativeObject* pointer) override { Log("SetMousePointer %s", NameOf(pointer).c_str()); }
    void EnableUserInput(int enable) override { Log("EnableUserInput %d", enable); }
    void SetServerStatusInfo(unsigned status) override { Log("SetServerStatusInfo 0x%x", status); }
    unsigned GetMonitorsInfo(RDP::CRdpMonitor* out) override {
        Log("GetMonitorsInfo");
        // The copy stops at kMaxMonitors, while the returned count is the whole layout's. An empty
        // layout leaves the output untouched and returns 0.
        for (size_t i = 0; i < monitorLayout.size() && i < kMaxMonitors; ++i) out[i] = monitorLayout[i];
        return static_cast<unsigned>(monitorLayout.size());
    }
    void OnX224ConnectionConfirm() override { Log("OnX224ConnectionConfirm"); }
    void Flush() override { Log("Flush"); }
    int ResizeSurface(unsigned short surface, unsigned w, unsigned h) override {
        Log("ResizeSurface %u %ux%u", surface, w, h);
        return resizeResult;
    }

private:
    // Arguments go by value into snprintf, so strings must be passed as c_str(). The temporaries
    // behind those pointers live until the call to Log() ends, which is long enough.
    template <class... A>
    void Log(const char* format, A... args) {
        char line[512];
        // Cuts a line after 511 characters, so a long rectangle list loses its tail and the
        // closing bracket.
        std::snprintf(line, sizeof line, format, args...);
        calls.emplace_back(line);
    }
    // Chosen over the template when there are no arguments; the text is stored as it is, with no
    // formatting and no length limit.
    void Log(const char* text) { calls.emplace_back(text); }
    static std::string Rect(const RDP::CRdpRect& r) {
        // Four 32-bit numbers of up to 11 characters, five punctuation marks and the terminator
        // need 50 bytes.
        char s[64];
        std::snprintf(s, sizeof s, "(%d,%d,%d,%d)", r.x, r.y, r.width, r.height);
        return s;
    }
    static std::string Color(const RDP::CRdpColor& c) {
        char s[16];
        std::snprintf(s, sizeof s, "%02x%02x%02x%02x", c.red, c.green, c.blue, c.alpha);
        return s;
    }
    static std::string List(const RDP::CRdpRectList& rects) {
        // Two rectangles give "[(0,0,4,4) (8,0,2,2)]"; a count of 0 gives "[]" without touching
        // the array.
        std::string s = "[";
        for (unsigned i = 0; i < rects.count; ++i) s += (i ? " " : "") + Rect(rects.rects[i]);
        return s + "]";
    }

    // Incremented before use, so the first object is number 1.
    unsigned m_serial = 0;
};

}  // namespace RDPTest
