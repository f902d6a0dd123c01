#pragma once
// A sound player that plays into memory, for the fuzz targets and the CPU sweep: it takes every
// stream the plain player's base negotiates, hands out one PCM buffer, reads each block it is given
// (as a device would) and confirms it at once.
#include <cstdint>
#include <cstring>
#include <vector>

#include "RDPHelpers/Sound/CPlainSoundPlayerBase.h"

namespace qeltest {

class MemorySoundPlayer : public RDPHelpers::CPlainSoundPlayerBase {
public:
    void StopPlay() override {}
    void SetVolume(unsigned) override {}
    int CreatePCMStream(const RDPHelpers::PlainSoundPlayerConfig&) override { return 1; }
    void DestroyPCMStream() override {}
    void CreatePCMBuffers(unsigned size, int) override { m_pcm.assign(size, 0); }
    void GetPCMDataBuffer(RDPHelpers::PlainSoundPlayerBuffer& buffer) override {
        if (m_pcm.size() >= buffer.size) buffer.data = m_pcm.data();
    }
    int PlayPCMSound(RDP::RdpSoundSample& sample, RDPHelpers::PlainSoundPlayerBuffer& buffer) override {
        uint32_t sum = 0;
        unsigned i = 0;
        for (uint32_t word; i + 4 <= buffer.size; i += 4) {
            std::memcpy(&word, buffer.data + i, 4);
            sum ^= word;
        }
        for (; i < buffer.size; ++i) sum ^= buffer.data[i];
        checksum ^= sum;
        played += buffer.size;
        SendPlayedConfirmation(&sample);
        return 1;
    }

    uint64_t played = 0;  // bytes of PCM
    uint32_t checksum = 0;

private:
    std::vector<unsigned char> m_pcm;
};

}  // namespace qeltest
