#pragma once
// CRdpAndroidSound: the Android sound output. The player base negotiates and decodes; this class
// opens and closes the Java PCM stream, lends the decoder a Java byte array, hands each filled
// array to Java, and queues a copy of every sample handed over so that each is confirmed to the
// server when Java reports it played.
//
// Threads: the player's operations (and their Java calls) on "rdpsnd_loop"; SendPlayedConfirmation
// on the Java thread of the native; SetInstance and CleanUp on the thread of setSound or cleanUp.
// The queue is guarded by m_queueMutex; the flags are atomics.
#include <jni.h>

#include <atomic>
#include <deque>
#include <mutex>

#include "Android/CJavaPeer.h"
#include "RDPHelpers/Sound/CPlainSoundPlayerBase.h"

namespace RDP {

class CRdpAndroidSound : public RDPHelpers::CPlainSoundPlayerBase {
public:
    CRdpAndroidSound();
    ~CRdpAndroidSound() override;

    bool SetInstance(jobject sound);
    // Closes the stream without confirming what is queued, then drops the Java objects.
    void CleanUp();
    void ReleaseResources();
    // No sound on the device: no stream is opened and a failed negotiation is not reported.
    int DenyFormatsList();
    using ISound::SendPlayedConfirmation;
    // Confirms the oldest queued sample; 0 when none is queued.
    int SendPlayedConfirmation();
    void SendAllPendingPlayedConfirmations();
    size_t queuedSamples();

    void StopPlay() override {}
    void SetVolume(unsigned volume) override;
    int CreatePCMStream(const RDPHelpers::PlainSoundPlayerConfig& config) override;
    void DestroyPCMStream() override;
    void CreatePCMBuffers(unsigned bufferSize, int bufferCount) override;
    void GetPCMDataBuffer(RDPHelpers::PlainSoundPlayerBuffer& buffer) override;
    int PlayPCMSound(RdpSoundSample& sample, RDPHelpers::PlainSoundPlayerBuffer& buffer) override;
    void OnSoundFormatExchangeFailed() override;

    // 0 for 0; else volume x 2^-32 x 100 in single precision, truncated.
    static int VolumeLevel(unsigned volume);

protected:
    // The Java side; tests stand in for it.
    virtual bool JavaIsSet();
    virtual bool JavaCreatePCMStream(int rate, int channels);
    virtual void JavaDestroyPCMStream();
    virtual void JavaSetVolume(int level);
    virtual void JavaOnHandshakeFailed();
    virtual void JavaUpdateNotificationPeriod(int size);
    // Replaces the shared array by one of size bytes; false (no array) when it cannot be made.
    virtual bool JavaNewSharedArray(unsigned size);
    virtual void JavaReleaseSharedArray();
    // Fills buffer.data (and a private array's handle) for buffer.size bytes; data stays null on failure.
    virtual void JavaLockBuffer(RDPHelpers::PlainSoundPlayerBuffer& buffer, bool shared);
    // Unlocks the bytes, hands them to Java's PlaySample and drops a private array.
    virtual void JavaPlayBuffer(RDPHelpers::PlainSoundPlayerBuffer& buffer, bool shared);

private:
    std::mutex m_queueMutex;
    std::deque<RdpSoundSample*> m_queue;  // guarded by m_queueMutex; owned
    std::atomic<bool> m_deny{false};
    std::atomic<bool> m_cleaningUp{false};
    CJavaPeer m_peer;
    unsigned m_sharedSize = 0;         // rdpsnd_loop (and CleanUp once the loop has ended)
    jbyteArray m_sharedArray = nullptr;  // global reference
};

}  // namespace RDP

extern RDP::CRdpAndroidSound g_sound;
