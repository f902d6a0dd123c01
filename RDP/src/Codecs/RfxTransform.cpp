#include "Codecs/RfxTransform.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define QEL_RFX_SSE2 1
#endif

namespace RDP {
namespace Codecs {

namespace {

// Arithmetic right shift written so that it is defined for negative values too.
inline int32_t asr(int32_t v, int s) { return v >= 0 ? v >> s : ~(~v >> s); }
inline int64_t asr64(int64_t v, int s) { return v >= 0 ? v >> s : ~(~v >> s); }

inline short to16(int32_t v) { return static_cast<short>(static_cast<uint16_t>(v)); }

inline unsigned char clamp255(int64_t v) { return static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

inline void putPixel(uint32_t* out, int r, int g, int b, bool bgr) {
    unsigned char* px = reinterpret_cast<unsigned char*>(out);
    px[0] = static_cast<unsigned char>(bgr ? b : r);
    px[1] = static_cast<unsigned char>(g);
    px[2] = static_cast<unsigned char>(bgr ? r : b);
    px[3] = 0xFF;
}

// The four sub-bands of one level at `band` (HL, LH, HH, LL, n x n each) and the two halves of the
// temporary plane: L (n rows of 2n) at its start, H from element 2n^2 on.
struct Level {
    const short *HL, *LH, *HH, *LL;
    short *L, *H;
    Level(short* band, int n, short* temp)
        : HL(band), LH(band + n * n), HH(band + 2 * n * n), LL(band + 3 * n * n), L(temp), H(temp + 2 * n * n) {}
};

struct SubBand {
    int offset;
    int size;
    uint8_t RfxQuant::*q;
};

const SubBand kSubBands[10] = {
    {0, 1024, &RfxQuant::HL1},   {1024, 1024, &RfxQuant::LH1}, {2048, 1024, &RfxQuant::HH1},
    {3072, 256, &RfxQuant::HL2}, {3328, 256, &RfxQuant::LH2},  {3584, 256, &RfxQuant::HH2},
    {3840, 64, &RfxQuant::HL3},  {3904, 64, &RfxQuant::LH3},   {3968, 64, &RfxQuant::HH3},
    {4032, 64, &RfxQuant::LL3},
};

// One lifting pass of 2n outputs from n low and n high values, each sequence `sIn` apart, outputs
// `sOut` apart. Even outputs first, then the odd ones from the stored (16-bit) evens.
void refLift(const short* lo, const short* hi, int sIn, short* out, int sOut, int n) {
    for (int i = 0; i < n; ++i) {
        int32_t hm1 = hi[(i ? i - 1 : 0) * sIn];
        out[2 * i * sOut] = to16(lo[i * sIn] - asr(hm1 + hi[i * sIn] + 1, 1));
    }
    for (int i = 0; i < n - 1; ++i) {
        out[(2 * i + 1) * sOut] = to16(2 * hi[i * sIn] + asr(out[2 * i * sOut] + out[(2 * i + 2) * sOut], 1));
    }
    out[(2 * n - 1) * sOut] = to16(2 * hi[(n - 1) * sIn] + out[(2 * n - 2) * sOut]);
}

// Colour conversion with exact 32-bit intermediates. The formula's (Y + 4096) << 16 plus the scaled
// chroma overflows 32 bits for large inputs; splitting each constant into 65536 * a + b with b a
// 16-bit value gives floor(T / 2^21) == floor((Y + a * C + floor(b * C / 2^16)) / 32) + 128 exactly.
inline void convertOne(int y, int cb, int cr, uint32_t* out, bool bgr) {
    int32_t r = asr(y + cr + asr(26378 * cr, 16), 5) + 128;
    int32_t g = asr(y - cr + asr(-22526 * cb + 18718 * cr, 16), 5) + 128;
    int32_t b = asr(y + 2 * cb + asr(-15081 * cb, 16), 5) + 128;
    putPixel(out, clamp255(r), clamp255(g), clamp255(b), bgr);
}

// ---- the portable transform: whole rows at a time, dequantising as sub-bands are read ----
// Every loop walks contiguous rows with fixed strides, so its speed does not hang on the compiler
// inlining a generic strided lift into each call site.

// A sub-band value as dequantisation stores it: shifted left by s, truncated to 16 bits.
template <bool kShift>
inline int32_t deq(short v, int s) {
    return kShift ? to16(static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(v)) << s)) : v;
}

// One row of n low and n high values to 2n outputs; evens and odds in one pass over the stored
// (16-bit) evens.
template <bool kShiftLo, bool kShiftHi>
inline void liftRow(const short* __restrict lo, int sLo, const short* __restrict hi, int sHi, short* __restrict out,
                    int n) {
    int32_t hPrev = deq<kShiftHi>(hi[0], sHi);
    int32_t ePrev = to16(deq<kShiftLo>(lo[0], sLo) - asr(hPrev + hPrev + 1, 1));
    out[0] = static_cast<short>(ePrev);
    for (int i = 1; i < n; ++i) {
        const int32_t h = deq<kShiftHi>(hi[i], sHi);
        const int32_t e = to16(deq<kShiftLo>(lo[i], sLo) - asr(hPrev + h + 1, 1));
        out[2 * i] = static_cast<short>(e);
        out[2 * i - 1] = to16(2 * hPrev + asr(ePrev + e, 1));
        hPrev = h;
        ePrev = e;
    }
    out[2 * n - 1] = to16(2 * hPrev + ePrev);
}

// liftRow with every high value 0 (a sub-band row the encoder left empty, as it does most rows of the
// finer bands): the evens are the low values and each odd is the floor average of the evens around it.
template <bool kShiftLo>
inline void liftRowLowOnly(const short* __restrict lo, int sLo, short* __restrict out, int n) {
    int32_t ePrev = deq<kShiftLo>(lo[0], sLo);
    out[0] = static_cast<short>(ePrev);
    for (int i = 1; i < n; ++i) {
        const int32_t e = deq<kShiftLo>(lo[i], sLo);
        out[2 * i] = static_cast<short>(e);
        out[2 * i - 1] = static_cast<short>(asr(ePrev + e, 1));
        ePrev = e;
    }
    out[2 * n - 1] = static_cast<short>(ePrev);
}

// True when the n values of a sub-band row are all 0, looked at two at a time (n is a multiple of
// 8, so every row of a 4-byte aligned plane is 4-byte aligned).
typedef uint32_t __attribute__((may_alias)) ValuePair;
inline bool zeroRow(const short* row, int n) {
    const ValuePair* w = static_cast<const ValuePair*>(__builtin_assume_aligned(static_cast<const void*>(row), 4));
    for (int i = 0; i < n / 2; i += 4)
        if (w[i] | w[i + 1] | w[i + 2] | w[i + 3]) return false;
    return true;
}

// One row of the horizontal pass: lift(lo, hi) into out, the cheaper way when hi is empty. Returns
// whether the row came out all 0 (lo empty too), in which case it is not written.
// hiState and loState: 0 for a row known to be all 0, 1 for one known not to be, -1 for one to look at.
template <bool kShiftLo, bool kShiftHi>
inline bool liftRowOrZero(const short* lo, int sLo, const short* hi, int sHi, short* out, int n, int hiState = -1,
                          int loState = -1) {
    if (hiState < 0 ? !zeroRow(hi, n) : hiState != 0) {
        liftRow<kShiftLo, kShiftHi>(lo, sLo, hi, sHi, out, n);
        return false;
    }
    if (loState < 0 ? zeroRow(lo, n) : loState == 0) return true;
    liftRowLowOnly<kShiftLo>(lo, sLo, out, n);
    return false;
}

// One level: n x n sub-bands at band (HL, LH, HH, LL) to 2n x 2n at band, through temp. With
// kShift the HL, LH and HH values are dequantised as they are read (and LL too with kShiftLL).
// Rows of H that come out all 0 (empty LH and HH rows) make the vertical pass cheaper where two
// of them meet: there the even output rows are the L rows and the odd ones their floor averages.
// With `rows` (of this level), the HL, LH and HH rows are not looked at.
template <bool kShift, bool kShiftLL>
void inverseLevel(short* band, int n, short* temp, int sHL, int sLH, int sHH, int sLL,
                  const RfxPlaneRows* rows = nullptr, int level = 0) {
    const Level lv(band, n, temp);
    const int w = 2 * n;
    bool zeroH[32];
    for (int y = 0; y < n; ++y) {
        const int hl = rows ? int((rows->hl[level] >> y) & 1) : -1;
        const int lh = rows ? int((rows->lh[level] >> y) & 1) : -1;
        const int hh = rows ? int((rows->hh[level] >> y) & 1) : -1;
        if (liftRowOrZero<kShiftLL, kShift>(lv.LL + y * n, sLL, lv.HL + y * n, sHL, lv.L + y * w, n, hl))
            for (int x = 0; x < w; ++x) lv.L[y * w + x] = 0;
        zeroH[y] = liftRowOrZero<kShift, kShift>(lv.LH + y * n, sLH, lv.HH + y * n, sHH, lv.H + y * w, n, hh, lh);
    }
    // An all-0 H row is written only where a pass that reads it needs it: beside a row that is not.
    for (int y = 0; y < n; ++y)
        if (zeroH[y] && ((y > 0 && !zeroH[y - 1]) || (y + 1 < n && !zeroH[y + 1])))
            for (int x = 0; x < w; ++x) lv.H[y * w + x] = 0;
    // Columns, a row of 2n at a time: output row 2i from L row i and H rows i - 1 and i, then row
    // 2i - 1 from the two stored even rows around it.
    {
        const short* __restrict l = lv.L;
        const short* __restrict h = lv.H;
        short* __restrict e = band;
        if (zeroH[0])
            for (int x = 0; x < w; ++x) e[x] = l[x];
        else
            for (int x = 0; x < w; ++x) e[x] = to16(l[x] - asr(h[x] + h[x] + 1, 1));
    }
    for (int i = 1; i < n; ++i) {
        const short* __restrict l = lv.L + i * w;
        const short* __restrict hp = lv.H + (i - 1) * w;
        const short* __restrict h = lv.H + i * w;
        const short* __restrict ep = band + (2 * i - 2) * w;
        short* __restrict o = band + (2 * i - 1) * w;
        short* __restrict e = band + 2 * i * w;
        if (zeroH[i - 1] && zeroH[i]) {
            for (int x = 0; x < w; x += 2) {
                const int32_t even0 = l[x], even1 = l[x + 1];
                e[x] = static_cast<short>(even0);
                e[x + 1] = static_cast<short>(even1);
                o[x] = static_cast<short>(asr(ep[x] + even0, 1));
                o[x + 1] = static_cast<short>(asr(ep[x + 1] + even1, 1));
            }
            continue;
        }
        // Two columns a step (w is even): half the loop's pointer steps on a machine that pays for each.
        for (int x = 0; x < w; x += 2) {
            const int32_t even0 = to16(l[x] - asr(hp[x] + h[x] + 1, 1));
            const int32_t even1 = to16(l[x + 1] - asr(hp[x + 1] + h[x + 1] + 1, 1));
            e[x] = static_cast<short>(even0);
            e[x + 1] = static_cast<short>(even1);
            o[x] = to16(2 * hp[x] + asr(ep[x] + even0, 1));
            o[x + 1] = to16(2 * hp[x + 1] + asr(ep[x + 1] + even1, 1));
        }
    }
    {
        const short* __restrict h = lv.H + (n - 1) * w;
        const short* __restrict ep = band + (2 * n - 2) * w;
        short* __restrict o = band + (2 * n - 1) * w;
        if (zeroH[n - 1])
            for (int x = 0; x < w; ++x) o[x] = ep[x];
        else
            for (int x = 0; x < w; ++x) o[x] = to16(2 * h[x] + ep[x]);
    }
}

inline int shiftOf(const RfxQuant& q, uint8_t RfxQuant::*member) { return RfxTransform::QuantShift(q.*member); }

// Pixels as one word each: red in byte 0 (blue with bgr), alpha in byte 3, stored at once.
inline uint32_t clampByte(int32_t v) { return static_cast<uint32_t>(v) > 255 ? (v < 0 ? 0 : 255) : static_cast<uint32_t>(v); }

#if QEL_RFX_SSE2

// (a + b + 1) >> 1 on signed 16-bit lanes, exact: a + b == 2 * (a | b) - (a ^ b).
inline __m128i avgUp(__m128i a, __m128i b) {
    return _mm_sub_epi16(_mm_or_si128(a, b), _mm_srai_epi16(_mm_xor_si128(a, b), 1));
}
// (a + b) >> 1 on signed 16-bit lanes, exact: a + b == 2 * (a & b) + (a ^ b).
inline __m128i avgDown(__m128i a, __m128i b) {
    return _mm_add_epi16(_mm_and_si128(a, b), _mm_srai_epi16(_mm_xor_si128(a, b), 1));
}

inline __m128i load(const short* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store(short* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// One row of 8 * C low and high values into 16 * C interleaved outputs, all in registers: the
// neighbours hi[i-1] and e[i+1] come from byte shifts across adjacent vectors, with hi[-1] = hi[0] and
// e[n] = e[n-1] patched into the end lanes. The inputs are shifted left as they are loaded
// (dequantisation; a count of 0 for a band that is already reconstructed).
template <int C>
inline void liftRow(const short* lo, const short* hi, short* out, __m128i sLo, __m128i sHi) {
    const __m128i first = _mm_setr_epi16(-1, 0, 0, 0, 0, 0, 0, 0);
    const __m128i last = _mm_setr_epi16(0, 0, 0, 0, 0, 0, 0, -1);
    __m128i h[C], e[C];
    for (int c = 0; c < C; ++c) h[c] = _mm_sll_epi16(load(hi + 8 * c), sHi);
    for (int c = 0; c < C; ++c) {
        __m128i prev = c ? _mm_srli_si128(h[c - 1], 14) : _mm_and_si128(h[0], first);
        __m128i hm = _mm_or_si128(_mm_slli_si128(h[c], 2), prev);
        e[c] = _mm_sub_epi16(_mm_sll_epi16(load(lo + 8 * c), sLo), avgUp(hm, h[c]));
    }
    for (int c = 0; c < C; ++c) {
        __m128i next = c + 1 < C ? _mm_slli_si128(e[c + 1], 14) : _mm_and_si128(e[c], last);
        __m128i en = _mm_or_si128(_mm_srli_si128(e[c], 2), next);
        __m128i o = _mm_add_epi16(_mm_add_epi16(h[c], h[c]), avgDown(e[c], en));
        store(out + 16 * c, _mm_unpacklo_epi16(e[c], o));
        store(out + 16 * c + 8, _mm_unpackhi_epi16(e[c], o));
    }
}

// Shift counts of one level's bands, in the order HL, LH, HH, LL.
struct Shifts {
    __m128i hl, lh, hh, ll;
};

template <int C>
inline void liftRows(const Level& lv, const Shifts& s) {
    const int n = 8 * C;
    for (int y = 0; y < n; ++y) {
        liftRow<C>(lv.LL + y * n, lv.HL + y * n, lv.L + y * 2 * n, s.ll, s.hl);
        liftRow<C>(lv.LH + y * n, lv.HH + y * n, lv.H + y * 2 * n, s.lh, s.hh);
    }
}

void dwtBand(short* band, int n, short* temp, const Shifts& s) {
    const Level lv(band, n, temp);
    if (n == 8)
        liftRows<1>(lv, s);
    else if (n == 16)
        liftRows<2>(lv, s);
    else
        liftRows<4>(lv, s);
    // Vertical: eight columns at a time, streaming down the rows.
    const int w = 2 * n;
    for (int x = 0; x < w; x += 8) {
        const short* lc = lv.L + x;
        const short* hc = lv.H + x;
        short* oc = band + x;
        __m128i h = load(hc);
        __m128i e = _mm_sub_epi16(load(lc), avgUp(h, h));
        for (int i = 0; i < n; ++i) {
            __m128i hn = h, en = e;
            if (i + 1 < n) {
                hn = load(hc + (i + 1) * w);
                en = _mm_sub_epi16(load(lc + (i + 1) * w), avgUp(h, hn));
            }
            __m128i o = _mm_add_epi16(_mm_add_epi16(h, h), avgDown(e, en));
            store(oc + 2 * i * w, e);
            store(oc + (2 * i + 1) * w, o);
            h = hn;
            e = en;
        }
    }
}

inline __m128i count(int s) { return _mm_cvtsi32_si128(s); }

// Three levels; with `quant` the sub-bands are dequantised as they are read.
void dwtInverse(short* plane, short* temp, const RfxQuant* quant) {
    auto sh = [&](uint8_t RfxQuant::*q) { return count(quant ? RfxTransform::QuantShift(quant->*q) : 0); };
    const __m128i zero = count(0);
    dwtBand(plane + 3840, 8, temp,
            Shifts{sh(&RfxQuant::HL3), sh(&RfxQuant::LH3), sh(&RfxQuant::HH3), sh(&RfxQuant::LL3)});
    dwtBand(plane + 3072, 16, temp, Shifts{sh(&RfxQuant::HL2), sh(&RfxQuant::LH2), sh(&RfxQuant::HH2), zero});
    dwtBand(plane, 32, temp, Shifts{sh(&RfxQuant::HL1), sh(&RfxQuant::LH1), sh(&RfxQuant::HH1), zero});
}

inline __m128i pairs(int lo, int hi) {
    return _mm_set1_epi32(static_cast<int>(static_cast<uint32_t>(static_cast<uint16_t>(lo)) |
                                           (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16)));
}

void colorConvertSse2(const short* y, const short* cb, const short* cr, int count, uint32_t* out, bool bgr) {
    const __m128i kR = _mm_set1_epi16(26378);
    const __m128i kB = _mm_set1_epi16(-15081);
    const __m128i kG = pairs(-22526, 18718);
    const __m128i sum = pairs(1, 1);
    const __m128i diff = pairs(1, -1);
    const __m128i twice = pairs(1, 2);
    const __m128i first = pairs(1, 0);
    const __m128i second = pairs(0, 1);
    const __m128i bias = _mm_set1_epi16(128);
    const __m128i alpha = _mm_set1_epi16(255);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        __m128i vy = load(y + i), vcb = load(cb + i), vcr = load(cr + i);
        __m128i hR = _mm_mulhi_epi16(vcr, kR);
        __m128i hB = _mm_mulhi_epi16(vcb, kB);
        __m128i r[2], g[2], b[2];
        for (int half = 0; half < 2; ++half) {
            __m128i ycr = half ? _mm_unpackhi_epi16(vy, vcr) : _mm_unpacklo_epi16(vy, vcr);
            __m128i ycb = half ? _mm_unpackhi_epi16(vy, vcb) : _mm_unpacklo_epi16(vy, vcb);
            __m128i hh = half ? _mm_unpackhi_epi16(hR, hB) : _mm_unpacklo_epi16(hR, hB);
            __m128i cbcr = half ? _mm_unpackhi_epi16(vcb, vcr) : _mm_unpacklo_epi16(vcb, vcr);
            r[half] = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(ycr, sum), _mm_madd_epi16(hh, first)), 5);
            g[half] = _mm_srai_epi32(
                _mm_add_epi32(_mm_madd_epi16(ycr, diff), _mm_srai_epi32(_mm_madd_epi16(cbcr, kG), 16)), 5);
            b[half] = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(ycb, twice), _mm_madd_epi16(hh, second)), 5);
        }
        // Saturating packs clamp exactly: anything beyond 16 bits is far outside 0..255 already.
        __m128i R = _mm_adds_epi16(_mm_packs_epi32(r[0], r[1]), bias);
        __m128i G = _mm_adds_epi16(_mm_packs_epi32(g[0], g[1]), bias);
        __m128i B = _mm_adds_epi16(_mm_packs_epi32(b[0], b[1]), bias);
        __m128i c0 = _mm_packus_epi16(bgr ? B : R, G);      // c0 0..7, G 0..7
        __m128i c2 = _mm_packus_epi16(bgr ? R : B, alpha);  // c2 0..7, A 0..7
        __m128i c0g = _mm_unpacklo_epi8(c0, _mm_srli_si128(c0, 8));
        __m128i c2a = _mm_unpacklo_epi8(c2, _mm_srli_si128(c2, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi16(c0g, c2a));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4), _mm_unpackhi_epi16(c0g, c2a));
    }
    for (; i < count; ++i) convertOne(y[i], cb[i], cr[i], out + i, bgr);
}

