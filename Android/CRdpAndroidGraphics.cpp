#include "Android/CRdpAndroidGraphics.h"

#include <cstring>
#include <new>

#include "Android/AndroidPlatformApi.h"
#include "Android/CSessionScope.h"
#include "Android/CThreadLock.h"
#include "Android/JNIHelpers.h"
#include "Android/JavaCalls.h"
#include "Codecs/CRdpImageDecompressor.h"
#include "Codecs/RdpImageLimits.h"
#include "Graphics/CRdpCursor.h"
#include "RDPHelpers/CRawCachedImage.h"
#include "RDPHelpers/ConvertCursor.h"
#include "Session/CRdpConnecter.h"
#include "Session/RdpInputEvents.h"
#include "Utils/ErrorInfo.h"

namespace RDP {

namespace {

// Set when the process-wide surface is destroyed at exit: from then on no object makes a JNI call
// (the VM may be gone).
std::atomic<bool> g_surfaceGone{false};

enum : unsigned {
    kCreateMousePointer,
    kSetMousePointer,
    kSetMousePointerVisible,
    kMousePointerPositionUpdate,
    kResetKeyboardState,
    kResizeSurface,
    kFlush,
};
constexpr JavaMethodSpec kMethods[] = {
    {"createMousePointer", "(IIII[I)Lcom/qel/client/session/io/MouseImage;"},
    {"setMousePointer", "(Lcom/qel/client/session/io/MouseImage;)V"},
    {"setMousePointerVisible", "(Z)V"},
    {"mousePointerPositionUpdate", "(II)V"},
    {"resetKeyboardState", "()V"},
    {"resizeSurface", "(III)V"},
    {"Flush", "()V"},
};

// 256 colour words of a palette; entries past the table's count stay zero.
class CRdpNativeObject_Palette : public INativeObject {
public:
    uint32_t words[256] = {};
    void Release() override {}
};

// A Java MouseImage the engine keeps in its pointer caches.
class CRdpNativeObject_Mouse_Pointer : public INativeObject {
public:
    explicit CRdpNativeObject_Mouse_Pointer(jobject image) : m_image(image) {}
    jobject image() const { return m_image; }
    void Release() override {
        if (!m_image || g_surfaceGone) return;
        if (JNIEnv* env = GetEnv()) env->DeleteGlobalRef(m_image);
        m_image = nullptr;
    }

private:
    jobject m_image;  // global reference
};

}  // namespace

// ---- desktop image ----

CRdpDesktopImage::~CRdpDesktopImage() { Release(); }

void CRdpDesktopImage::Release() {
    // As in SetBitmap; at exit the lock may be gone already, and nothing draws.
    const bool ownLock = !g_surfaceGone && !g_DrawingLock.HeldByCaller();
    if (ownLock) g_DrawingLock.Lock("the desktop Bitmap's release");
    jobject bitmap = m_bitmap;
    m_bitmap = nullptr;
    height = width = stride = 0;
    if (ownLock) g_DrawingLock.Unlock();
    if (!bitmap || g_surfaceGone) return;
    if (JNIEnv* env = GetEnv()) env->DeleteGlobalRef(bitmap);
}

int CRdpDesktopImage::SetBitmap(JNIEnv* env, jobject bitmap) {
    if (!env || !bitmap) return -1;
    AndroidBitmapInfo info{};
    const int rc = AndroidBitmap_getInfo(env, bitmap, &info);
    ClearException(env, "AndroidBitmap_getInfo");
    if (rc != QelAndroid::kBitmapResultSuccess) return rc;
    // The renderer writes RGBA rows of width x 4 bytes: any other layout would be overrun.
    if (info.format != QelAndroid::kBitmapFormatRgba8888 || uint64_t{info.width} * 4 > info.stride ||
        !ImageFits(info.width, info.height, 4, kMaxImageBytes)) {
        BindingLogInfo("setDesktopImage: refused a bitmap of format %d, %ux%u, stride %u", static_cast<int>(info.format),
                   info.width, info.height, info.stride);
        return -1;
    }
    jobject global = env->NewGlobalRef(bitmap);
    if (!global) {
        ClearException(env, "NewGlobalRef");
        return -1;
    }
    // A session may be drawing: the Bitmap changes only between two operations. A caller inside
    // its own lock (as the Java side is asked to be) already keeps the renderer out.
    const bool ownLock = !g_DrawingLock.HeldByCaller();
    if (ownLock && g_DrawingLock.Lock("setDesktopImage", WaitLimit()) != 0) {
        BindingLogInfo("setDesktopImage refused: the session ended while it waited for the drawing lock");
        env->DeleteGlobalRef(global);
        return -1;
    }
    jobject old = m_bitmap;
    m_bitmap = global;
    width = info.width;
    height = info.height;
    stride = info.stride;
    if (ownLock) g_DrawingLock.Unlock();
    if (old) env->DeleteGlobalRef(old);
    return 0;
}

void CRdpDesktopImage::SetStopped(bool stopped) {
    m_stopped = stopped;
    if (stopped) g_DrawingLock.WakeWaiters();
}

const std::atomic<bool>* CRdpDesktopImage::WaitLimit() const {
    return CSessionScope::OnSessionThread() ? &m_stopped : nullptr;
}

bool CRdpDesktopImage::LockImageBytes(RdpBuffer& out) {
    out = RdpBuffer();
    // The Java side may hold the lock as long as it likes; the session's end does not wait for it.
    if (g_DrawingLock.Lock("the renderer", &m_stopped) != 0) return false;
    if (!m_bitmap) m_missedBitmap = true;
    JNIEnv* env = m_bitmap ? GetEnv() : nullptr;
    void* pixels = nullptr;
    if (!env || AndroidBitmap_lockPixels(env, m_bitmap, &pixels) != QelAndroid::kBitmapResultSuccess || !pixels) {
        if (env) ClearException(env, "AndroidBitmap_lockPixels");
        g_DrawingLock.Unlock();
        return false;
    }
    m_locked = true;
    // The pixels end after the last row's own pixels, not a whole stride past them.
    const size_t bytes = height ? size_t{stride} * (height - 1) + size_t{width} * 4 : 0;
    out = RdpBuffer(static_cast<unsigned char*>(pixels), bytes);
    return true;
}

void CRdpDesktopImage::UnlockImageBytes() {
    if (!m_locked) return;
    m_locked = false;
    if (JNIEnv* env = GetEnv()) {
        AndroidBitmap_unlockPixels(env, m_bitmap);
        ClearException(env, "AndroidBitmap_unlockPixels");
    }
    g_DrawingLock.Unlock();
}

// ---- surface ----

CRdpAndroidGraphics::CRdpAndroidGraphics()
    : CRawRdpGraphicsBase(nullptr), m_peer(kMethods, sizeof kMethods / sizeof kMethods[0]) {
    using Caps = CRdpPlatformCapabilities;
    for (Caps::Feature f : {Caps::kSolidAndPatternFills, Caps::kDestinationRops, Caps::kColorPointers,
                            Caps::kCachedBitmapBlits, Caps::kScreenBlits})
        m_capabilities.set(f, true);
    std::memset(m_colorTable, 0, sizeof m_colorTable);
    m_desktop = new CRdpDesktopImage();
    SetDestinationImage(m_desktop);
}

CRdpAndroidGraphics::~CRdpAndroidGraphics() {
    // Process exit: the Java references die with the VM; no JNI call from here on.
    g_surfaceGone = true;
}

bool CRdpAndroidGraphics::SetInstance(JNIEnv* env, jobject graphics) {
    CleanUp();
    m_decompressor.reset(new (std::nothrow) CRdpImageDecompressor<RdpColorRGBA>());
    if (m_decompressor) m_decompressor->SetPalette(m_colorTable);
    return m_peer.Set(env, graphics);
}

int CRdpAndroidGraphics::LockForJava() {
    const int rc = g_DrawingLock.LockNamed("lock()", m_desktop->WaitLimit());
    if (rc == ECANCELED)
        BindingLogInfo("lock() refused: the session ended while its thread waited for the drawing lock");
    return rc;
}

int CRdpAndroidGraphics::SetDesktopImage(JNIEnv* env, jobject bitmap) {
    if (!m_peer.IsSet()) {
        BindingLogInfo("setDesktopImage refused: no graphics object yet (setUserGraphics first)");
        return static_cast<int>(ErrorInfo::NoGraphicsObject);
    }
    return m_desktop->SetBitmap(env, bitmap);
}

void CRdpAndroidGraphics::CleanUp() {
    m_peer.Clear(GetEnv());
    if (m_cacheManager) m_cacheManager->ResetCaches();
    m_decompressor.reset();
    std::memset(m_colorTable, 0, sizeof m_colorTable);
    m_hasColorTable = false;
    m_dirty = CRdpRect{};
    m_desktop->Release();
    m_desktop->TakeMissedBitmap();
    m_toldNoBitmap = false;
    m_failedAtFlush = 0;
}

INativeObject* CRdpAndroidGraphics::CreateColorTable(const CRdpPaletteEntry* entries, unsigned count) {
    auto* table = new (std::nothrow) CRdpNativeObject_Palette();
    if (table && entries)
        for (unsigned i = 0; i < count && i < 256; ++i)
            table->words[i] = RdpColorRGBA::Make(entries[i].red, entries[i].green, entries[i].blue);
    return table;
}

INativeObject* CRdpAndroidGraphics::CreateColorTable(const CRdpColorQuad* quads, unsigned count) {
    auto* table = new (std::nothrow) CRdpNativeObject_Palette();
    if (table && quads)
        for (unsigned i = 0; i < count && i < 256; ++i)
            table->words[i] = RdpColorRGBA::Make(quads[i].red, quads[i].green, quads[i].blue);
    return table;
}

void CRdpAndroidGraphics::SetColorTable(INativeObject* table) {
    // Every colour table this surface hands out is a CRdpNativeObject_Palette; the words are
    // copied, so the decoder's palette pointer (m_colorTable) never dangles.
    if (table) {
        std::memcpy(m_colorTable, static_cast<CRdpNativeObject_Palette*>(table)->words, sizeof m_colorTable);
    } else {
        std::memset(m_colorTable, 0, sizeof m_colorTable);
    }
    m_hasColorTable = table != nullptr;
    if (m_decompressor) m_decompressor->SetPalette(m_hasColorTable ? m_colorTable : nullptr);
}

void CRdpAndroidGraphics::GetColorTableBytes(RdpReader& out) {
    out = m_hasColorTable ? RdpBuffer(reinterpret_cast<unsigned char*>(m_colorTable), sizeof m_colorTable) : RdpBuffer();
}

INativeImage* CRdpAndroidGraphics::CreateImage(unsigned short width, unsigned short height) {
    // A failed pixel allocation gives no image: the lock of an image without pixels must not pass.
    return RDPHelpers::CRawCachedImage::Create(width, height, sizeof(RdpColorRGBA));
}

void CRdpAndroidGraphics::CallVoid(unsigned method, const char* what, jvalue* args) {
    CJavaFrame frame(GetEnv());
    JNIEnv* env = frame.env();
    if (!env) return;
    jmethodID id = nullptr;
    jobject peer = m_peer.Acquire(env, method, &id);
    if (!peer) return;
    env->CallVoidMethodA(peer, id, args);
    ClearException(env, what);
}

void CRdpAndroidGraphics::MousePointerPositionUpdate(int x, int y) {
    jvalue args[2];
    args[0].i = x;
    args[1].i = y;
    CallVoid(kMousePointerPositionUpdate, "mousePointerPositionUpdate", args);
}

void CRdpAndroidGraphics::HideMousePointer() {
    jvalue arg;
    arg.z = JNI_FALSE;
    CallVoid(kSetMousePointerVisible, "setMousePointerVisible", &arg);
}

void CRdpAndroidGraphics::SetDefaultMousePointer() {
    jvalue arg;
    arg.z = JNI_TRUE;
    CallVoid(kSetMousePointerVisible, "setMousePointerVisible", &arg);
}

INativeObject* CRdpAndroidGraphics::CreateMousePointer(CRdpCursor& cursor) {
    if (!ImageFits(cursor.width, cursor.height, 4, kMaxImageBytes)) return nullptr;
    CJavaFrame frame(GetEnv());
    JNIEnv* env = frame.env();
    if (!env) return nullptr;
    jmethodID id = nullptr;
    jobject peer = m_peer.Acquire(env, kCreateMousePointer, &id);
    if (!peer) return nullptr;
    const jsize count = static_cast<jsize>(cursor.width) * cursor.height;
    jintArray pixels = env->NewIntArray(count);
    if (ClearException(env, "NewIntArray") || !pixels) return nullptr;
    if (count > 0) {
        void* elements = env->GetPrimitiveArrayCritical(pixels, nullptr);
        if (!elements) {
            ClearException(env, "GetPrimitiveArrayCritical");
            return nullptr;
        }
        // A shape the conversion refuses leaves the array zero: a transparent pointer.
        RDPHelpers::ConvertCursorBGRA(&cursor, static_cast<unsigned*>(elements), m_colorTable);
        env->ReleasePrimitiveArrayCritical(pixels, elements, 0);
    }
    jobject image = env->CallObjectMethod(peer, id, static_cast<jint>(cursor.xHotSpot),
                                          static_cast<jint>(cursor.yHotSpot), static_cast<jint>(cursor.width),
                                          static_cast<jint>(cursor.height), pixels);
    if (ClearException(env, "createMousePointer") || !image) return nullptr;
    jobject global = env->NewGlobalRef(image);
    if (!global) return nullptr;
    auto* pointer = new (std::nothrow) CRdpNativeObject_Mouse_Pointer(global);
    if (!pointer) env->DeleteGlobalRef(global);
    return pointer;
}

void CRdpAndroidGraphics::SetMousePointer(INativeObject* pointer) {
    jvalue arg;
    // Every pointer this surface hands out is a CRdpNativeObject_Mouse_Pointer.
    arg.l = pointer ? static_cast<CRdpNativeObject_Mouse_Pointer*>(pointer)->image() : nullptr;
    CallVoid(kSetMousePointer, "setMousePointer", &arg);
}

void CRdpAndroidGraphics::EnableUserInput(int enable) {
    if (!enable) return;
    if (CRdpConnecter* connecter = GetRDPConn()) {
        RdpModSyncEvent sync;
        connecter->SendEvent(sync);
    }
    CallVoid(kResetKeyboardState, "resetKeyboardState", nullptr);
}

void CRdpAndroidGraphics::Flush() {
    CRdpConnecter* connecter = GetRDPConn();
    if (m_desktop->TakeMissedBitmap()) {
        if (!m_toldNoBitmap) {
            BindingLogInfo("no desktop Bitmap (setDesktopImage): the session's updates are not drawn");
            m_toldNoBitmap = true;
        }
        // Not yet counted: no failure since the last Flush (or since the count was reset).
        if (connecter && connecter->getFailedUpdateCount() <= m_failedAtFlush) connecter->noteFailedUpdate();
    }
    if (connecter) m_failedAtFlush = connecter->getFailedUpdateCount();
    if (m_dirty.isEmpty()) return;
    m_dirty = CRdpRect{};
    ++m_flushes;
    CallVoid(kFlush, "Flush", nullptr);
}

int CRdpAndroidGraphics::ResizeSurface(unsigned short surface, unsigned width, unsigned height) {
    // The Bitmap that Java would make for it is refused by SetBitmap anyway: a session whose desktop
    // it cannot hold ends here (the engine records 0x20006) instead of drawing nowhere.
    if (!ImageFits(width, height, 4, kMaxImageBytes)) {
        BindingLogInfo("resizeSurface: refused %ux%u, above the desktop image cap", width, height);
        return 0;
    }
    jvalue args[3];
    args[0].i = surface;
    args[1].i = static_cast<jint>(width);
    args[2].i = static_cast<jint>(height);
    CallVoid(kResizeSurface, "resizeSurface", args);
    return 1;
}

}  // namespace RDP
