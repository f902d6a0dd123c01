// Sound channel messages into the channel and the plain player, which negotiates whatever formats
// are offered and decodes every wave into a buffer of its own. The input is a sequence of records
// {length (2 bytes LE), that many bytes}, each one whole message.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "RDPHelpers/Sound/CPlainSoundPlayerBase.h"
#include "Session/CRdpConnecter.h"
#include "VChannel/Sound/CSoundVChannel.h"

namespace {

class MemoryPlayer : public RDPHelpers::CPlainSoundPlayerBase {
public:
    void StopPlay() override {}
    void SetVolume(unsigned) override {}
    int CreatePCMStream(const RDPHelpers::PlainSoundPlayerConfig&) override { return 1; }
    void DestroyPCMStream() override {}
    void CreatePCMBuffers(unsigned size, int) override { m_pcm.assign(size, 0); }
    void GetPCMDataBuffer(RDPHelpers::PlainSoundPlayerBuffer& buffer) override {
        if (m_pcm.size() < buffer.size) return;
        buffer.data = m_pcm.data();
    }
    int PlayPCMSound(RDP::RdpSoundSample& sample, RDPHelpers::PlainSoundPlayerBuffer& buffer) override {
        volatile uint8_t sink = 0;
        for (unsigned i = 0; i < buffer.size; ++i) sink ^= buffer.data[i];
        (void)sink;
        SendPlayedConfirmation(&sample);
        return 1;
    }

private:
    std::vector<unsigned char> m_pcm;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RDP::CRdpConnecter connecter;
    MemoryPlayer player;  // outlives the channel, which clears its pointer to it
    RDP::VChannel::CSoundVChannel channel(&connecter);
    channel.setPlatformManager(&player);
    size_t at = 0;
    while (at + 2 <= size) {
        const size_t length = data[at] | data[at + 1] << 8;
        at += 2;
        const size_t n = length < size - at ? length : size - at;
        std::vector<uint8_t> message(data + at, data + at + n);
        at += n;
        RdpBuffer cursor(message.data(), message.size());
        channel.OnData(&cursor, static_cast<unsigned>(message.size()));
    }
    player.Deactivate();
    return 0;
}