#endif  // QEL_RFX_SSE2

}  // namespace

bool RfxTransform::HasSimd() {
#if QEL_RFX_SSE2
    return true;
#else
    return false;
#endif
}

void RfxTransform::PortableDWTInverse(short* plane, short* temp) {
    inverseLevel<false, false>(plane + 3840, 8, temp, 0, 0, 0, 0);
    inverseLevel<false, false>(plane + 3072, 16, temp, 0, 0, 0, 0);
    inverseLevel<false, false>(plane, 32, temp, 0, 0, 0, 0);
}

void RfxTransform::PortableDequantiseAndInverse(short* plane, const RfxQuant& q, short* temp,
                                                const RfxPlaneRows* rows) {
    inverseLevel<true, true>(plane + 3840, 8, temp, shiftOf(q, &RfxQuant::HL3), shiftOf(q, &RfxQuant::LH3),
                             shiftOf(q, &RfxQuant::HH3), shiftOf(q, &RfxQuant::LL3), rows, 2);
    inverseLevel<true, false>(plane + 3072, 16, temp, shiftOf(q, &RfxQuant::HL2), shiftOf(q, &RfxQuant::LH2),
                              shiftOf(q, &RfxQuant::HH2), 0, rows, 1);
    inverseLevel<true, false>(plane, 32, temp, shiftOf(q, &RfxQuant::HL1), shiftOf(q, &RfxQuant::LH1),
                              shiftOf(q, &RfxQuant::HH1), 0, rows, 0);
}

