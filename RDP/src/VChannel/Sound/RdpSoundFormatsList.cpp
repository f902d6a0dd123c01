/*
 * Parses the server's format records and tracks which ones the platform enables. The platform
 * moves the iterator and enables entries one by one, while byte and entry totals are kept in step
 * so that the answer can be sized before it is written.
 */
#include "VChannel/Sound/RdpSoundFormatsList.h"

namespace RDP {

RdpSoundFormatsList::RdpSoundFormatsList(RdpReader& cursor, unsigned count) {
    // Each record takes at least 18 bytes, so the body bounds the count before anything is reserved.
    const size_t possible = cursor.remaining() / RdpSoundFormats::kFixedSize;
    if (count > kMaxFormats) count = kMaxFormats;
    m_formats.reserve(count < possible ? count : possible);
    for (unsigned i = 0; i < count; ++i) {
        RdpSoundFormats format;
        format.wFormatTag = cursor.in_uint16_le();
        format.nChannels = cursor.in_uint16_le();
        format.nSamplesPerSec = cursor.in_uint32_le();
        format.nAvgBytesPerSec = cursor.in_uint32_le();
        format.nBlockAlign = cursor.in_uint16_le();
        format.wBitsPerSample = cursor.in_uint16_le();
        format.cbSize = cursor.in_uint16_le();
        // extra becomes a view into the message rather than a copy. A record cut short is not
        // stored, but those before it remain.
        if (!cursor.ok() || !cursor.in_sub(format.extra, format.cbSize)) {
            m_ok = false;
            break;
        }
        m_formats.push_back(format);
    }
    m_enabled.assign(m_formats.size(), 0);
}

bool RdpSoundFormatsList::Iterator_enableCurrent() {
    if (m_iterator >= m_formats.size()) return false;
    // Enabling a format twice must not count its bytes twice.
    if (m_enabled[m_iterator]) return true;
    const unsigned bytes = RdpSoundFormats::kFixedSize + m_formats[m_iterator].cbSize;
    // The total never exceeds the limit, so the subtraction cannot wrap. With 65500 bytes enabled,
    // 15 are left and even an 18-byte record is refused.
    if (bytes > kMaxEnabledBytes - m_enabledBytes) return false;
    m_enabled[m_iterator] = 1;
    m_enabledBytes += bytes;
    ++m_enabledCount;
    return true;
}

void RdpSoundFormatsList::DisableAll() {
    m_enabled.assign(m_formats.size(), 0);
    m_enabledBytes = 0;
    m_enabledCount = 0;
}

bool RdpSoundFormatsList::writeSelectedFormatsTo(RdpBuffer& out) const {
    // Writes exactly getEnabledByteSize() bytes when out has room.
    for (size_t i = 0; i < m_formats.size(); ++i) {
        if (!m_enabled[i]) continue;
        const RdpSoundFormats& f = m_formats[i];
        out.out_uint16_le(f.wFormatTag);
        out.out_uint16_le(f.nChannels);
        out.out_uint32_le(f.nSamplesPerSec);
        out.out_uint32_le(f.nAvgBytesPerSec);
        out.out_uint16_le(f.nBlockAlign);
        out.out_uint16_le(f.wBitsPerSample);
        out.out_uint16_le(f.cbSize);
        out.out_copy(f.extra.p, f.cbSize);
    }
    return out.ok();
}

}  // namespace RDP
