#pragma once
// CDriverSoundSink: the host driver's sound output. The player base negotiates and decodes; this
// sink writes the PCM it would play to a WAV file (one file per stream: the path, then path.2,
// path.3... after a renegotiation with another configuration) and confirms every block at once.
//
// Threads: the player's operations on "rdpsnd_loop"; Finish and the getters on the driver's thread
// once the connection has ended.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "RDPHelpers/Sound/CPlainSoundPlayerBase.h"

namespace QelTools {

class CDriverSoundSink : public RDPHelpers::CPlainSoundPlayerBase {
public:
    explicit CDriverSoundSink(std::string wavPath) : m_path(std::move(wavPath)) {}
    ~CDriverSoundSink() override;

    int GetSupportedFormats(unsigned char serverVersion, unsigned count, RDP::RdpSoundFormatsList& list) override;
    void StopPlay() override {}
    void SetVolume(unsigned) override {}
    int CreatePCMStream(const RDPHelpers::PlainSoundPlayerConfig& config) override;
    void DestroyPCMStream() override;
    void CreatePCMBuffers(unsigned bufferSize, int) override { m_buffer.assign(bufferSize, 0); }
    void GetPCMDataBuffer(RDPHelpers::PlainSoundPlayerBuffer& buffer) override;
    int PlayPCMSound(RDP::RdpSoundSample& sample, RDPHelpers::PlainSoundPlayerBuffer& buffer) override;

    // Closes the stream (and its file).
    void Finish() { Deactivate(); }

    unsigned formatsOffered() const { return m_offered; }
    unsigned formatsAccepted() const { return m_accepted; }
    unsigned waves() const { return m_waves; }
    unsigned confirmed() const { return m_confirmed; }
    unsigned streamRate() const { return m_rate; }
    unsigned streamChannels() const { return m_channels; }

private:
    std::string m_path;
    unsigned m_streams = 0;
    FILE* m_file = nullptr;
    uint32_t m_dataBytes = 0;
    std::vector<unsigned char> m_buffer;
    std::atomic<unsigned> m_offered{0}, m_accepted{0}, m_waves{0}, m_confirmed{0}, m_rate{0}, m_channels{0};
};

}  // namespace QelTools
