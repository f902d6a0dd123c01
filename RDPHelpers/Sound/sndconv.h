#pragma once
// sndconv: codec and decoder records for turning 16-bit PCM and G.711 A-law into 16-bit PCM at a
// target rate and channel count (whole multiples only). Plain records, calloc'd and freed; the
// functions report failures as -1 or null with errno set.
//
// Threads: the records belong to their creator's thread; the functions keep no state.
#include <cstddef>

extern "C" {

enum { SNDCONV_PCM = 1, SNDCONV_ALAW = 2 };

struct sndconv_decoder;

struct sndconv_codec {
    unsigned type;
    unsigned rate;
    unsigned channels;
    unsigned bits;
    void (*release)(struct sndconv_codec*);
    struct sndconv_decoder* (*createdecoder)(const struct sndconv_codec* source, const struct sndconv_codec* target);
};

struct sndconv_decoder {
    const struct sndconv_codec* source;
    const struct sndconv_codec* target;
    unsigned factor;  // target frames' samples per source sample
    void (*release)(struct sndconv_decoder*);
    int (*decode)(const struct sndconv_decoder*, const unsigned char* src, size_t srcLen, unsigned char* dst,
                  size_t dstLen);
};

struct sndconv_codec* sndconv_createcodec(unsigned type, unsigned rate, unsigned channels, unsigned bits);
struct sndconv_codec* sndconv_pcm_create(unsigned rate, unsigned channels, unsigned bits);
struct sndconv_codec* sndconv_alaw_create(unsigned rate, unsigned channels);
struct sndconv_decoder* sndconv_createdecoder(const struct sndconv_codec* source, const struct sndconv_codec* target);
struct sndconv_decoder* sndconv_pcm_createdecoder(const struct sndconv_codec* source,
                                                  const struct sndconv_codec* target);
struct sndconv_decoder* sndconv_alaw_createdecoder(const struct sndconv_codec* source,
                                                   const struct sndconv_codec* target);
// factor x (target bits / source bits) x inputSize; -1 for a null decoder or codec.
long sndconv_decoder_getoutputsize(const struct sndconv_decoder* decoder, size_t inputSize);
int sndconv_decode(const struct sndconv_decoder* decoder, const unsigned char* src, size_t srcLen, unsigned char* dst,
                   size_t dstLen);
int sndconv_pcm_copy(const struct sndconv_decoder*, const unsigned char* src, size_t srcLen, unsigned char* dst,
                     size_t dstLen);
int sndconv_pcm_upsample(const struct sndconv_decoder*, const unsigned char* src, size_t srcLen, unsigned char* dst,
                         size_t dstLen);
int sndconv_alaw_decode(const struct sndconv_decoder*, const unsigned char* src, size_t srcLen, unsigned char* dst,
                        size_t dstLen);
// One A-law byte as a linear 16-bit sample (ITU-T G.711).
short sndconv_alaw_to_linear(unsigned char value);
void sndconv_freedecoder(struct sndconv_decoder* decoder);
void sndconv_freecodec(struct sndconv_codec* codec);
}
