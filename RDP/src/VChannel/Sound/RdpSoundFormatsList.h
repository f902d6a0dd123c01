#pragma once
// RdpSoundFormatsList: one server format list with the formats the platform accepts marked. The
// extra bytes of each format point into the received PDU: the list must not outlive it.
//
// Threads: "rdpsnd_loop" only.
#include <cstdint>
#include <vector>

#include "Utils/RdpBuffer.h"

namespace RDP {

// AUDIO_FORMAT.
struct RdpSoundFormats {
    static const unsigned kFixedSize = 18;
    uint16_t wFormatTag = 0;
    uint16_t nChannels = 0;
    uint32_t nSamplesPerSec = 0;
    uint32_t nAvgBytesPerSec = 0;
    uint16_t nBlockAlign = 0;
    uint16_t wBitsPerSample = 0;
    uint16_t cbSize = 0;
    RdpReader extra;  // the cbSize bytes after the fixed fields
};

class RdpSoundFormatsList {
public:
    // Servers offer a few dozen formats: the ones after the first kMaxFormats are not kept (the
    // platform makes a decoder for each one it accepts).
    static const unsigned kMaxFormats = 256;
    // The answer's BodySize is 16 bits and counts 20 fixed bytes before the enabled formats: a
    // format that would take the answer past it stays disabled.
    static const unsigned kMaxEnabledBytes = 0xFFFF - 20;

    // Reads up to count formats (at most kMaxFormats); a record that reaches beyond the cursor ends
    // the list there (ok() false), so nothing past the PDU is ever read or echoed back.
    RdpSoundFormatsList(RdpReader& cursor, unsigned count);

    bool ok() const { return m_ok; }
    unsigned getCount() const { return static_cast<unsigned>(m_formats.size()); }
    const RdpSoundFormats& getFormat(unsigned index) const { return m_formats[index]; }
    bool isEnabled(unsigned index) const { return index < m_enabled.size() && m_enabled[index]; }
    unsigned short getEnabledCount() const { return m_enabledCount; }
    unsigned getEnabledByteSize() const { return m_enabledBytes; }

    // The platform's walk over the formats.
    unsigned getIteratorIndex() const { return m_iterator; }
    void setIteratorIndex(unsigned index) { m_iterator = index; }
    const RdpSoundFormats* Iterator_current() const {
        return m_iterator < m_formats.size() ? &m_formats[m_iterator] : nullptr;
    }
    // Enables the current format unless the answer would then exceed kMaxEnabledBytes; true when
    // it is enabled.
    bool Iterator_enableCurrent();
    void DisableAll();

    // The enabled formats in list order as AUDIO_FORMAT records.
    bool writeSelectedFormatsTo(RdpBuffer& out) const;

private:
    std::vector<RdpSoundFormats> m_formats;
    std::vector<int> m_enabled;
    unsigned m_enabledBytes = 0;
    unsigned m_iterator = 0;
    unsigned short m_enabledCount = 0;
    bool m_ok = true;
};

}  // namespace RDP
