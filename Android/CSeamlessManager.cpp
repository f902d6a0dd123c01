/*
 * Forwards the engine's keyboard, URL, printer, monitor and app-list requests to a Java object
 * through JNI, and answers the remaining window, tray and taskbar calls with a log line alone.
 * SetInstance has to supply the Java object first; without one the forwarding calls fail quietly
 * and callers get defaults. Each forwarding call acquires a local reference and a method id, makes
 * the call, clears any exception and deletes the reference. The choices that need no Java, start
 * flags and printer details, sit in StartFlagsFor and PrinterInfoFor, which Initialize and
 * GetDefaultPrinterInfo feed with the fetched settings.
 */
#include "Android/CSeamlessManager.h"

#include <cstring>
#include <vector>

#include "Android/BindingLog.h"
#include "Android/JNIHelpers.h"

namespace RDP {

namespace {

// Methods are looked up by position: callers pass a Method value cast to unsigned, so a row added,
// removed or moved here needs the same change in that enum. The signatures must also match the
// argument and return types used at the call sites, since JNI does not check variadic arguments.
constexpr JavaMethodSpec kMethods[] = {
    {"showKeyboardForField", "(IIIII)V"},
    {"showAppList", "()V"},
    {"StartUrl", "([B)Z"},
    {"HideKeyboard", "()V"},
    {"GetKeyboardOptionSetting", "()I"},
    {"GetPrimaryMonitorWidth", "()I"},
    {"GetPrimaryMonitorHeight", "()I"},
    {"GetPrimaryMonitorDPI", "()I"},
    {"GetPrinterName", "()[B"},
    {"GetDefaultPrintOpt", "()I"},
    {"GetPrnNameExactMatch", "()Z"},
    {"ShowPrintingNotification", "()V"},
    {"OnRemoteAppStarted", "()V"},
};

const unsigned kKeyboardBit = 0x2000;
// Includes kKeyboardBit: 0x12000 is 0x10000 | 0x2000.
const unsigned kKeyboardBits = 0x12000;

// A Java call that threw counts as failed; the exception does not stay pending.
bool Threw(JNIEnv* env) {
    // Has to run straight after a Java call, because most JNI functions may not be called while an
    // exception is pending; DeleteLocalRef is one of the few that may.
    if (!env->ExceptionCheck()) return false;
    env->ExceptionClear();
    return true;
}

void LogCall(const char* name) { BindingLogInfo("CSeamlessManager::%s", name); }

}  // namespace

// An array and not a pointer, so that sizeof in PrinterInfoFor yields the text's length plus its
// terminator.
const char CSeamlessManager::kUniversalPrinterPrefix[] = "Q9 Universal Printer for";

CSeamlessManager::CSeamlessManager() : m_peer(kMethods, sizeof kMethods / sizeof kMethods[0]) {}

bool CSeamlessManager::SetInstance(JNIEnv* env, jobject manager) { return m_peer.Set(env, manager); }

// Any non-zero argument counts as on, and each call replaces the whole mask: (1, 0, 1) leaves Web
// and Ftp set and drops an earlier Mail.
void CSeamlessManager::SetURLCapabilities(int url, int mail, int ftp) {
    m_urlCaps = (url ? SwUrlCaps::Web : 0u) | (mail ? SwUrlCaps::Mail : 0u) | (ftp ? SwUrlCaps::Ftp : 0u);
}

// Bits are only added, never cleared. With flags 0x1, option 1 gives 0x2001, option 3 gives 0x1,
// and any other value, including the 0 Initialize uses when Java gives no answer, gives 0x12001.
unsigned CSeamlessManager::StartFlagsFor(unsigned flags, int keyboardOption) {
    if (keyboardOption == 1) return flags | kKeyboardBit;
    if (keyboardOption == 3) return flags;
    return flags | kKeyboardBits;
}

// Returns 1 when info was filled in and 0 when there is no printer to report, in which case info
// is left untouched. Option 0 means none, 1 the fixed universal name, and any other value the name
// passed in.
int CSeamlessManager::PrinterInfoFor(int option, const char* name, size_t length, bool exactMatch,
                                     tagRdpDefaultPrinterInfo& info) {
    if (option == 0) return 0;
    if (option == 1) {
        // The terminator is neither copied nor counted, so nameLength becomes 24.
        const size_t n = sizeof(kUniversalPrinterPrefix) - 1;
        std::memcpy(info.name, kUniversalPrinterPrefix, n);
        info.nameLength = static_cast<uint32_t>(n);
        info.exactMatch = 0;
        info.value = 0;
        return 1;
    }
    if (!name) return 0;
    // A name longer than the field is cut to fit. One that fills it leaves no room for a zero
    // byte, so nameLength is what marks the end.
    const size_t n = length < sizeof(info.name) ? length : sizeof(info.name);
    std::memset(info.name, 0, sizeof(info.name));
    std::memcpy(info.name, name, n);
    info.nameLength = static_cast<uint32_t>(n);
    info.exactMatch = exactMatch ? 1 : 0;
    info.value = 0;
    return 1;
}

bool CSeamlessManager::CallVoid(Method method) {
    JNIEnv* env = GetEnv();
    jmethodID id = nullptr;
    jobject peer = m_peer.Acquire(env, static_cast<unsigned>(method), &id);
    if (!peer) return false;
    env->CallVoidMethod(peer, id);
    const bool ok = !Threw(env);
    // Deleted by hand because a native thread that stays attached does not return to Java, where
    // local references would be released for it.
    env->DeleteLocalRef(peer);
    return ok;
}

// On failure result keeps the caller's value, which is how callers supply their defaults.
bool CSeamlessManager::CallInt(Method method, int& result) {
    JNIEnv* env = GetEnv();
    jmethodID id = nullptr;
    jobject peer = m_peer.Acquire(env, static_cast<unsigned>(method), &id);
    if (!peer) return false;
    const jint value = env->CallIntMethod(peer, id);
    // What a JNI call returns after a throw is meaningless, so value is used only once this check
    // has passed.
    const bool ok = !Threw(env);
    env->DeleteLocalRef(peer);
    if (ok) result = value;
    return ok;
}

unsigned CSeamlessManager::Initialize(unsigned flags) {
    CallVoid(Method::ShowPrintingNotification);
    int option = 0;
    CallInt(Method::GetKeyboardOptionSetting, option);
    return StartFlagsFor(flags, option);
}

// Asks Java for the option first, and for a name only when the option is neither 0 nor 1. A failed
// option or name call means no printer, while a failed exact-match call merely counts as false.
int CSeamlessManager::GetDefaultPrinterInfo(tagRdpDefaultPrinterInfo& info) {
    int option = 0;
    if (!CallInt(Method::GetDefaultPrintOpt, option) || option == 0) return 0;
    if (option == 1) return PrinterInfoFor(option, nullptr, 0, false, info);

    JNIEnv* env = GetEnv();
    jmethodID nameId = nullptr;
    jobject peer = m_peer.Acquire(env, static_cast<unsigned>(Method::GetPrinterName), &nameId);
    if (!peer) return 0;
    jbyteArray array = static_cast<jbyteArray>(env->CallObjectMethod(peer, nameId));
    std::vector<char> name;
    bool haveName = false;
    // Threw comes first so that a pending exception is cleared even when array is null, and before
    // GetArrayLength is called.
    if (!Threw(env) && array) {
        const jsize length = env->GetArrayLength(array);
        name.resize(length > 0 ? static_cast<size_t>(length) : 0);
        if (!name.empty()) env->GetByteArrayRegion(array, 0, length, reinterpret_cast<jbyte*>(name.data()));
        haveName = !Threw(env);
    }
    if (array) env->DeleteLocalRef(array);
    env->DeleteLocalRef(peer);
    if (!haveName) return 0;

    bool exact = false;
    jmethodID exactId = nullptr;
    if (jobject again = m_peer.Acquire(env, static_cast<unsigned>(Method::GetPrnNameExactMatch), &exactId)) {
        const jboolean value = env->CallBooleanMethod(again, exactId);
        exact = !Threw(env) && value;
        env->DeleteLocalRef(again);
    }
    return PrinterInfoFor(option, name.data(), name.size(), exact, info);
}

// The three values are fetched independently, so a failed call leaves that one field as the caller
// set it and the others are still updated.
void CSeamlessManager::GetPrimaryMonitorInfo(CPrimaryMonitor& monitor) {
    int value = 0;
    if (CallInt(Method::GetPrimaryMonitorWidth, value)) monitor.width = value;
    if (CallInt(Method::GetPrimaryMonitorHeight, value)) monitor.height = value;
    if (CallInt(Method::GetPrimaryMonitorDPI, value)) monitor.dpi = value;
}

void CSeamlessManager::ShowKeyboardForField(int x, int y, unsigned width, unsigned height, unsigned type) {
    JNIEnv* env = GetEnv();
    jmethodID id = nullptr;
    jobject peer = m_peer.Acquire(env, static_cast<unsigned>(Method::ShowKeyboardForField), &id);
    if (!peer) return;
    env->CallVoidMethod(peer, id, static_cast<jint>(x), static_cast<jint>(y), static_cast<jint>(width),
                        static_cast<jint>(height), static_cast<jint>(type));
    Threw(env);
    env->DeleteLocalRef(peer);
}

void CSeamlessManager::HideKeyboard() { CallVoid(Method::HideKeyboard); }
void CSeamlessManager::ShowAppList() { CallVoid(Method::ShowAppList); }
void CSeamlessManager::OnRemoteAppStarted() { CallVoid(Method::OnRemoteAppStarted); }

int CSeamlessManager::StartUrl(const RdpString& url, unsigned char) {
    JNIEnv* env = GetEnv();
    jmethodID id = nullptr;
    jobject peer = m_peer.Acquire(env, static_cast<unsigned>(Method::StartUrl), &id);
    if (!peer) return 0;
    // units points to text obtained from this copy, so the copy has to live until
    // SetByteArrayRegion has read it.
    RdpString copy(url);
    const unsigned char* units = copy.ToUnicode();
    const jsize length = static_cast<jsize>(copy.UnicodeByteLength());  // with the 2-byte terminator
    jboolean opened = JNI_FALSE;
    jbyteArray array = env->NewByteArray(length);
    if (array) {
        env->SetByteArrayRegion(array, 0, length, reinterpret_cast<const jbyte*>(units));
        opened = env->CallBooleanMethod(peer, id, array);
        // A throw counts as not opened, whatever value the call returned.
        if (Threw(env)) opened = JNI_FALSE;
        env->DeleteLocalRef(array);
    } else {
        // NewByteArray returns null with an OutOfMemoryError pending, which has to be cleared
        // before control goes back to the engine.
        Threw(env);
    }
    env->DeleteLocalRef(peer);
    return opened ? 1 : 0;
}

// From here on nothing reaches Java. Calls with a result report zero or null, and output
// parameters are left as the caller passed them.
unsigned CSeamlessManager::GetMonitorCount() {
    LogCall("GetMonitorCount");
    return 0;
}

int CSeamlessManager::GetTaskbarInfo(CRdpRect&, SwTaskbarPosition&) {
    LogCall("GetTaskbarInfo");
    return 0;
}

// Gives out no handle; the tray calls below ignore the pointer they receive, so null is acceptable
// to them.
void* CSeamlessManager::CreateTrayItem(unsigned, unsigned) {
    LogCall("CreateTrayItem");
    return nullptr;
}

void CSeamlessManager::GetWorkArea(CRdpRect&) { LogCall("GetWorkArea"); }
void CSeamlessManager::GetMultiMonitorInfo(CRdpRect*, CRdpRect*, unsigned) { LogCall("GetMultiMonitorInfo"); }
void CSeamlessManager::GetSystemSettings(SwSystemSettings&) { LogCall("GetSystemSettings"); }
void CSeamlessManager::CreateSwWindow(void*, unsigned, unsigned, SwWindowState::xcode_enum) {
    LogCall("CreateSwWindow");
}
void CSeamlessManager::SetSwWindowClass(void*, unsigned, RdpReader*) { LogCall("SetSwWindowClass"); }
void CSeamlessManager::SetSwWindowTitle(void*, unsigned, RdpReader*) { LogCall("SetSwWindowTitle"); }
void CSeamlessManager::SetSmallIcon(void*, unsigned, RdpReader*) { LogCall("SetSmallIcon"); }
void CSeamlessManager::SetLargeIcon(void*, unsigned, RdpReader*) { LogCall("SetLargeIcon"); }
void CSeamlessManager::SetSwWindowProps(void*, const CSwWindowProps&, SwPropsCmd::xcode_enum) {
    LogCall("SetSwWindowProps");
}
void CSeamlessManager::DestroySwWindow(void*) { LogCall("DestroySwWindow"); }
void CSeamlessManager::ShowSwWindow(void*) { LogCall("ShowSwWindow"); }
void CSeamlessManager::SetTrayItemIcon(void*, unsigned, RdpReader*) { LogCall("SetTrayItemIcon"); }
void CSeamlessManager::SetTrayItemTipText(void*, unsigned, RdpReader*) { LogCall("SetTrayItemTipText"); }
void CSeamlessManager::SetTrayItemBallonText(void*, unsigned, RdpReader*) { LogCall("SetTrayItemBallonText"); }
void CSeamlessManager::SetTrayItemBallonTitle(void*, unsigned, RdpReader*) { LogCall("SetTrayItemBallonTitle"); }
void CSeamlessManager::SetTrayItemTimeout(void*, unsigned) { LogCall("SetTrayItemTimeout"); }
void CSeamlessManager::SetTrayItemInfoFlags(void*, unsigned) { LogCall("SetTrayItemInfoFlags"); }
void CSeamlessManager::FocusTrayItem(void*) { LogCall("FocusTrayItem"); }
void CSeamlessManager::DestroyTrayItem(void*) { LogCall("DestroyTrayItem"); }
void CSeamlessManager::SendMinimizeWindow(unsigned) { LogCall("SendMinimizeWindow"); }
void CSeamlessManager::SendMaximizeWindow(unsigned) { LogCall("SendMaximizeWindow"); }
void CSeamlessManager::SendRestoreWindow(unsigned) { LogCall("SendRestoreWindow"); }
void CSeamlessManager::SendActivateWindow(unsigned) { LogCall("SendActivateWindow"); }
void CSeamlessManager::SendMoveResizeWindow(unsigned, int, int, unsigned, unsigned) { LogCall("SendMoveResizeWindow"); }
void CSeamlessManager::SendCloseWindow(unsigned) { LogCall("SendCloseWindow"); }

}  // namespace RDP
