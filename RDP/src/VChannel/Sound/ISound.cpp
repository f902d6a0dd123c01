/*
 * Default forms of a platform sound's requests to its channel; while none is attached, the setters
 * do nothing and the calls with a result return 0.
 */
#include "VChannel/Sound/ISound.h"

#include "VChannel/Sound/CSoundVChannel.h"

namespace RDP {

void ISound::SetSoundQuality(RdpSoundQuality quality) {
    if (m_channel) m_channel->setQuality(quality);
}

void ISound::SetServerVolume(unsigned volume) {
    if (m_channel) m_channel->setVolume(volume);
}

void ISound::SetUdpPort(unsigned short port) {
    if (m_channel) m_channel->setUdpPort(port);
}

int ISound::SendPlayedConfirmation(RdpSoundSample* sample) {
    if (!m_channel || !sample) return 0;
    // The timestamp is computed at this moment, so call this when the block has finished playing.
    return m_channel->SendWaveConfirmation(sample->GetEndProcessingTime(), sample->GetBlockIndex());
}

int ISound::ProcessUdpData(RdpReader* data, unsigned length) {
    return m_channel ? m_channel->OnUdpData(data, length) : 0;
}

}  // namespace RDP
