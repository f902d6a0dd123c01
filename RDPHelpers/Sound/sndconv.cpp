/*
 * Converts 16-bit PCM and A-law into 16-bit PCM at an equal or higher rate and channel count by
 * repeating samples. A caller creates a source and a target codec, and sndconv_createdecoder goes
 * through the source's function pointer to the matching factory, which checks the ratio and picks
 * a decode function. The caller then asks sndconv_decoder_getoutputsize how much room a block
 * needs and passes a buffer of that size to sndconv_decode. Decoders borrow both codecs, so these
 * have to outlive every decode call.
 */
#include "RDPHelpers/Sound/sndconv.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

sndconv_codec* NewCodec(unsigned type, unsigned rate, unsigned channels, unsigned bits,
                        sndconv_decoder* (*createdecoder)(const sndconv_codec*, const sndconv_codec*)) {
    // calloc leaves the release hook null, so sndconv_freecodec just frees the record unless
    // someone sets one.
    sndconv_codec* codec = static_cast<sndconv_codec*>(std::calloc(1, sizeof(sndconv_codec)));
    if (!codec) {
        errno = ENOMEM;
        return nullptr;
    }
    codec->type = type;
    codec->rate = rate;
    codec->channels = channels;
    codec->bits = bits;
    codec->createdecoder = createdecoder;
    return codec;
}

// The whole-number factor from source to target, 0 when there is none the decoders can make.
unsigned Factor(const sndconv_codec* source, const sndconv_codec* target) {
    if (!source || !target || target->type != SNDCONV_PCM || target->bits != 16) return 0;
    if (source->rate == 0 || source->channels == 0) return 0;
    // This also refuses a lower target rate: 22050 % 44100 is 22050, not 0.
    if (target->rate % source->rate != 0) return 0;
    // From 22050 Hz mono to 44100 Hz stereo the factor is 2 x 2 = 4. Stereo to mono divides to 0
    // and is refused, as is 11025 Hz mono to 44100 Hz stereo, whose factor is 8.
    const unsigned factor = (target->rate / source->rate) * (target->channels / source->channels);
    return factor >= 1 && factor <= 7 ? factor : 0;
}

// Stores the two codec pointers without taking ownership; freeing the decoder leaves both codecs
// to the caller.
sndconv_decoder* NewDecoder(const sndconv_codec* source, const sndconv_codec* target, unsigned factor,
                            int (*decode)(const sndconv_decoder*, const unsigned char*, size_t, unsigned char*,
                                          size_t)) {
    sndconv_decoder* decoder = static_cast<sndconv_decoder*>(std::calloc(1, sizeof(sndconv_decoder)));
    if (!decoder) {
        errno = ENOMEM;
        return nullptr;
    }
    decoder->source = source;
    decoder->target = target;
    decoder->factor = factor;
    decoder->decode = decode;
    return decoder;
}

// Common checks of the decode functions; the output size, or -1 with errno.
long CheckDecode(const sndconv_decoder* decoder, const unsigned char* src, size_t srcLen, unsigned char* dst,
                 size_t dstLen, bool needDecoder) {
    if (!src || !dst) {
        errno = ENOMEM;
        return -1;
    }
    const long size = sndconv_decoder_getoutputsize(decoder, srcLen);
    // Expand does no bounds checks of its own, so this comparison is what keeps its writes inside
    // dst.
    if (size < 0 || static_cast<size_t>(size) > dstLen) {
        errno = ERANGE;
        return -1;
    }
    if (needDecoder && !decoder) {
        errno = EINVAL;
        return -1;
    }
    return size;
}

// Writes the low byte first whatever the host's byte order, and moves the caller's pointer on. A
// value of -2 becomes FE FF.
void PutSample(unsigned char*& out, int value) {
    out[0] = static_cast<unsigned char>(value & 0xFF);
    out[1] = static_cast<unsigned char>((value >> 8) & 0xFF);
    out += 2;
}