namespace {

// One pixel as a native word: bytes R, G, B, A (B, G, R, A with kBgr) on a little-endian machine.
// 128 << 5 added to Y before the shift is the + 128 after it, exactly.
// The three channels are clamped one test for all: a value before the shift is in range exactly when
// it lies in 0 to 8191, and most pixels have all three there.
template <bool kBgr>
inline uint32_t convertWord(int32_t Y, int32_t Cb, int32_t Cr) {
    const int32_t y = Y + 4096;
    const int32_t r = y + Cr + asr(26378 * Cr, 16);
    const int32_t g = y - Cr + asr(-22526 * Cb + 18718 * Cr, 16);
    const int32_t b = y + 2 * Cb + asr(-15081 * Cb, 16);
    uint32_t R, G, B;
    if (static_cast<uint32_t>(r | g | b) < 8192) {
        R = static_cast<uint32_t>(r) >> 5, G = static_cast<uint32_t>(g) >> 5, B = static_cast<uint32_t>(b) >> 5;
    } else {
        R = clampByte(asr(r, 5)), G = clampByte(asr(g, 5)), B = clampByte(asr(b, 5));
    }
    return (kBgr ? B | (R << 16) : R | (B << 16)) | (G << 8) | 0xFF000000u;
}

template <bool kBgr>
void convertWords(const short* y, const short* cb, const short* cr, int count, uint32_t* out) {
    int i = 0;
    for (; i + 2 <= count; i += 2) {
        out[i] = convertWord<kBgr>(y[i], cb[i], cr[i]);
        out[i + 1] = convertWord<kBgr>(y[i + 1], cb[i + 1], cr[i + 1]);
    }
    if (i < count) out[i] = convertWord<kBgr>(y[i], cb[i], cr[i]);
}

}  // namespace

