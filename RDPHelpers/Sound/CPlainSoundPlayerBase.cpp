/*
 * Negotiates sound formats and plays blocks for a 16-bit PCM output that a subclass provides.
 * GetSupportedFormats builds one target codec, makes a decoder for each usable server format and
 * opens the stream; PlaySample then picks a decoder by the block's format index and hands the
 * result to PlayPCMSound. Non-custom decoders point at the shared m_target, so the list and the
 * target are torn down together. m_current and the kStreamOpen bit decide whether a later
 * negotiation can keep the stream already open.
 */
#include "RDPHelpers/Sound/CPlainSoundPlayerBase.h"

#include <cerrno>
#include <cstring>

#include "PAL/RdpTrace.h"

namespace RDPHelpers {

using RDP::RdpTrace;

namespace {

const uint16_t kFormatPcm = 1;
const uint16_t kFormatAlaw = 6;

// The most PCM a block may decode to for the stream the decoder writes.
uint64_t MaxBlockBytes(const sndconv_codec* target) {
    if (!target) return 0;
    const uint32_t rate = target->rate < CPlainSoundPlayerBase::kMaxBlockRate ? target->rate
                                                                              : CPlainSoundPlayerBase::kMaxBlockRate;
    return uint64_t{CPlainSoundPlayerBase::kMaxBlockSeconds} * rate * target->channels * (target->bits / 8);
}

}  // namespace

CPlainSoundPlayerBase::CPlainSoundPlayerBase() = default;

// The subclass part is already gone here, so FreeCustomCodec resolves to the empty base version
// and the stream cannot be closed. A subclass with custom codecs or an open stream has to call
// Deactivate before this runs.
CPlainSoundPlayerBase::~CPlainSoundPlayerBase() {
    if (!m_codecs.empty() || m_target) ResetSupportedFormats();
}

// Decoders hold a raw pointer to m_target, so call this only while m_codecs is empty. On failure
// m_target is left null.
int CPlainSoundPlayerBase::CreateTargetCodec(const PlainSoundPlayerConfig& config) {
    sndconv_freecodec(m_target);
    m_target = sndconv_pcm_create(config.sampleRate, config.channels, 16);
    return m_target ? 1 : 0;
}

void CPlainSoundPlayerBase::ReleaseCodec(PlainSoundPlayerCodec& codec) {
    if (codec.custom) {
        FreeCustomCodec(codec.decoder);
    } else {
        sndconv_decoder* decoder = static_cast<sndconv_decoder*>(codec.decoder);
        // The entry owns its source codec, reached only through the decoder, so the source is read
        // out before the decoder is freed. The target is shared and stays.
        if (decoder) sndconv_freecodec(const_cast<sndconv_codec*>(decoder->source));
        sndconv_freedecoder(decoder);
    }
    codec.decoder = nullptr;
}

void CPlainSoundPlayerBase::ResetSupportedFormats() {
    // Decoders go before the target they point at.
    for (PlainSoundPlayerCodec& codec : m_codecs) ReleaseCodec(codec);
    m_codecs.clear();
    sndconv_freecodec(m_target);
    m_target = nullptr;
}

// The open bit keeps DestroyPCMStream from running twice, so a repeated call finds nothing left to
// close.
void CPlainSoundPlayerBase::Deactivate() {
    ResetSupportedFormats();
    if (m_state & kStreamOpen) {
        DestroyPCMStream();
        m_state &= ~kStreamOpen;
    }
    m_current = PlainSoundPlayerConfig();
}

void CPlainSoundPlayerBase::OnChannelStateReset() {
    // A cleared config equals no negotiated one, whose channel count is 1 or 2, so the next
    // negotiation cannot take the shortcut that keeps the open stream.
    m_current = PlainSoundPlayerConfig();
    SetSoundQuality(static_cast<RDP::RdpSoundQuality>(m_quality));
}

// On success the entry takes over the source and the decoder; on failure it is left unchanged and
// nothing stays allocated.
int CPlainSoundPlayerBase::GenerateSoundCodec(const RDP::RdpSoundFormats& format, PlainSoundPlayerCodec& codec,
                                              const PlainSoundPlayerConfig& target) {
    if (!m_target) return 0;
    // The decoders can only repeat samples, so a source above the target in rate or channels is
    // refused: 44100 Hz cannot feed a 22050 Hz stream.
    if (format.nSamplesPerSec > target.sampleRate || format.nChannels > target.channels) return 0;
    unsigned type = 0;
    if (format.wFormatTag == kFormatPcm) type = SNDCONV_PCM;
    if (format.wFormatTag == kFormatAlaw) type = SNDCONV_ALAW;
    if (!type) return 0;
    sndconv_codec* source = sndconv_createcodec(type, format.nSamplesPerSec, format.nChannels, format.wBitsPerSample);
    if (!source) return 0;
    sndconv_decoder* decoder = sndconv_createdecoder(source, m_target);
    if (!decoder) {
        // errno is logged before the source is freed, since freeing may change it.
        RdpTrace::print(3, "PlainRdpSoundPlayerBase: failed to create decoder errno = %d (%s)", errno,
                        std::strerror(errno));
        sndconv_freecodec(source);
        return 0;
    }
    codec.decoder = decoder;
    codec.custom = 0;
    return 1;
}

// A stream that is open stays open here, but the cleared m_current stops the next negotiation from
// reusing it.
int CPlainSoundPlayerBase::Fail() {
    m_current = PlainSoundPlayerConfig();
    // The decoders accepted so far write for the target: they go with it.
    ResetSupportedFormats();
    RdpTrace::print(2, "PlainRdpSoundPlayerBase: No sound formats negotiated");
    OnSoundFormatExchangeFailed();
    return 0;
}

int CPlainSoundPlayerBase::GetSupportedFormats(unsigned char, unsigned, RDP::RdpSoundFormatsList& list) {
    if (!m_codecs.empty()) {
        RdpTrace::print(3, "PlainRdpSoundPlayerBase: Re-negotiating the sound formats.");
        ResetSupportedFormats();
    }
    PlainSoundPlayerConfig target;
    // The rate also decides what fits: 11025 Hz mono reaches 22050 Hz stereo (2 x 2 = 4), but not
    // 44100 Hz stereo (4 x 2 = 8, above the built-in decoders' limit of 7).
    target.sampleRate = m_preferredRate ? m_preferredRate : (m_quality == kHighQuality ? 44100 : 22050);
    target.channels = (m_preferredChannels == 1 || m_preferredChannels == 2) ? m_preferredChannels : 2;
    target.quality = m_quality;
    if (!CreateTargetCodec(target)) return Fail();

    for (unsigned i = 0; i < list.getCount(); ++i) {
        list.setIteratorIndex(i);
        const RDP::RdpSoundFormats& format = list.getFormat(i);
        PlainSoundPlayerCodec codec;
        if (!GenerateSoundCodec(format, codec, target)) continue;
        // The codecs stand in the client's list order: one the list cannot take goes at once.
        if (!list.Iterator_enableCurrent()) {
            ReleaseCodec(codec);
            continue;
        }
        RdpTrace::print(3, "PlainRdpSoundPlayerBase: Format id %d, %d Hz, %d channels, %d bits per sample selected.",
                        format.wFormatTag, format.nSamplesPerSec, format.nChannels, format.wBitsPerSample);
        // PlaySample uses a block's format index directly on this vector, so entries are added in
        // the order they were enabled. If server formats 1 and 3 are accepted, they become codecs
        // 0 and 1.
        m_codecs.push_back(codec);
    }

    if (m_codecs.empty()) {
        // Sub-optimal: the stream runs at the rate of the first 16-bit PCM format that then decodes.
        bool found = false;
        for (unsigned i = 0; i < list.getCount() && !found; ++i) {
            const RDP::RdpSoundFormats& format = list.getFormat(i);
            if (format.wFormatTag != kFormatPcm || format.wBitsPerSample != 16) continue;
            PlainSoundPlayerConfig fallback = target;
            fallback.sampleRate = format.nSamplesPerSec;
            PlainSoundPlayerCodec codec;
            // m_codecs is still empty, so replacing the target leaves no decoder pointing at the
            // old one. A failed try needs no undo: the next try or Fail frees its target.
            if (!CreateTargetCodec(fallback) || !GenerateSoundCodec(format, codec, fallback)) continue;
            RdpTrace::print(2,
                            "PlainRdpSoundPlayerBase: << Sub-optimal codec >>  Format id %d, %d Hz, %d channels per "
                            "sample selected.",
                            format.wFormatTag, format.nSamplesPerSec, format.nChannels);
            list.setIteratorIndex(i);
            if (!list.Iterator_enableCurrent()) {
                ReleaseCodec(codec);
                continue;
            }
            m_codecs.push_back(codec);
            target = fallback;
            found = true;
        }
        if (!found) return Fail();
    }

    bool onlyCustom = true;
    for (const PlainSoundPlayerCodec& codec : m_codecs) onlyCustom = onlyCustom && codec.custom;
    // Custom entries play through PlayCustomSound, so with nothing else in the list no target is
    // kept and no PCM stream is opened.
    if (onlyCustom) {
        sndconv_freecodec(m_target);
        m_target = nullptr;
        m_current = target;
        return 1;
    }
    // Quality is part of the comparison, so a change in it alone reopens the stream.
    if (target == m_current && (m_state & kStreamOpen)) return 1;
    if (m_state & kStreamOpen) {
        DestroyPCMStream();
        m_state &= ~kStreamOpen;
    }
    if (!CreatePCMStream(target)) return Fail();
    // Set only after creation succeeds, so DestroyPCMStream is not called for a stream that failed
    // to open.
    m_state |= kStreamOpen;
    m_current = target;
    return 1;
}

int CPlainSoundPlayerBase::PlaySample(RDP::RdpSoundSample* sample) {
    if (!sample) return 0;
    const unsigned index = sample->GetFormatIndex();
    if (index >= m_codecs.size()) {
        RdpTrace::print(1, "PlainRdpSoundPlayerBase: Format index (%d) out of bounds %d. Format list size = %d",
                        static_cast<int>(index), static_cast<int>(m_codecs.size()), static_cast<int>(m_codecs.size()));
        return 0;
    }
    PlainSoundPlayerCodec& codec = m_codecs[index];
    if (codec.custom) return PlayCustomSound(*sample, codec.decoder);
    const sndconv_decoder* decoder = static_cast<const sndconv_decoder*>(codec.decoder);
    if (!decoder) {
        RdpTrace::print(1, "PlainRdpSoundPlayerBase: Invalid decoder instance");
        return 0;
    }
    RdpReader* data = sample->GetData();
    unsigned dataSize = sample->GetDataSize();
    // The claimed size is cut to the bytes that remain, or to 0 without a reader. A positive
    // pcmSize below therefore implies that data is not null.
    if (!data || !data->has(dataSize)) dataSize = data ? static_cast<unsigned>(data->remaining()) : 0;
    const long pcmSize = sndconv_decoder_getoutputsize(decoder, dataSize);
    const uint64_t cap = MaxBlockBytes(decoder->target);

    PlainSoundPlayerBuffer buffer;
    // A size of 0 or -1 matches neither branch and leaves the buffer empty.
    if (pcmSize > 0 && static_cast<uint64_t>(pcmSize) > cap) {
        RdpTrace::print(1, "PlainRdpSoundPlayerBase: a block of %ld PCM bytes is above the %llu-byte cap; dropped",
                        pcmSize, static_cast<unsigned long long>(cap));
    } else if (pcmSize > 0) {
        const uint32_t size = static_cast<uint32_t>(pcmSize);
        if (size != m_decodedSize) {
            // The count aims at about 64 KiB in total: 8192-byte blocks get 8 buffers, blocks of
            // 65536 bytes or more get one.
            CreatePCMBuffers(size, size < 65536 ? static_cast<int>(65536 / size) : 1);
            m_decodedSize = size;
        }
        buffer.size = size;
        GetPCMDataBuffer(buffer);
        if (!buffer.data) {
            // Nothing to write into: the block is skipped, yet still handed on to be confirmed.
            RdpTrace::print(1, "PlainRdpSoundPlayerBase: no PCM buffer of %u bytes", size);
            buffer.size = 0;
        } else if (sndconv_decode(decoder, data->p, dataSize, buffer.data, buffer.size) < 0) {
            RdpTrace::print(2, "PlainRdpSoundPlayerBase: Failed to decode the data. errno = %d (%s)", errno,
                            std::strerror(errno));
            // Zeros are silence in signed 16-bit PCM, so a failed block keeps its length.
            std::memset(buffer.data, 0, buffer.size);
        }
    }
    return PlayPCMSound(*sample, buffer);
}

}  // namespace RDPHelpers
