#pragma once
// CPlainSoundPlayerBase: ISound for any platform that plays one stream of 16-bit PCM. Picks the
// server formats it can turn into that stream (PCM and A-law at whole-multiple rates), keeps one
// decoder per accepted format in server order, opens the platform's stream and decodes each sample
// into a buffer the platform lends. The subclass supplies the stream, the buffers and the output.
//
// Threads: everything on "rdpsnd_loop", except Deactivate (the platform's clean-up thread, once
// the channel's loop has ended).
#include <cstdint>
#include <vector>

#include "RDPHelpers/Sound/sndconv.h"
#include "VChannel/Sound/ISound.h"

namespace RDPHelpers {

struct PlainSoundPlayerConfig {
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    uint32_t quality = 0;
    bool operator==(const PlainSoundPlayerConfig& o) const {
        return sampleRate == o.sampleRate && channels == o.channels && quality == o.quality;
    }
    bool operator!=(const PlainSoundPlayerConfig& o) const { return !(*this == o); }
};

struct PlainSoundPlayerCodec {
    void* decoder = nullptr;  // a sndconv_decoder, or the subclass's own codec when custom
    unsigned char custom = 0;
};

struct PlainSoundPlayerBuffer {
    uint32_t size = 0;
    unsigned char* data = nullptr;  // null: the platform had no buffer; nothing is written
    void* handle = nullptr;
};

class CPlainSoundPlayerBase : public RDP::ISound {
public:
    static const uint32_t kHighQuality = 2;
    // A block decodes to at most this many seconds of the stream, its rate counted at most at
    // kMaxBlockRate (768,000 bytes of stereo): a longer one is dropped before the platform is asked for
    // a buffer, and still handed on, empty, to be confirmed. A server's block size never sizes a buffer.
    static const uint32_t kMaxBlockSeconds = 4;
    static const uint32_t kMaxBlockRate = 48000;

    CPlainSoundPlayerBase();
    ~CPlainSoundPlayerBase() override;

    void OnChannelStateReset() override;
    void SetBlockNo(unsigned char) override {}
    int GetSupportedFormats(unsigned char serverVersion, unsigned count, RDP::RdpSoundFormatsList& list) override;
    // A zero-size block, one above the cap, or one the platform had no buffer for still goes to
    // PlayPCMSound with an empty buffer, so it is confirmed like any other.
    int PlaySample(RDP::RdpSoundSample* sample) override;
    int SendDatagram(const RdpReader*, unsigned) override { return 0; }

    virtual int CreatePCMStream(const PlainSoundPlayerConfig& config) = 0;
    virtual void DestroyPCMStream() = 0;
    virtual void CreatePCMBuffers(unsigned bufferSize, int bufferCount) = 0;
    virtual void GetPCMDataBuffer(PlainSoundPlayerBuffer& buffer) = 0;
    virtual int PlayPCMSound(RDP::RdpSoundSample& sample, PlainSoundPlayerBuffer& buffer) = 0;
    virtual int GenerateSoundCodec(const RDP::RdpSoundFormats& format, PlainSoundPlayerCodec& codec,
                                   const PlainSoundPlayerConfig& target);
    virtual void FreeCustomCodec(void*) {}
    virtual int PlayCustomSound(RDP::RdpSoundSample&, void*) { return 0; }
    virtual void OnSoundFormatExchangeFailed() {}

    int CreateTargetCodec(const PlainSoundPlayerConfig& config);
    void ResetSupportedFormats();
    void Deactivate();

    const PlainSoundPlayerConfig& getCurrentConfig() const { return m_current; }
    bool isStreamOpen() const { return (m_state & kStreamOpen) != 0; }
    size_t getCodecCount() const { return m_codecs.size(); }
    void setPreferences(uint32_t rate, uint32_t channels, uint32_t quality) {
        m_preferredRate = rate;
        m_preferredChannels = channels;
        m_quality = quality;
    }

private:
    static const uint32_t kStreamOpen = 1;
    int Fail();
    // Frees one codec that GenerateSoundCodec made.
    void ReleaseCodec(PlainSoundPlayerCodec& codec);

    uint32_t m_decodedSize = 0;
    uint32_t m_state = 0;
    uint32_t m_preferredRate = 0;
    uint32_t m_preferredChannels = 0;
    uint32_t m_quality = 0;
    PlainSoundPlayerConfig m_current;
    sndconv_codec* m_target = nullptr;
    std::vector<PlainSoundPlayerCodec> m_codecs;
};

}  // namespace RDPHelpers
