/*
 * Takes the server's audio messages one at a time, passes their content to the platform's ISound
 * and sends the replies. OnData reads the four-byte header and branches on its type, except that
 * after a WaveInfo the next message is the Wave, whatever its first bytes say. A block goes
 * through OnWaveInfo, OnWave and OnSoundData to PlaySample, and its confirmation comes back later
 * through SendWaveConfirmation. The m_wave fields hold the block's identity and first four audio
 * bytes between the two messages. Replies are built and sent inside one SendScope, because the
 * platform's thread sends too.
 */
#include "VChannel/Sound/CSoundVChannel.h"

#include <cstring>
#include <memory>

#include "PAL/RdpTrace.h"
#include "Session/CChannelManager.h"
#include "Session/CRdpConnecter.h"
#include "Utils/CGrowableBuffer.h"
#include "VChannel/Sound/ISound.h"
#include "VChannel/Sound/RdpSoundSample.h"

namespace RDP {
namespace VChannel {

namespace {

const uint16_t kClientVersion = 2;
// The 4 header bytes plus 20 of body: flags 4, volume 4, pitch 4, port 2, format count 2, last
// block 1, version 2, pad 1.
const unsigned kClientFormatsFixed = 24;
// The 4 header bytes plus two 16-bit values, which fits both the training and the wave answer.
const unsigned kConfirmationSize = 8;

}  // namespace

CSoundVChannel::CSoundVChannel(CRdpConnecter* connecter) : CVChannel(connecter) {
    setChannelDef("rdpsnd", OptionCompress);
}

// Clears the back pointer only while it still names this object: a platform already handed to
// another channel keeps its new one.
CSoundVChannel::~CSoundVChannel() {
    // The platform player outlives the connection: it must not confirm on a deleted channel.
    if (m_platform && m_platform->getChannel() == this) m_platform->setChannel(nullptr);
}

// The old platform is detached before the new one is attached, so it can no longer send here. A
// wave half received for the old platform is forgotten, and the server version stays 0 until the
// next format list arrives.
void CSoundVChannel::setPlatformManager(ISound* sound) {
    if (m_platform && m_platform != sound && m_platform->getChannel() == this) m_platform->setChannel(nullptr);
    m_platform = sound;
    m_wavePending = false;
    m_serverVersion = 0;
    if (sound) sound->setChannel(this);
}

// Without clearing the flag, the first message after a reset would be swallowed as the Wave of a
// block announced before it. The other m_wave fields may stay stale, since they are read only
// after a new WaveInfo has set them.
void CSoundVChannel::ResetState() {
    CVChannel::ResetState();
    m_wavePending = false;
    if (m_platform) m_platform->OnChannelStateReset();
}

// Drops the datagram and reports success.
int CSoundVChannel::OnUdpData(RdpReader*, unsigned) { return 1; }

int CSoundVChannel::Refuse(const char* why, unsigned msgType) {
    RdpTrace::print(1, "rdpsnd: message %u refused: %s\n", msgType, why);
    // The channel's own code, with which the failed message then aborts the connection.
    return Fail(why, ErrorInfo::UnexpectedSoundMessage);
}

int CSoundVChannel::OnData(RdpReader* data, unsigned) {
    if (!data) return Fail("rdpsnd: no message");
    // Success is returned before any parsing, so without a platform even a malformed message is
    // accepted, and no formats or trainings are answered.
    if (!m_platform) return 1;  // audio is not played on this device
    // Keeps a cursor at the very start of the message, because the header reads below advance data
    // and a Wave needs its first four bytes counted in.
    RdpReader pdu = *data;
    const unsigned length = static_cast<unsigned>(pdu.remaining());
    const uint8_t msgType = data->in_uint8();
    data->in_uint8();                       // bPad
    const uint16_t bodySize = data->in_uint16_le();  // BodySize
    (void)bodySize;  // a WaveInfo's counts the Wave that follows; every reader is bounded by the bytes here

    // This test must come before the switch: a Wave has padding where other messages have their
    // header, so msgType means nothing here. The flag is cleared first, so that a Wave refused as
    // too short does not leave the channel waiting for another.
    if (m_wavePending) {
        m_wavePending = false;
        if (length < 4) return Refuse("rdpsnd: Wave PDU: bPad, shorter than 4 bytes", SNDC_WAVE);
        return OnWave(pdu, length);
    }
    if (!data->ok()) return Refuse("rdpsnd: SNDPROLOG: BodySize cut short", msgType);

    switch (msgType) {
        case SNDC_CLOSE:
            return OnSoundClose();
        case SNDC_WAVE: {
            const uint16_t wTimeStamp = data->in_uint16_le();
            const uint16_t wFormatNo = data->in_uint16_le();
            const uint8_t cBlockNo = data->in_uint8();
            data->in_skip(3);  // bPad
            // OnWaveInfo copies four audio bytes without a check of its own, so their presence is
            // settled here. With the header, a WaveInfo therefore takes at least 4 + 8 + 4 = 16
            // bytes.
            if (!data->ok() || !data->has(4)) return Refuse("rdpsnd: WaveInfo PDU: Data cut short", msgType);
            return OnWaveInfo(wTimeStamp, wFormatNo, cBlockNo, *data);
        }
        case SNDC_SETVOLUME: {
            const uint32_t volume = data->in_uint32_le();
            if (!data->ok()) return Refuse("rdpsnd: Volume PDU: Volume cut short", msgType);
            return OnSoundVolume(volume);
        }
        case SNDC_SETPITCH:
        case SNDC_WAVEENCRYPT:
            return 1;
        case SNDC_TRAINING: {
            const uint16_t wTimeStamp = data->in_uint16_le();
            const uint16_t wPackSize = data->in_uint16_le();
            if (!data->ok()) return Refuse("rdpsnd: Training PDU: wPackSize cut short", msgType);
            // Both values are echoed unchanged; wPackSize is not compared with the bytes received.
            // The training is counted only once its answer has been sent.
            if (!SendTrainingConfirmation(wTimeStamp, wPackSize))
                return FailToAnswer("rdpsnd: Training Confirm PDU: not sent");
            ++m_trainings;
            return 1;
        }
        case SNDC_FORMATS:
            return ProcessServerFormats(*data);
        case SNDC_CRYPTKEY: {
            tagRdpSndKey key;
            data->in_skip(4);  // Reserved
            // The seed is read to check that the message is complete; OnCryptKey then discards it.
            data->in_copy(key.seed, sizeof(key.seed));
            if (!data->ok()) return Refuse("rdpsnd: Crypt Key PDU: Seed cut short", msgType);
            return OnCryptKey(key);
        }
        default:  // 0, a Wave Confirm (client to server only) and unknown types
            return Refuse("rdpsnd: SNDPROLOG: msgType", msgType);
    }
}

int CSoundVChannel::OnSoundClose() {
    m_platform->StopPlay();
    return 1;
}

int CSoundVChannel::OnSoundVolume(unsigned volume) {
    m_platform->SetVolume(volume);
    return 1;
}

int CSoundVChannel::OnWaveInfo(unsigned short wTimeStamp, unsigned short wFormatNo, unsigned char cBlockNo,
                               RdpReader& data) {
    // OnData takes its Wave branch whenever a block is pending, so it does not get here in that
    // state. The guard keeps a stored WaveInfo from being overwritten by another caller.
    if (m_wavePending) return 1;
    m_waveTimeStamp = wTimeStamp;
    m_waveFormatNo = wFormatNo;
    m_waveBlockNo = cBlockNo;
    data.in_copy(m_waveData, sizeof(m_waveData));
    m_wavePending = true;
    return 1;
}

// Rebuilds the whole block from the two messages. For 1000 bytes of audio the WaveInfo carries
// bytes 0 to 3 and the Wave has 4 pad bytes plus the other 996, so length is 1000, exactly the
// audio size, and nothing has to be shifted.
int CSoundVChannel::OnWave(const RdpReader& pdu, unsigned length) {
    // Its first 4 bytes stand in for the Data the WaveInfo carried: patched in a copy, as the received
    // bytes are only read. The copy, as large as the server makes the message, counts with the
    // channel messages while its block plays and goes with it.
    CChannelManager* manager = pRdp() ? pRdp()->getChannelManager() : nullptr;
    std::unique_ptr<Utils::CGrowableBuffer> wave(
        Utils::CGrowableBuffer::Create(length, manager ? manager->shareBudget() : nullptr));
    if (!wave || wave->Reserve(length) != Utils::CGrowableBuffer::Result::Ok ||
        wave->Append(pdu.p, length) != Utils::CGrowableBuffer::Result::Ok) {
        // Played empty, so confirmed in turn as a dropped block is.
        RdpTrace::print(1, "rdpsnd: no room for a copy of a %u-byte wave; its block is dropped\n", length);
        RdpReader none;
        return OnSoundData(&none, 0);
    }
    // OnData has refused lengths under 4, so the saved bytes always fit and replace just the
    // padding.
    std::memcpy(wave->data.out_ptr(), m_waveData, sizeof(m_waveData));
    RdpReader copy = wave->data;
    return OnSoundData(&copy, length);
}

// The start stamp is taken right before the hand-over, so the time a block spends queued and
// playing in the platform counts in its confirmation. The sample and the bytes behind it end with
// this call chain; a platform that plays later must take a copy.
int CSoundVChannel::OnSoundData(RdpReader* data, unsigned length) {
    RdpSoundSample sample(m_waveTimeStamp, m_waveFormatNo, m_waveBlockNo, data, length);
    sample.InitStartProcessingTime();
    if (m_platform->PlaySample(&sample)) return 1;
    return FailToAnswer("rdpsnd: Wave PDU: refused by the platform");
}

int CSoundVChannel::OnCryptKey(tagRdpSndKey&) { return 1; }

// Reads the fixed fields, lets the platform mark what it can play, and answers with the marked
// records. The list points into the received message, which is sound because the answer is written
// before this method returns.
int CSoundVChannel::ProcessServerFormats(RdpReader& body) {
    body.in_skip(14);  // dwFlags, dwVolume, dwPitch, wDGramPort
    const uint16_t count = body.in_uint16_le();  // wNumberOfFormats
    body.in_skip(1);                             // cLastBlockConfirmed
    const uint16_t version = body.in_uint16_le();  // wVersion
    body.in_skip(1);                               // bPad
    if (!body.ok()) return Refuse("rdpsnd: Server Audio Formats and Version PDU: wVersion cut short", SNDC_FORMATS);
    RdpSoundFormatsList list(body, count);
    if (!list.ok())
        return Refuse("rdpsnd: Server Audio Formats and Version PDU: sndFormats beyond the message", SNDC_FORMATS);
    // Only the low byte of the 16-bit version is kept and shown to the platform.
    m_serverVersion = static_cast<unsigned char>(version);
    // On 0 every mark is removed, including those the platform set before giving up, so the answer
    // goes out with a count of 0 and just its 24 fixed bytes.
    if (!m_platform->GetSupportedFormats(m_serverVersion, list.getCount(), list)) list.DisableAll();
    if (SendClientFormats(list)) return 1;
    return FailToAnswer("rdpsnd: Client Audio Formats and Version PDU: not sent");
}

int CSoundVChannel::SendClientFormats(const RdpSoundFormatsList& list) {
    // Two enabled formats with 0 and 32 extra bytes take 18 + 50 = 68, so total is 92 and BodySize
    // 88. The list caps the enabled bytes at 65515, which keeps BodySize within 65535.
    const unsigned total = kClientFormatsFixed + list.getEnabledByteSize();
    SendScope lock(*this);
    RdpBuffer* out = getOutBufferWithSize(total);
    if (!out) return 0;
    unsigned char* start = out->out_ptr();
    out->out_uint8(SNDC_FORMATS);
    out->out_uint8(0);                                          // bPad
    out->out_uint16_le(static_cast<uint16_t>(total - kHeaderSize));  // BodySize
    out->out_uint32_le(m_flags);                                // dwFlags
    out->out_uint32_le(m_volume);                               // dwVolume
    out->out_uint32_le(0);                                      // dwPitch
    out->out_uint16_be(m_udpPort);                              // wDGramPort, network order
    out->out_uint16_le(list.getEnabledCount());                 // wNumberOfFormats
    out->out_uint8(0x95);                                       // cLastBlockConfirmed
    out->out_uint16_le(kClientVersion);                         // wVersion
    out->out_uint8(0x77);                                       // bPad
    list.writeSelectedFormatsTo(*out);
    int result = 0;
    // The size was computed before writing, so a mismatch means that BodySize would be wrong.
    // Nothing is sent then, result stays 0, and the buffer is still released.
    if (out->ok() && static_cast<unsigned>(out->p - start) == total) {
        RdpBuffer pdu(start, total);
        result = Send(&pdu, total);
    }
    FreeOutBuffer(out);
    return result;
}

// Builds both eight-byte answers. A wave confirmation for timestamp 0x1234 and block 7 becomes 05
// 00 04 00 34 12 07 00: the block number fills the low byte of second, and its zero high byte
// serves as the pad.
int CSoundVChannel::SendConfirmation(uint8_t msgType, uint16_t first, uint16_t second) {
    SendScope lock(*this);
    RdpBuffer* out = getOutBufferWithSize();
    if (!out) return 0;
    unsigned char* start = out->out_ptr();
    out->out_uint8(msgType);
    out->out_uint8(0);  // bPad
    out->out_uint16_le(kConfirmationSize - kHeaderSize);
    out->out_uint16_le(first);
    out->out_uint16_le(second);
    RdpBuffer pdu(start, kConfirmationSize);
    // Once a UDP port is set, confirmations leave as datagrams through the platform; otherwise
    // they use the channel itself.
    if (m_udpPort != 0 && m_platform) return m_platform->SendDatagram(&pdu, kConfirmationSize);
    return Send(&pdu, kConfirmationSize);
}

int CSoundVChannel::SendTrainingConfirmation(unsigned short wTimeStamp, unsigned short wPackSize) {
    return SendConfirmation(SNDC_TRAINING, wTimeStamp, wPackSize);
}

int CSoundVChannel::SendWaveConfirmation(unsigned short wTimeStamp, unsigned char cConfirmedBlockNo) {
    // wTimeStamp, then cConfirmedBlockNo and a zero bPad.
    return SendConfirmation(SNDC_WAVECONFIRM, wTimeStamp, cConfirmedBlockNo);
}

}  // namespace VChannel
}  // namespace RDP