void RfxTransform::PortableColorConvert(const short* y, const short* cb, const short* cr, int count, uint32_t* out,
                                        bool bgr) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (bgr)
        convertWords<true>(y, cb, cr, count, out);
    else
        convertWords<false>(y, cb, cr, count, out);
#else
    for (int i = 0; i < count; ++i) convertOne(y[i], cb[i], cr[i], out + i, bgr);
#endif
}

namespace {

// One level of Survey, its side a constant so that every row's look is unrolled.
template <int N>
bool surveyLevel(const short* hl, RfxTileContent& content, uint32_t& hlRows, uint32_t& lhRows, uint32_t& hhRows) {
    const short* lh = hl + N * N;
    const short* hh = lh + N * N;
    uint32_t low = 0, high = 0;
    hlRows = lhRows = hhRows = 0;
    for (int y = 0; y < N; ++y) {
        const uint32_t l = !zeroRow(hl + y * N, N);
        const uint32_t h = !zeroRow(hh + y * N, N);
        // The transform reads the LH row's state only where the HH row is all 0.
        const uint32_t m = h || !zeroRow(lh + y * N, N);
        hlRows |= l << y, hhRows |= h << y, lhRows |= m << y;
        low += l, high += m;
    }
    content.lowRowPixels += 2 * N * low;
    content.highRowPixels += 2 * N * high;
    return (low | high) != 0;
}

}  // namespace

