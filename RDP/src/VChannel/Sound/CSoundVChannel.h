#pragma once
// CSoundVChannel: the client end of "rdpsnd" at protocol version 2: format negotiation through the
// platform sound, the training answer, WaveInfo and Wave paired into one sample, wave confirmations,
// volume and close.
//
// Threads: OnData and its answers on "rdpsnd_loop"; SendWaveConfirmation on the platform's thread.
// Every writer builds and sends under the channel's send lock.
#include <atomic>
#include <cstdint>

#include "Session/CVChannel.h"
#include "VChannel/Sound/RdpSoundFormatsList.h"

namespace RDP {

class ISound;

struct tagRdpSndKey {
    unsigned char seed[32] = {};
};

namespace VChannel {

class CSoundVChannel : public CVChannel {
public:
    enum MsgType : uint8_t {
        SNDC_CLOSE = 1,
        SNDC_WAVE = 2,
        SNDC_SETVOLUME = 3,
        SNDC_SETPITCH = 4,
        SNDC_WAVECONFIRM = 5,
        SNDC_TRAINING = 6,
        SNDC_FORMATS = 7,
        SNDC_CRYPTKEY = 8,
        SNDC_WAVEENCRYPT = 9,
    };
    static const unsigned kHeaderSize = 4;

    explicit CSoundVChannel(CRdpConnecter* connecter);
    ~CSoundVChannel() override;

    // Null allowed (audio not played here: every PDU is dropped); clears the pending wave.
    void setPlatformManager(ISound* sound);
    ISound* getPlatformManager() const { return m_platform; }
    void setQuality(unsigned short quality) { m_quality = quality; }
    unsigned short getQuality() const { return m_quality; }
    void setVolume(unsigned volume) { m_volume = volume; }
    void setUdpPort(unsigned short port) { m_udpPort = port; }
    unsigned char getServerVersion() const { return m_serverVersion; }
    // Trainings answered since the channel was made (for the host driver's report).
    unsigned getTrainingsAnswered() const { return m_trainings; }

    void ResetState() override;
    int OnData(RdpReader* data, unsigned length) override;
    virtual int OnUdpData(RdpReader* data, unsigned length);

    int SendWaveConfirmation(unsigned short wTimeStamp, unsigned char cConfirmedBlockNo);
    int SendTrainingConfirmation(unsigned short wTimeStamp, unsigned short wPackSize);
    int SendClientFormats(const RdpSoundFormatsList& list);

private:
    int OnSoundClose();
    int OnSoundVolume(unsigned volume);
    int OnWaveInfo(unsigned short wTimeStamp, unsigned short wFormatNo, unsigned char cBlockNo, RdpReader& data);
    int OnSoundData(RdpReader* data, unsigned length);
    // The Wave PDU behind a WaveInfo, at least 4 bytes.
    int OnWave(const RdpReader& pdu, unsigned length);
    int ProcessServerFormats(RdpReader& body);
    int OnCryptKey(tagRdpSndKey& key);
    int SendConfirmation(uint8_t msgType, uint16_t first, uint16_t second);
    // A message the channel does not take: UnexpectedSoundMessage, with why.
    int Refuse(const char* why, unsigned msgType);

    ISound* m_platform = nullptr;
    unsigned char m_serverVersion = 0;
    uint32_t m_flags = 3;  // TSSNDCAPS_ALIVE | TSSNDCAPS_VOLUME
    std::atomic<uint16_t> m_quality{1};
    std::atomic<uint32_t> m_volume{0xFFFFFFFF};
    std::atomic<uint16_t> m_udpPort{0};
    std::atomic<unsigned> m_trainings{0};
    // The WaveInfo waiting for its Wave ("rdpsnd_loop").
    bool m_wavePending = false;
    uint16_t m_waveTimeStamp = 0;
    uint16_t m_waveFormatNo = 0xFFFF;
    uint8_t m_waveBlockNo = 0xFF;
    unsigned char m_waveData[4] = {};
};

}  // namespace VChannel
}  // namespace RDP
