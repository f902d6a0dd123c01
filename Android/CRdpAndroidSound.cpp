/*
 * Moves PCM blocks from the player to Java through a byte array and tracks them until they are
 * confirmed. For a block, GetPCMDataBuffer locks an array and PlayPCMSound queues a copy of the
 * sample, unlocks the array and passes it to Java. SendPlayedConfirmation later takes copies off
 * the front of the queue, and closing the stream takes what is left. The virtual Java methods do
 * the JNI work, so the queue logic above them needs no Java environment.
 */
#include "Android/CRdpAndroidSound.h"

#include "Android/JNIHelpers.h"

namespace RDP {

namespace {
// Each value is an index into kMethods, so both lists must keep the same order.
enum : unsigned { kPlaySample, kCreatePCMStream, kDestroyPCMStream, kOnHandshakeFailed, kSetVolume, kUpdatePeriod };
constexpr JavaMethodSpec kMethods[6] = {
    {"PlaySample", "([BII)V"},
    {"createPCMStream", "(II)Z"},
    {"destroyPCMStream", "()V"},
    {"onHandshakeFailed", "()V"},
    {"setVolume", "(I)V"},
    {"updateNotificationPeriod", "(I)V"},
};
}  // namespace

CRdpAndroidSound::CRdpAndroidSound() : m_peer(kMethods, sizeof kMethods / sizeof kMethods[0]) {}

CRdpAndroidSound::~CRdpAndroidSound() {
    std::lock_guard<std::mutex> hold(m_queueMutex);
    for (const Queued& queued : m_queue) delete queued.sample;
    m_queue.clear();
}

bool CRdpAndroidSound::SetInstance(jobject sound) {
    CleanUp();
    const bool set = m_peer.Set(GetEnv(), sound);
    m_deny = false;
    return set;
}

// The flag goes up first so that a confirmation pass during the shutdown only deletes its samples.
// Deactivate comes before ReleaseResources because a stream can be closed in Java only while the
// peer is still set.
void CRdpAndroidSound::CleanUp() {
    m_cleaningUp = true;
    Deactivate();
    ReleaseResources();
    m_cleaningUp = false;
    m_deny = false;
}

void CRdpAndroidSound::ReleaseResources() {
    JavaReleaseSharedArray();
    // With the size back at zero, the next CreatePCMBuffers makes a new array even for the same
    // size as before.
    m_sharedSize = 0;
    m_peer.Clear(GetEnv());
    std::lock_guard<std::mutex> hold(m_queueMutex);
    for (const Queued& queued : m_queue) delete queued.sample;
    m_queue.clear();
}

int CRdpAndroidSound::DenyFormatsList() {
    m_deny = true;
    return 1;
}

// One failed send stops the sending, but the loop runs on because every sample still has to be
// deleted.
void CRdpAndroidSound::ConfirmAndDelete(const std::vector<RdpSoundSample*>& samples) {
    bool sending = !m_cleaningUp;
    for (RdpSoundSample* sample : samples) {
        if (sending && !ISound::SendPlayedConfirmation(sample)) sending = false;
        delete sample;
    }
}

int CRdpAndroidSound::SendPlayedConfirmation() {
    // Held until the samples are sent: otherwise two threads could each take a block and send the
    // later one first.
    std::lock_guard<std::mutex> order(m_confirmMutex);
    std::vector<RdpSoundSample*> due;
    {
        std::lock_guard<std::mutex> hold(m_queueMutex);
        if (m_queue.empty()) return 0;
        // The front entry is never silent, since PlayPCMSound queues a silent one only behind
        // another. With played A, silent B and C, then played D in the queue, one call takes A, B
        // and C and leaves D.
        do {
            due.push_back(m_queue.front().sample);
            m_queue.pop_front();
        } while (!m_queue.empty() && m_queue.front().silent);
    }
    ConfirmAndDelete(due);
    return 1;
}

void CRdpAndroidSound::SendAllPendingPlayedConfirmations() {
    std::lock_guard<std::mutex> order(m_confirmMutex);
    std::vector<RdpSoundSample*> pending;
    {
        std::lock_guard<std::mutex> hold(m_queueMutex);
        for (const Queued& queued : m_queue) pending.push_back(queued.sample);
        m_queue.clear();
    }
    ConfirmAndDelete(pending);
}

size_t CRdpAndroidSound::queuedSamples() {
    std::lock_guard<std::mutex> hold(m_queueMutex);
    return m_queue.size();
}

int CRdpAndroidSound::VolumeLevel(unsigned volume) {
    if (volume == 0) return 0;
    // 0x80000000 gives 50. The largest volume, 4294967295, rounds to 2^32 as a float and so gives
    // exactly 100; volumes below about 1 percent give 0.
    const float level = static_cast<float>(volume) * (1.0f / 4294967296.0f) * 100.0f;
    return static_cast<int>(level);
}

void CRdpAndroidSound::SetVolume(unsigned volume) { JavaSetVolume(VolumeLevel(volume)); }

int CRdpAndroidSound::CreatePCMStream(const RDPHelpers::PlainSoundPlayerConfig& config) {
    if (m_deny) return 0;
    return JavaCreatePCMStream(static_cast<int>(config.sampleRate), static_cast<int>(config.channels)) ? 1 : 0;
}

void CRdpAndroidSound::DestroyPCMStream() {
    if (JavaIsSet()) JavaDestroyPCMStream();
    // Blocks still queued are confirmed here rather than left waiting for a report from a closed
    // stream.
    SendAllPendingPlayedConfirmations();
}

void CRdpAndroidSound::CreatePCMBuffers(unsigned bufferSize, int) {
    if (bufferSize == m_sharedSize) return;
    JavaUpdateNotificationPeriod(static_cast<int>(bufferSize));
    // A failure stores 0, so blocks use private arrays and the next call tries again.
    m_sharedSize = JavaNewSharedArray(bufferSize) ? bufferSize : 0;
}

void CRdpAndroidSound::GetPCMDataBuffer(RDPHelpers::PlainSoundPlayerBuffer& buffer) {
    // A handle that stays null tells PlayPCMSound that the shared array was used; JavaLockBuffer
    // sets it only for a private one.
    buffer.handle = nullptr;
    JavaLockBuffer(buffer, m_sharedSize != 0 && m_sharedSize == buffer.size);
}

int CRdpAndroidSound::PlayPCMSound(RdpSoundSample& sample, RDPHelpers::PlainSoundPlayerBuffer& buffer) {
    const bool shared = buffer.handle == nullptr;
    sample.InitStartProcessingTime();
    RdpSoundSample* copy = sample.CopyWithoutAudioData();
    if (!buffer.data || buffer.size == 0) {
        // Nothing for Java to play, and so nothing Java would report played: confirmed here, in turn.
        if (!copy) return 1;
        // An empty queue does not mean that everything was sent: another thread may have taken a
        // block and still be sending it. This lock waits for that send, so the silent block cannot
        // overtake it.
        std::lock_guard<std::mutex> order(m_confirmMutex);
        {
            std::lock_guard<std::mutex> hold(m_queueMutex);
            if (!m_queue.empty()) {
                m_queue.push_back({copy, true});
                return 1;
            }
        }
        ConfirmAndDelete({copy});
        return 1;
    }
    if (copy) {
        // Queued before Java gets the block, because Java may report it played before
        // JavaPlayBuffer returns.
        std::lock_guard<std::mutex> hold(m_queueMutex);
        m_queue.push_back({copy, false});
    }
    JavaPlayBuffer(buffer, shared);
    return 1;
}

void CRdpAndroidSound::OnSoundFormatExchangeFailed() {
    if (!m_deny) JavaOnHandshakeFailed();
}

// ---- the Java side over JNI ----

bool CRdpAndroidSound::JavaIsSet() { return m_peer.IsSet(); }

bool CRdpAndroidSound::JavaCreatePCMStream(int rate, int channels) {
    JNIEnv* env = GetEnv();
    jmethodID id = nullptr;
    jobject peer = m_peer.Acquire(env, kCreatePCMStream, &id);
    if (!peer) return false;
    const jboolean opened = env->CallBooleanMethod(peer, id, rate, channels);
    const bool threw = env->ExceptionCheck();
    if (threw) env->ExceptionClear();
    // Local references are otherwise freed only when a native method returns to Java, so on a
    // long-running native loop they would pile up.
    env->DeleteLocalRef(peer);
    return !threw && opened;
}

namespace {
// A null argument selects the call for a Java method without parameters.
void CallVoid(CJavaPeer& peerHolder, unsigned method, const jint* argument) {
    JNIEnv* env = GetEnv();
    jmethodID id = nullptr;
    jobject peer = peerHolder.Acquire(env, method, &id);
    if (!peer) return;
    if (argument) {
        env->CallVoidMethod(peer, id, *argument);
    } else {
        env->CallVoidMethod(peer, id);
    }
    if (env->ExceptionCheck()) env->ExceptionClear();
    env->DeleteLocalRef(peer);
}
}  // namespace

void CRdpAndroidSound::JavaDestroyPCMStream() { CallVoid(m_peer, kDestroyPCMStream, nullptr); }

void CRdpAndroidSound::JavaSetVolume(int level) {
    const jint value = level;
    CallVoid(m_peer, kSetVolume, &value);
}

void CRdpAndroidSound::JavaOnHandshakeFailed() { CallVoid(m_peer, kOnHandshakeFailed, nullptr); }

void CRdpAndroidSound::JavaUpdateNotificationPeriod(int size) {
    const jint value = size;
    CallVoid(m_peer, kUpdatePeriod, &value);
}

bool CRdpAndroidSound::JavaNewSharedArray(unsigned size) {
    // The old array goes first, so a failure below leaves none rather than one of the wrong size.
    JavaReleaseSharedArray();
    JNIEnv* env = GetEnv();
    if (!env || size == 0) return false;
    jbyteArray local = env->NewByteArray(static_cast<jsize>(size));
    if (!local) {
        if (env->ExceptionCheck()) env->ExceptionClear();
        return false;
    }
    m_sharedArray = static_cast<jbyteArray>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    return m_sharedArray != nullptr;
}

void CRdpAndroidSound::JavaReleaseSharedArray() {
    if (!m_sharedArray) return;
    if (JNIEnv* env = GetEnv()) env->DeleteGlobalRef(m_sharedArray);
    m_sharedArray = nullptr;
}

void CRdpAndroidSound::JavaLockBuffer(RDPHelpers::PlainSoundPlayerBuffer& buffer, bool shared) {
    JNIEnv* env = GetEnv();
    if (!env) return;
    jbyteArray array = shared ? m_sharedArray : nullptr;
    if (!array) {
        jbyteArray local = env->NewByteArray(static_cast<jsize>(buffer.size));
        if (!local) {
            if (env->ExceptionCheck()) env->ExceptionClear();
            return;
        }
        array = static_cast<jbyteArray>(env->NewGlobalRef(local));
        env->DeleteLocalRef(local);
        if (!array) return;
        buffer.handle = array;
    }
    // Held critically until JavaPlayBuffer: the decoder writes in between and calls no JNI.
    buffer.data = static_cast<unsigned char*>(env->GetPrimitiveArrayCritical(array, nullptr));
    // Only a private array is dropped on failure; the shared one stays for later blocks.
    if (!buffer.data && buffer.handle) {
        env->DeleteGlobalRef(array);
        buffer.handle = nullptr;
    }
}

void CRdpAndroidSound::JavaPlayBuffer(RDPHelpers::PlainSoundPlayerBuffer& buffer, bool shared) {
    JNIEnv* env = GetEnv();
    if (!env) return;
    jbyteArray array = shared ? m_sharedArray : static_cast<jbyteArray>(buffer.handle);
    // Mode 0 copies the bytes back if the VM lent a copy, and ends the critical section, inside
    // which the Java call below is not allowed.
    if (array && buffer.data) env->ReleasePrimitiveArrayCritical(array, buffer.data, 0);
    buffer.data = nullptr;
    jmethodID id = nullptr;
    jobject peer = m_peer.Acquire(env, kPlaySample, &id);
    if (peer) {
        // A later block may overwrite the shared array, so its bytes are certain to be this
        // block's only until PlaySample returns.
        env->CallVoidMethod(peer, id, array, 0, static_cast<jint>(array ? buffer.size : 0));
        if (env->ExceptionCheck()) env->ExceptionClear();
        env->DeleteLocalRef(peer);
    }
    if (!shared && buffer.handle) {
        env->DeleteGlobalRef(static_cast<jbyteArray>(buffer.handle));
        buffer.handle = nullptr;
    }
}

}  // namespace RDP
