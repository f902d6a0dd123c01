/*
 * Carries clipboard text between the RDP clipboard channel and a Java object. From the server,
 * OnFormatList picks a text format, tells Java, then asks the server for it; OnSelection hands the
 * received bytes over as a Java byte array. Towards the server, OnClientData builds and sends the
 * format list, and GetClientSelection asks Java for one of the formats in it. Calls into Java go
 * through m_peer, and an exception thrown there is cleared here rather than left pending for the
 * caller.
 */
#include "Android/CRdpClipboard.h"

#include "Android/JNIHelpers.h"
#include "PAL/RdpTrace.h"

namespace RDP {

namespace {
// These values index kMethods, so both must keep the same order.
enum : unsigned { kSetDataType, kSetData, kOnHandShake, kCopyData };
constexpr JavaMethodSpec kMethods[4] = {
    {"setDataType", "(I)V"},
    {"setData", "([B)V"},
    {"onHandShake", "()V"},
    {"copyData", "(I)V"},
};
}  // namespace

CRdpClipboard::CRdpClipboard() : m_peer(kMethods, sizeof kMethods / sizeof kMethods[0]) {}

CRdpClipboard::~CRdpClipboard() = default;

bool CRdpClipboard::SetInstance(jobject clipboard) { return m_peer.Set(GetEnv(), clipboard); }

void CRdpClipboard::CleanUp() { m_peer.Clear(GetEnv()); }

int CRdpClipboard::OnClientData() {
    // Four entries of 4 + 32 bytes fill the 144 exactly; a fifth format needs a larger
    // kClientListSize.
    unsigned char bytes[kClientListSize] = {};
    const unsigned formats[4] = {CF_UNICODETEXT, CF_LOCALE, CF_TEXT, CF_OEMTEXT};
    RdpBuffer out(bytes, sizeof bytes);
    for (unsigned id : formats) {
        out.out_uint32_le(id);  // formatId
        out.out_fill(0, 32);    // no name
    }
    const RdpBuffer list(bytes, sizeof bytes);
    // Held through the send as well, so OnInitiallFormats on the other thread cannot send a list
    // that is being replaced.
    std::lock_guard<std::mutex> hold(m_listMutex);
    if (!m_clientList.setNew(&list, kClientListSize)) return 0;
    return SendFormatList(m_clientList);
}

int CRdpClipboard::OnMonitorReady() {
    SetClientCapabilities(0);  // short format names, no file streams
    JavaOnHandShake();
    return 1;
}

int CRdpClipboard::OnInitiallFormats() {
    // Empty before the first OnClientData; the last list built afterwards, on every connection.
    std::lock_guard<std::mutex> hold(m_listMutex);
    SendFormatList(m_clientList);
    return 1;
}

int CRdpClipboard::OnFormatList(CClipboardFormats& serverList) {
    unsigned chosen = 0;
    serverList.IteratorBegin();
    // Id 0 ends the walk. Unicode wins wherever it stands: 1, 13 gives 13; 7, 1 gives 1; 7, 16
    // gives 0, and then nothing is requested.
    while (uint32_t id = serverList.IteratorNext()) {
        if (id == CF_UNICODETEXT) {
            chosen = CF_UNICODETEXT;
            break;
        }
        if (id == CF_TEXT) chosen = CF_TEXT;
    }
    JavaSetDataType(static_cast<int>(chosen));
    if (!chosen) return 1;
    // The interface's sender: this class silences its own slot.
    return IClipboard::GetServerSelection(chosen);
}

int CRdpClipboard::GetClientSelection(unsigned formatId) {
    // Java makes only the formats announced; any other the server names is refused, never handed to
    // it. Refused, as when Java did not take the call: the channel answers the server with a failure.
    if (formatId != CF_UNICODETEXT && formatId != CF_LOCALE && formatId != CF_TEXT && formatId != CF_OEMTEXT) {
        RdpTrace::print(1, "cliprdr: the server asked for format %u, never announced; refused\n", formatId);
        return 0;
    }
    return JavaCopyData(static_cast<int>(formatId)) ? 1 : 0;
}

int CRdpClipboard::OnSelection(const RdpReader* data, unsigned length) {
    // A null reader, or one holding fewer than length bytes, is refused before Java is called.
    if (!data || !data->has(length)) return 0;
    JavaSetData(data->p, length);
    return 1;
}

bool CRdpClipboard::CallVoid(unsigned method, jint argument, bool withArgument) {
    JNIEnv* env = GetEnv();
    jmethodID id = nullptr;
    jobject peer = m_peer.Acquire(env, method, &id);
    if (!peer) return false;
    if (withArgument) {
        env->CallVoidMethod(peer, id, argument);
    } else {
        env->CallVoidMethod(peer, id);
    }
    // Cleared before returning, since most JNI calls are not allowed while an exception is
    // pending.
    const bool thrown = env->ExceptionCheck();
    if (thrown) env->ExceptionClear();
    env->DeleteLocalRef(peer);
    return !thrown;
}

void CRdpClipboard::JavaSetDataType(int formatId) { CallVoid(kSetDataType, formatId, true); }

void CRdpClipboard::JavaOnHandShake() { CallVoid(kOnHandShake, 0, false); }

bool CRdpClipboard::JavaCopyData(int formatId) { return CallVoid(kCopyData, formatId, true); }

void CRdpClipboard::JavaSetData(const unsigned char* data, unsigned length) {
    JNIEnv* env = GetEnv();
    jmethodID id = nullptr;
    jobject peer = m_peer.Acquire(env, kSetData, &id);
    if (!peer) return;
    jbyteArray array = env->NewByteArray(static_cast<jsize>(length));
    if (array) {
        env->SetByteArrayRegion(array, 0, static_cast<jsize>(length), reinterpret_cast<const jbyte*>(data));
        env->CallVoidMethod(peer, id, array);
        env->DeleteLocalRef(array);
    }
    // Also covers a failed NewByteArray, which returns null with an OutOfMemoryError pending.
    if (env->ExceptionCheck()) env->ExceptionClear();
    env->DeleteLocalRef(peer);
}

}  // namespace RDP