void RfxTransform::Survey(const short* plane, RfxTileContent& content, RfxPlaneRows& rows) {
    bool any = !zeroRow(plane + kLL3Index, 64);
    any |= surveyLevel<32>(plane, content, rows.hl[0], rows.lh[0], rows.hh[0]);
    any |= surveyLevel<16>(plane + 3072, content, rows.hl[1], rows.lh[1], rows.hh[1]);
    any |= surveyLevel<8>(plane + 3840, content, rows.hl[2], rows.lh[2], rows.hh[2]);
    content.components += any;
}

void RfxTransform::ReconstructLL3(short* plane) {
    for (int i = kLL3Index + 1; i < kLL3Index + 64; ++i) plane[i] = to16(plane[i] + plane[i - 1]);
}

int RfxTransform::QuantShift(unsigned q) {
    if (q > 15) q = 15;
    return q > 6 ? static_cast<int>(q) - 1 : 5;
}

void RfxTransform::RefDequantise(short* plane, const RfxQuant& quant) {
    for (const SubBand& sb : kSubBands) {
        int s = QuantShift(quant.*sb.q);
        for (int i = sb.offset; i < sb.offset + sb.size; ++i) {
            // Shifting the bit pattern keeps a negative value's shift defined; the 16-bit store
            // truncates as the sign-extended shift would.
            plane[i] = to16(static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(plane[i])) << s));
        }
    }
}