// Expands whole source frames (`sample` reads source sample i of the frame) to the target's rate and
// channels, then zero-fills what a trailing part frame would have produced.
template <class Sample>
void Expand(const sndconv_decoder* decoder, size_t frames, unsigned char* dst, size_t outputSize, Sample sample) {
    const unsigned srcChannels = decoder->source->channels;
    const unsigned dstChannels = decoder->target->channels;
    const unsigned rateRatio = decoder->target->rate / decoder->source->rate;
    unsigned char* out = dst;
    for (size_t f = 0; f < frames; ++f) {
        for (unsigned r = 0; r < rateRatio; ++r) {
            for (unsigned c = 0; c < dstChannels; ++c) {
                // A mono source feeds its one sample to each target channel; otherwise channels
                // map one to one, with the last source channel standing in for missing ones.
                const unsigned from = srcChannels == 1 ? 0 : (c < srcChannels ? c : srcChannels - 1);
                PutSample(out, sample(f * srcChannels + from));
            }
        }
    }
    const size_t written = static_cast<size_t>(out - dst);
    // With 16-bit mono at factor 4, 5 input bytes give an output size of 20, but the 2 whole
    // frames fill 16; the last 4 bytes are zeroed.
    if (written < outputSize) std::memset(out, 0, outputSize - written);
}

}  // namespace

