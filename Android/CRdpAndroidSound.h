#pragma once
// CRdpAndroidSound: the Android sound output. The player base negotiates and decodes; this class
// opens and closes the Java PCM stream, lends the decoder a Java byte array, hands each filled
// array to Java, and queues a copy of every sample handed over so that each is confirmed to the
// server when Java reports it played. A block with nothing to play (empty, or dropped by the player)
// never reaches Java: it is confirmed as soon as every block before it is.
//
// Threads: the player's operations (and their Java calls) on "rdpsnd_loop"; SendPlayedConfirmation
// on the Java thread of the native; SetInstance and CleanUp on the thread of setSound or cleanUp.
// The queue is guarded by m_queueMutex; confirmations are taken and sent under m_confirmMutex, so
// they leave in queue order whichever thread sends them; the flags are atomics.
#include <jni.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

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
    // Java played its oldest block: confirms it, and the blocks with nothing to play queued right
    // behind it; 0 when none is queued.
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
    struct Queued {
        RdpSoundSample* sample;  // owned
        bool silent;             // never handed to Java: confirmed with the block before it
    };
    // Confirms the samples in order (the rest only deleted after a failed send, or while cleaning up)
    // and deletes them; the caller holds m_confirmMutex.
    void ConfirmAndDelete(const std::vector<RdpSoundSample*>& samples);

    std::mutex m_confirmMutex;  // taken before m_queueMutex
    std::mutex m_queueMutex;
    std::deque<Queued> m_queue;  // guarded by m_queueMutex
    std::atomic<bool> m_deny{false};
    std::atomic<bool> m_cleaningUp{false};
    CJavaPeer m_peer;
    unsigned m_sharedSize = 0;         // rdpsnd_loop (and CleanUp once the loop has ended)
    jbyteArray m_sharedArray = nullptr;  // global reference
};

}  // namespace RDP

extern RDP::CRdpAndroidSound g_sound;