void RfxTransform::Dequantise(short* plane, const RfxQuant& quant) {
#if QEL_RFX_SSE2
    for (const SubBand& sb : kSubBands) {
        __m128i s = _mm_cvtsi32_si128(QuantShift(quant.*sb.q));
        for (int i = sb.offset; i < sb.offset + sb.size; i += 8) store(plane + i, _mm_sll_epi16(load(plane + i), s));
    }
#else
    RefDequantise(plane, quant);
#endif
}

void RfxTransform::RefDWTInverseBand(short* band, int n, short* temp) {
    const Level lv(band, n, temp);
    for (int y = 0; y < n; ++y) {
        refLift(lv.LL + y * n, lv.HL + y * n, 1, lv.L + y * 2 * n, 1, n);
        refLift(lv.LH + y * n, lv.HH + y * n, 1, lv.H + y * 2 * n, 1, n);
    }
    for (int x = 0; x < 2 * n; ++x) refLift(lv.L + x, lv.H + x, 2 * n, band + x, 2 * n, n);
}

void RfxTransform::RefDWTInverse(short* plane, short* temp) {
    RefDWTInverseBand(plane + 3840, 8, temp);
    RefDWTInverseBand(plane + 3072, 16, temp);
    RefDWTInverseBand(plane, 32, temp);
}

