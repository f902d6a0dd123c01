#pragma once
// CRdpAndroidGraphics: the engine's drawing surface on Android. The software renderer draws into
// the pixels of a Java Bitmap (RGBA_8888, shared with the Java side under g_DrawingLock); what only
// the platform does goes to the Java graphics object: pointer images, pointer visibility and
// position, the resize request and Flush, which asks the Java side to redraw.
//
// The surface keeps its own copy of the selected colour table, so no cache replacement can leave
// the decoder or the pointer conversion reading a freed table. Java calls are made without the
// drawing lock held, inside a local-reference frame, and every one is followed by an exception
// check.
//
// Threads: drawing, colour tables, pointers and Flush on "gfx_loop"; ResizeSurface and
// EnableUserInput on the session thread (EnableUserInput(0) also on the thread of disconnect);
// SetInstance and CleanUp on Java threads, never while a session draws; SetDesktopImage and
// LockForJava on any Java thread, the session's own among them (resizeSurface, Flush), during a
// session under the drawing lock (the caller's, or its own).
#include <jni.h>

#include <atomic>
#include <memory>

#include "Android/CJavaPeer.h"
#include "Codecs/IRdpImageDecompressor.h"
#include "PAL/ThreadSafety.h"
#include "RDPHelpers/CRawRdpGraphicsBase.h"

namespace RDP {

// The desktop image over the Java Bitmap; without a Bitmap every lock fails.
class CRdpDesktopImage : public INativeImage {
public:
    ~CRdpDesktopImage() override;
    // The surface interface's lock pair: the drawing lock is held from one call to the other, which
    // the analysis cannot follow.
    bool LockImageBytes(RdpBuffer& out) override QEL_NO_THREAD_SAFETY_ANALYSIS;
    void UnlockImageBytes() override QEL_NO_THREAD_SAFETY_ANALYSIS;
    // Drops the Bitmap's reference; no JNI call is made without an environment.
    void Release() override QEL_NO_THREAD_SAFETY_ANALYSIS;

    // 0 when taken; else the bitmap library's error or -1 for a Bitmap this surface cannot draw
    // (not RGBA_8888, a stride below width x 4), or when the session ended while this, on one of the
    // session's own threads, waited for the drawing lock. The earlier Bitmap stays on failure. Takes
    // the drawing lock unless the caller holds it, which the analysis cannot follow.
    int SetBitmap(JNIEnv* env, jobject bitmap) QEL_NO_THREAD_SAFETY_ANALYSIS;
    bool HasBitmap() const { return m_bitmap != nullptr; }
    // While stopped, a lock of the pixels that would wait for the Java side's hold gives up, and so
    // does any wait for the drawing lock on one of the session's own threads (WaitLimit).
    void SetStopped(bool stopped);
    // What ends a wait for the drawing lock on the calling thread: the stop on the session's own
    // threads, whose end would otherwise wait for the Java side's hold; nothing on others.
    const std::atomic<bool>* WaitLimit() const;
    // Whether a lock was refused for want of a Bitmap since the last call (gfx_loop only).
    bool TakeMissedBitmap() {
        const bool missed = m_missedBitmap;
        m_missedBitmap = false;
        return missed;
    }

private:
    jobject m_bitmap = nullptr;  // global reference; guarded by g_DrawingLock while a session draws
    bool m_locked = false;       // a lock of the pixels is held (gfx_loop only)
    bool m_missedBitmap = false;  // gfx_loop only
    std::atomic<bool> m_stopped{false};
};

class CRdpAndroidGraphics : public RDPHelpers::CRawRdpGraphicsBase<RdpColorRGBA> {
public:
    CRdpAndroidGraphics();
    ~CRdpAndroidGraphics() override;

    // setUserGraphics: CleanUp, a new image decompressor, the Java peer (false when it lacks a
    // method or is null).
    bool SetInstance(JNIEnv* env, jobject graphics);
    // setDesktopImage: as SetBitmap, and ErrorInfo::NoGraphicsObject (nothing taken) before
    // setUserGraphics, which would drop the Bitmap again.
    int SetDesktopImage(JNIEnv* env, jobject bitmap);
    // cleanUp: back to the state after load (peer, decompressor, cached images, colour table and
    // Bitmap gone; capability words and the desktop image object stay).
    void CleanUp();

    IRdpImageDecompressor* GetImageDecompressor() override { return m_decompressor.get(); }
    int OnShutdown() override { return 1; }
    INativeObject* CreateColorTable(const CRdpPaletteEntry* entries, unsigned count) override;
    INativeObject* CreateColorTable(const CRdpColorQuad* quads, unsigned count) override;
    void SetColorTable(INativeObject* table) override;
    void GetColorTableBytes(RdpReader& out) override;
    INativeImage* CreateImage(unsigned short width, unsigned short height) override;
    void MousePointerPositionUpdate(int x, int y) override;
    void HideMousePointer() override;
    void SetDefaultMousePointer() override;
    INativeObject* CreateMousePointer(CRdpCursor& cursor) override;
    void SetMousePointer(INativeObject* pointer) override;
    void EnableUserInput(int enable) override;
    void SetServerStatusInfo(unsigned) override {}
    unsigned GetMonitorsInfo(CRdpMonitor*) override { return 0; }
    // Calls Java Flush when something was drawn. An update that found no Bitmap to draw into counts
    // as one that did not decode, unless the engine counted it already; the first is logged.
    void Flush() override;
    void SetDrawingStopped(bool stopped) override { m_desktop->SetStopped(stopped); }
    // The Java side's lock(), as CThreadLock::Lock; ECANCELED (logged) on one of the session's own
    // threads when the session ends while it waits.
    int LockForJava() QEL_NO_THREAD_SAFETY_ANALYSIS;
    // 0 for a desktop of more than kMaxImageBytes of pixels (no Bitmap of that size is taken).
    int ResizeSurface(unsigned short surface, unsigned width, unsigned height) override;
    int GetMousePointerPosition(int&, int&) { return 0; }

    // Flushes that reached Java, for tests and the soak's figures.
    unsigned FlushCount() const { return m_flushes; }

private:
    void CallVoid(unsigned method, const char* what, jvalue* args);

    CJavaPeer m_peer;
    CRdpDesktopImage* m_desktop;  // owned through the renderer (its destination)
    std::unique_ptr<IRdpImageDecompressor> m_decompressor;
    uint32_t m_colorTable[256];  // the selected table's words; zero past a short table
    bool m_hasColorTable = false;
    std::atomic<unsigned> m_flushes{0};
    // gfx_loop only: whether this session has logged the missing Bitmap, and the connection's
    // failed-update count at the last Flush.
    bool m_toldNoBitmap = false;
    unsigned m_failedAtFlush = 0;
};

}  // namespace RDP

extern RDP::CRdpAndroidGraphics g_rdpGraphX;
