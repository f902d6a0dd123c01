#include "qelrdp-connect/CDriverSoundSink.h"

#include "common/OutputFile.h"

namespace QelTools {

namespace {

void Le32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void Le16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

// The 44-byte header of a 16-bit PCM WAV file.
void WavHeader(unsigned char* h, uint32_t rate, uint16_t channels, uint32_t dataBytes) {
    std::memcpy(h, "RIFF", 4);
    Le32(h + 4, 36 + dataBytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    Le32(h + 16, 16);
    Le16(h + 20, 1);  // PCM
    Le16(h + 22, channels);
    Le32(h + 24, rate);
    Le32(h + 28, rate * channels * 2);
    Le16(h + 32, static_cast<uint16_t>(channels * 2));
    Le16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    Le32(h + 40, dataBytes);
}

}  // namespace

CDriverSoundSink::~CDriverSoundSink() { Finish(); }

int CDriverSoundSink::GetSupportedFormats(unsigned char serverVersion, unsigned count, RDP::RdpSoundFormatsList& list) {
    m_offered = count;
    const int result = CPlainSoundPlayerBase::GetSupportedFormats(serverVersion, count, list);
    m_accepted = result ? list.getEnabledCount() : 0;
    return result;
}

int CDriverSoundSink::CreatePCMStream(const RDPHelpers::PlainSoundPlayerConfig& config) {
    m_rate = config.sampleRate;
    m_channels = config.channels;
    ++m_streams;
    if (m_path.empty()) return 1;
    // Later streams go beside a file; a device or a FIFO takes them all in place, so nothing is
    // created beside it (/dev/null.2).
    const bool inPlace = PlaceOf(m_path) == OutputPlace::InPlace;
    const std::string path = m_streams == 1 || inPlace ? m_path : m_path + "." + std::to_string(m_streams);
    m_file = OpenOutput(path);
    if (!m_file) return 0;
    unsigned char header[44];
    WavHeader(header, config.sampleRate, static_cast<uint16_t>(config.channels), 0);
    m_dataBytes = 0;
    return std::fwrite(header, 1, sizeof(header), m_file) == sizeof(header) ? 1 : 0;
}

void CDriverSoundSink::DestroyPCMStream() {
    if (!m_file) return;
    unsigned char header[44];
    WavHeader(header, m_rate, static_cast<uint16_t>(m_channels), m_dataBytes);
    // A FIFO cannot go back: its reader has the header as it was, not a second one at the end.
    if (std::fseek(m_file, 0, SEEK_SET) == 0) std::fwrite(header, 1, sizeof(header), m_file);
    std::fclose(m_file);
    m_file = nullptr;
}

void CDriverSoundSink::GetPCMDataBuffer(RDPHelpers::PlainSoundPlayerBuffer& buffer) {
    if (m_buffer.size() < buffer.size) m_buffer.assign(buffer.size, 0);
    buffer.data = m_buffer.data();
    buffer.handle = nullptr;
}

int CDriverSoundSink::PlayPCMSound(RDP::RdpSoundSample& sample, RDPHelpers::PlainSoundPlayerBuffer& buffer) {
    ++m_waves;
    if (m_file && buffer.size && buffer.data) {
        if (std::fwrite(buffer.data, 1, buffer.size, m_file) != buffer.size) return 0;
        m_dataBytes += buffer.size;
    }
    // Played as soon as written: confirmed with the time it took to get here.
    if (SendPlayedConfirmation(&sample)) ++m_confirmed;
    return 1;
}

}  // namespace QelTools