extern "C" {

sndconv_codec* sndconv_createcodec(unsigned type, unsigned rate, unsigned channels, unsigned bits) {
    if (type == SNDCONV_PCM) return sndconv_pcm_create(rate, channels, bits);
    // The bits argument is dropped here, because an A-law codec is fixed at 8 bits.
    if (type == SNDCONV_ALAW) return sndconv_alaw_create(rate, channels);
    errno = EINVAL;
    return nullptr;
}

sndconv_codec* sndconv_pcm_create(unsigned rate, unsigned channels, unsigned bits) {
    // Other sample widths, such as 8-bit PCM, are refused here, so the decoders can assume two
    // bytes per PCM sample.
    if (rate == 0 || (channels != 1 && channels != 2) || bits != 16) {
        errno = EINVAL;
        return nullptr;
    }
    return NewCodec(SNDCONV_PCM, rate, channels, bits, sndconv_pcm_createdecoder);
}

sndconv_codec* sndconv_alaw_create(unsigned rate, unsigned channels) {
    if (rate == 0 || (channels != 1 && channels != 2)) {
        errno = EINVAL;
        return nullptr;
    }
    return NewCodec(SNDCONV_ALAW, rate, channels, 8, sndconv_alaw_createdecoder);
}

sndconv_decoder* sndconv_createdecoder(const sndconv_codec* source, const sndconv_codec* target) {
    if (!source || !target) {
        errno = EINVAL;
        return nullptr;
    }
    if (!source->createdecoder) {
        errno = EOPNOTSUPP;
        return nullptr;
    }
    // The source codec chooses the factory, so a new source type needs its own createdecoder but
    // no change here.
    return source->createdecoder(source, target);
}

sndconv_decoder* sndconv_pcm_createdecoder(const sndconv_codec* source, const sndconv_codec* target) {
    const unsigned factor = Factor(source, target);
    if (!factor) {
        errno = EOPNOTSUPP;
        return nullptr;
    }
    // A factor of 1 means rate and channels both match, so the bytes can be copied as they are.
    return NewDecoder(source, target, factor, factor == 1 ? sndconv_pcm_copy : sndconv_pcm_upsample);
}

sndconv_decoder* sndconv_alaw_createdecoder(const sndconv_codec* source, const sndconv_codec* target) {
    const unsigned factor = Factor(source, target);
    if (!factor) {
        errno = EOPNOTSUPP;
        return nullptr;
    }
    // There is no copy shortcut even at factor 1, since each A-law byte still grows into a 16-bit
    // sample.
    return NewDecoder(source, target, factor, sndconv_alaw_decode);
}

long sndconv_decoder_getoutputsize(const sndconv_decoder* decoder, size_t inputSize) {
    // The zero-bits test also protects the division below.
    if (!decoder || !decoder->source || !decoder->target || decoder->source->bits == 0) {
        errno = EINVAL;
        return -1;
    }
    // 1000 bytes of A-law at factor 4 need 4 x (16 / 8) x 1000 = 8000 bytes. Part frames are
    // counted too, which is why Expand may have a tail to zero.
    const unsigned long long size = static_cast<unsigned long long>(decoder->factor) *
                                    (decoder->target->bits / decoder->source->bits) * inputSize;
    // The limit is the largest value a 32-bit long can hold, so the cast below keeps the value on
    // platforms where long is that narrow.
    if (size > 0x7FFFFFFFull) {
        errno = ERANGE;
        return -1;
    }
    return static_cast<long>(size);
}

// Success is 0, not a byte count; the caller takes the length from sndconv_decoder_getoutputsize.
int sndconv_decode(const sndconv_decoder* decoder, const unsigned char* src, size_t srcLen, unsigned char* dst,
                   size_t dstLen) {
    if (!decoder || !decoder->decode) {
        errno = ENOSYS;
        return -1;
    }
    return decoder->decode(decoder, src, srcLen, dst, dstLen);
}

int sndconv_pcm_copy(const sndconv_decoder* decoder, const unsigned char* src, size_t srcLen, unsigned char* dst,
                     size_t dstLen) {
    if (!src || !dst) {
        errno = ENOMEM;
        return -1;
    }
    // At factor 1 the output size equals srcLen, so this is the only room check needed. Bytes of
    // dst past srcLen are left untouched.
    if (dstLen < srcLen) {
        errno = ERANGE;
        return -1;
    }
    (void)decoder;
    std::memcpy(dst, src, srcLen);
    return 0;
}

int sndconv_pcm_upsample(const sndconv_decoder* decoder, const unsigned char* src, size_t srcLen, unsigned char* dst,
                         size_t dstLen) {
    const long size = CheckDecode(decoder, src, srcLen, dst, dstLen, true);
    if (size < 0) return -1;
    // The division rounds down, so the reader below sees only whole frames and does not run past
    // src.
    const size_t frames = srcLen / (2 * decoder->source->channels);
    Expand(decoder, frames, dst, static_cast<size_t>(size), [src](size_t i) {
        // The bytes are joined low byte first, and the cast to short restores the sign: FF FF
        // becomes -1.
        return static_cast<int>(static_cast<short>(src[2 * i] | (src[2 * i + 1] << 8)));
    });
    return 0;
}

int sndconv_alaw_decode(const sndconv_decoder* decoder, const unsigned char* src, size_t srcLen, unsigned char* dst,
                        size_t dstLen) {
    const long size = CheckDecode(decoder, src, srcLen, dst, dstLen, true);
    if (size < 0) return -1;
    // One A-law byte is one sample, so a stereo frame is two bytes.
    const size_t frames = srcLen / decoder->source->channels;
    Expand(decoder, frames, dst, static_cast<size_t>(size),
           [src](size_t i) { return static_cast<int>(sndconv_alaw_to_linear(src[i])); });
    return 0;
}

// The XOR undoes the inversion of alternate bits that A-law applies. Bit 7 is then the sign (set
// means positive), bits 4 to 6 the segment and the low four bits the step. 0xD5 becomes 0x80 and
// gives 8; 0xAA becomes 0xFF, segment 7, and gives (248 + 256) << 6 = 32256.
short sndconv_alaw_to_linear(unsigned char value) {
    const unsigned a = value ^ 0x55u;
    const unsigned segment = (a >> 4) & 7u;
    // The added 8 is half a step of 16, which puts the result in the middle of its interval.
    int magnitude = static_cast<int>(((a & 0x0Fu) << 4) + 8);
    if (segment != 0) magnitude = (magnitude + 0x100) << (segment - 1);
    return static_cast<short>((a & 0x80u) ? magnitude : -magnitude);
}

// Frees the decoder record alone. A caller that also owns the source codec has to fetch that
// pointer first, as it cannot be read from the decoder afterwards.
void sndconv_freedecoder(sndconv_decoder* decoder) {
    if (!decoder) return;
    if (decoder->release) decoder->release(decoder);
    std::free(decoder);
}

// Decoders keep plain pointers to their codecs, so a codec may go only once no decoder that uses
// it will run again. Null is accepted, which lets callers free a target that was not created.
void sndconv_freecodec(sndconv_codec* codec) {
    if (!codec) return;
    if (codec->release) codec->release(codec);
    std::free(codec);
}

}  // extern "C"