void RfxTransform::DWTInverse(short* plane, short* temp) {
#if QEL_RFX_SSE2
    dwtInverse(plane, temp, nullptr);
#else
    PortableDWTInverse(plane, temp);
#endif
}

void RfxTransform::DequantiseAndInverse(short* plane, const RfxQuant& quant, short* temp, const RfxPlaneRows* rows) {
#if QEL_RFX_SSE2
    (void)rows;
    dwtInverse(plane, temp, &quant);
#else
    PortableDequantiseAndInverse(plane, quant, temp, rows);
#endif
}

void RfxTransform::RefColorConvert(const short* y, const short* cb, const short* cr, int count, uint32_t* out,
                                   bool bgr) {
    for (int i = 0; i < count; ++i) {
        // The formula as written, on 64-bit intermediates so that no input can overflow it.
        int64_t yp = (static_cast<int64_t>(y[i]) + 4096) * 65536;
        int64_t r = asr64(yp + 91914 * static_cast<int64_t>(cr[i]), 21);
        int64_t g = asr64(yp - 22526 * static_cast<int64_t>(cb[i]) - 46818 * static_cast<int64_t>(cr[i]), 21);
        int64_t b = asr64(yp + 115991 * static_cast<int64_t>(cb[i]), 21);
        putPixel(out + i, clamp255(r), clamp255(g), clamp255(b), bgr);
    }
}

void RfxTransform::ColorConvert(const short* y, const short* cb, const short* cr, int count, uint32_t* out, bool bgr) {
#if QEL_RFX_SSE2
    colorConvertSse2(y, cb, cr, count, out, bgr);
#else
    PortableColorConvert(y, cb, cr, count, out, bgr);
#endif
}

}  // namespace Codecs
}  // namespace RDP
