#pragma once
// ISound: what the sound channel needs of the device's audio output. The non-pure operations send
// or store through the channel, so a platform overrides only what it changes.
//
// Threads: GetSupportedFormats, PlaySample, StopPlay, SetVolume and OnChannelStateReset on
// "rdpsnd_loop"; SendPlayedConfirmation on the thread that learns a sample has played.
#include "Utils/RdpBuffer.h"
#include "VChannel/Sound/RdpSoundFormatsList.h"
#include "VChannel/Sound/RdpSoundSample.h"

namespace RDP {

namespace VChannel {
class CSoundVChannel;
}

typedef unsigned short RdpSoundQuality;

class ISound {
public:
    virtual ~ISound() {}

    virtual void OnChannelStateReset() {}
    virtual void SetBlockNo(unsigned char blockNo) = 0;
    // Enables, through the list's iterator, every format it will play; 0 when none is playable.
    virtual int GetSupportedFormats(unsigned char serverVersion, unsigned count, RdpSoundFormatsList& list) = 0;
    // The sample lives for the call only; 0 ends the connection.
    virtual int PlaySample(RdpSoundSample* sample) = 0;
    virtual void StopPlay() = 0;
    virtual void SetVolume(unsigned volume) = 0;
    virtual int SendDatagram(const RdpReader* pdu, unsigned length) = 0;
    virtual void SetSoundQuality(RdpSoundQuality quality);
    virtual void SetServerVolume(unsigned volume);
    virtual void SetUdpPort(unsigned short port);
    // Confirms a played sample to the server (timestamp advanced by the time since its start stamp).
    virtual int SendPlayedConfirmation(RdpSoundSample* sample);
    virtual int ProcessUdpData(RdpReader* data, unsigned length);

    // Written by the channel's setPlatformManager.
    void setChannel(VChannel::CSoundVChannel* channel) { m_channel = channel; }
    VChannel::CSoundVChannel* getChannel() const { return m_channel; }

protected:
    VChannel::CSoundVChannel* m_channel = nullptr;
};

}  // namespace RDP
