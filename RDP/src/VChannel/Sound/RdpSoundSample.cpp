/*
 * Carries one audio block with its timing from the channel to the platform. The channel's sample
 * borrows its data, so a platform that plays or confirms later takes a heap copy, which keeps the
 * original start stamp.
 */
#include "VChannel/Sound/RdpSoundSample.h"

#include <cstring>
#include <new>

#include "PAL/RdpTime.h"

namespace RDP {

RdpSoundSample::RdpSoundSample(unsigned short timestamp, unsigned short formatIndex, unsigned char blockIndex,
                               RdpReader* data, unsigned size)
    : m_timestamp(timestamp), m_formatIndex(formatIndex), m_blockIndex(blockIndex), m_size(size), m_data(data) {}

RdpSoundSample::~RdpSoundSample() {
    // Only a copy made with audio data owns its cursor and bytes.
    if (!m_ownsData) return;
    delete m_data;
    delete[] m_ownedBytes;
}

void RdpSoundSample::InitStartProcessingTime() { m_startMs = GetTimeInMilliseconds(); }

unsigned short RdpSoundSample::GetEndProcessingTime() const { return GetEndProcessingTime(GetTimeInMilliseconds()); }

unsigned short RdpSoundSample::GetEndProcessingTime(uint64_t nowMs) const {
    // A timestamp of 65500 confirmed 100 ms after the start gives 65600, which wraps to 64.
    return static_cast<unsigned short>((m_timestamp + nowMs - m_startMs) & 0xFFFF);
}

RdpSoundSample* RdpSoundSample::CopyWithoutAudioData() const {
    RdpSoundSample* copy = new (std::nothrow) RdpSoundSample(m_timestamp, m_formatIndex, m_blockIndex, nullptr, 0);
    if (copy) copy->m_startMs = m_startMs;
    return copy;
}

RdpSoundSample* RdpSoundSample::CopyWithAudioData() const {
    // If the cursor no longer holds m_size bytes, the copy is made empty instead of reading beyond
    // them.
    const unsigned size = (m_data && m_data->has(m_size)) ? m_size : 0;
    unsigned char* bytes = new (std::nothrow) unsigned char[size ? size : 1];
    RdpReader* cursor = bytes ? new (std::nothrow) RdpReader(bytes, size) : nullptr;
    RdpSoundSample* copy =
        cursor ? new (std::nothrow) RdpSoundSample(m_timestamp, m_formatIndex, m_blockIndex, cursor, size) : nullptr;
    // Each allocation is tried only if the one before succeeded, and deleting null is harmless, so
    // one cleanup covers every failure.
    if (!copy) {
        delete cursor;
        delete[] bytes;
        return nullptr;
    }
    if (size) std::memcpy(bytes, m_data->p, size);
    copy->m_ownsData = true;
    copy->m_ownedBytes = bytes;
    copy->m_startMs = m_startMs;
    return copy;
}

}  // namespace RDP
