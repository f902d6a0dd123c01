/*
 * Holds the fast and portable forms of the RemoteFX tile arithmetic to the reference form, bit for
 * bit. Inputs are planes of 4096 coefficients, the finest sub-bands first and LL3 last, and for
 * the inverse transform a plain 2-D version written here serves as a second opinion. The steps are
 * tested alone (shift table, dequantisation, LL3 summing, inverse transform, colour conversion),
 * then dequantisation and transform fused. Random inputs come from fixed seeds, so a failing round
 * can be repeated.
 */
#include "Codecs/RfxTransform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using RDP::Codecs::RfxQuant;
using RDP::Codecs::RfxTransform;

namespace {

// 16 bytes is the alignment that aligned 128-bit loads need; the scratch planes are of this type
// too and so have it as well.
struct alignas(16) Plane {
    short v[4096];
};

// Keeps the low 16 bits, as a 16-bit lane would: 49152 becomes -16384.
short to16(int v) { return static_cast<short>(static_cast<uint16_t>(v)); }
// Rounds towards minus infinity like an arithmetic shift, where plain division would round towards
// zero: -3 gives -2, not -1.
int floorHalf(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

// Plain reference of one inverse level on 2-D arrays, from the lifting rules.
void PlainLevel(short* band, int n) {
    const int w = 2 * n;
    auto at = [&](int sub, int r, int c) { return static_cast<int>(band[sub * n * n + r * n + c]); };  // HL LH HH LL
    std::vector<std::vector<int>> L(static_cast<size_t>(n), std::vector<int>(static_cast<size_t>(w)));
    std::vector<std::vector<int>> H = L;
    // The even outputs are finished first because each odd one reads the evens on both sides. With
    // lo {10, 10} and hi {3, 5} the evens are 10 - 3 = 7 and 10 - 4 = 6, then the odds are 6 + 6 =
    // 12 and 10 + 6 = 16. Each output is cut to 16 bits before it is used again.
    auto lift = [&](const std::vector<int>& lo, const std::vector<int>& hi, std::vector<int>& out) {
        for (int i = 0; i < n; ++i) out[2 * i] = to16(lo[i] - floorHalf(hi[i > 0 ? i - 1 : 0] + hi[i] + 1));
        for (int i = 0; i < n; ++i) {
            int next = i + 1 < n ? out[2 * i + 2] : out[2 * i];
            out[2 * i + 1] = to16(2 * hi[i] + floorHalf(out[2 * i] + next));
        }
    };
    for (int r = 0; r < n; ++r) {
        std::vector<int> ll(n), hl(n), lh(n), hh(n);
        for (int c = 0; c < n; ++c) {
            hl[c] = at(0, r, c);
            lh[c] = at(1, r, c);
            hh[c] = at(2, r, c);
            ll[c] = at(3, r, c);
        }
        std::vector<int> out(static_cast<size_t>(w));
        // Rows go first: LL with HL makes the low half, LH with HH the high half, and the column
        // pass below joins the two.
        lift(ll, hl, out);
        L[r] = out;
        lift(lh, hh, out);
        H[r] = out;
    }
    for (int c = 0; c < w; ++c) {
        std::vector<int> lo(n), hi(n), out(static_cast<size_t>(w));
        for (int r = 0; r < n; ++r) {
            lo[r] = L[r][c];
            hi[r] = H[r][c];
        }
        lift(lo, hi, out);
        // Overwriting the band in place is possible because L and H already hold everything read
        // from it. The result is one square of side w, without sub-bands.
        for (int r = 0; r < w; ++r) band[r * w + c] = static_cast<short>(out[r]);
    }
}

// Must run from coarse to fine: the 256 outputs written at 3840 are the LL band of the level at
// 3072 (3072 + 3 * 256), whose 1024 outputs are in turn the LL band of the level at 0.
void PlainInverse(short* plane) {
    PlainLevel(plane + 3840, 8);
    PlainLevel(plane + 3072, 16);
    PlainLevel(plane, 32);
}

void Random(Plane& p, std::mt19937& rng, int range) {
    // Both ends are included. With a range of 32768 the top value does not fit a short and wraps
    // to -32768.
    for (short& v : p.v) v = static_cast<short>(static_cast<int>(rng() % (2 * range + 1)) - range);
}

// Empties about half the rows of every sub-band, as encoders leave most rows of the finer bands:
// rows of zeros next to each other, next to rows that are not, and rows of the LL band too.
void EmptyRows(Plane& p, std::mt19937& rng) {
    const int levels[][2] = {{3840, 8}, {3072, 16}, {0, 32}};
    for (const auto& lv : levels)
        for (int sub = 0; sub < 4; ++sub) {
            if (sub == 3 && lv[1] != 8) continue;  // the finer levels' LL is the coarser level's output
            for (int row = 0; row < lv[1]; ++row)
                if (rng() % 2) std::memset(&p.v[lv[0] + (sub * lv[1] + row) * lv[1]], 0, lv[1] * sizeof(short));
        }
}

}  // namespace

TEST(RfxTransform, ShiftTable) {
    // The shift is q - 1, held between 5 and 14; values past the 4-bit range stay at 14 too.
    const int expected[16] = {5, 5, 5, 5, 5, 5, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    for (unsigned q = 0; q < 16; ++q) EXPECT_EQ(expected[q], RfxTransform::QuantShift(q)) << q;
    EXPECT_EQ(14, RfxTransform::QuantShift(16));
    EXPECT_EQ(14, RfxTransform::QuantShift(255));
}

TEST(RfxTransform, DequantisationFollowsTheSubBandLayout) {
    // Each sub-band gets its own quantisation value, so the shift shows which entry every index used.
    RfxQuant q;
    q.LL3 = 7;
    q.LH3 = 8;
    q.HL3 = 9;
    q.HH3 = 10;
    q.LH2 = 11;
    q.HL2 = 12;
    q.HH2 = 13;
    q.LH1 = 14;
    q.HL1 = 15;
    // Gives the minimum shift of 5, so that all ten sub-bands have different shifts, 5 to 14.
    q.HH1 = 3;
    struct Range {
        int from, to, q;
    };
    const Range layout[] = {{0, 1024, 15},    {1024, 2048, 14}, {2048, 3072, 3}, {3072, 3328, 12}, {3328, 3584, 11},
                            {3584, 3840, 13}, {3840, 3904, 9},  {3904, 3968, 8}, {3968, 4032, 10}, {4032, 4096, 7}};
    for (bool fast : {false, true}) {
        Plane p;
        // With ones in the plane, each result is the bare power of two of its shift; even 1 << 14
        // = 16384 still fits 16 bits.
        for (short& v : p.v) v = 1;
        p.v[5] = -1;
        p.v[4095] = 3;  // 3 << 6 = 192
        if (fast)
            RfxTransform::Dequantise(p.v, q);
        else
            RfxTransform::RefDequantise(p.v, q);
        for (const Range& r : layout) {
            int s = RfxTransform::QuantShift(static_cast<unsigned>(r.q));
            for (int i = r.from; i < r.to; ++i) {
                int expected = i == 5 ? to16(-(1 << s)) : (i == 4095 ? 3 << s : 1 << s);
                ASSERT_EQ(to16(expected), p.v[i]) << "index " << i << (fast ? " fast" : " ref");
            }
        }
    }
    // Results are kept to 16 bits: 3 << 14 wraps, -3 << 14 too.
    Plane a, b;
    std::mt19937 rng(5);
    Random(a, rng, 32768);
    a.v[0] = 3;
    a.v[1] = -3;
    b = a;
    RfxQuant big;
    big.HL1 = 15;
    RfxTransform::Dequantise(a.v, big);
    RfxTransform::RefDequantise(b.v, big);
    // 49152 wraps to -16384, and -49152 on the next line to 16384.
    EXPECT_EQ(to16(3 << 14), a.v[0]);
    EXPECT_EQ(to16(-3 * 16384), a.v[1]);
    EXPECT_EQ(0, std::memcmp(a.v, b.v, sizeof a.v));
}

TEST(RfxTransform, LL3DifferencesAreSummedInIndexOrder) {
    Plane p;
    for (short& v : p.v) v = 1;
    RfxTransform::ReconstructLL3(p.v);
    for (int i = 0; i < 4032; ++i) ASSERT_EQ(1, p.v[i]);
    // Index 4040, the first of the second row, must be 9; a sum restarted on each row would give
    // 1.
    for (int i = 0; i < 64; ++i) ASSERT_EQ(i + 1, p.v[4032 + i]) << i;  // across rows, not per row
}

TEST(RfxTransform, ImpulsesInEverySubBandMatchThePlainReference) {
    // One non-zero coefficient at a corner, an inner position and the last position of each sub-band of
    // each level: the first even output reuses hi[0], the last odd one uses 2 * hi[n-1] + out[2n-2].
    struct Level {
        int base, n;
    };
    const Level levels[] = {{3840, 8}, {3072, 16}, {0, 32}};
    for (const Level& lv : levels) {
        // LL is tried at the coarsest level only, since the finer levels' LL slots are where the
        // coarser sub-bands are stored.
        for (int sub = 0; sub < (lv.n == 8 ? 4 : 3); ++sub) {
            int nn = lv.n * lv.n;
            for (int pos : {0, lv.n + 1, nn / 2 + lv.n / 2, nn - 1}) {
                // 32767 forces wrapping: doubled in the odd step it is 65534, which is -2 in 16
                // bits. A form that saturates instead would differ here.
                for (int value : {100, -77, 32767}) {
                    // temp is never initialised and goes from one form to the next with leftovers
                    // in it, so no result may depend on what it held before.
                    Plane plain = {}, ref = {}, fast = {}, portable = {}, temp;
                    plain.v[lv.base + sub * nn + pos] = static_cast<short>(value);
                    ref = fast = portable = plain;
                    PlainInverse(plain.v);
                    RfxTransform::RefDWTInverse(ref.v, temp.v);
                    RfxTransform::DWTInverse(fast.v, temp.v);
                    RfxTransform::PortableDWTInverse(portable.v, temp.v);
                    ASSERT_EQ(0, std::memcmp(plain.v, portable.v, sizeof plain.v))
                        << "portable n " << lv.n << " sub " << sub << " pos " << pos << " value " << value;
                    ASSERT_EQ(0, std::memcmp(plain.v, ref.v, sizeof plain.v))
                        << "ref n " << lv.n << " sub " << sub << " pos " << pos << " value " << value;
                    ASSERT_EQ(0, std::memcmp(plain.v, fast.v, sizeof plain.v))
                        << "fast n " << lv.n << " sub " << sub << " pos " << pos << " value " << value;
                }
            }
        }
    }
}

TEST(RfxTransform, FastTransformIsBitExactOnRandomAndExtremePlanes) {
    std::mt19937 rng(9);
    for (int round = 0; round < 30; ++round) {
        Plane a, b, c, d, temp;
        // Ten rounds of small values, then full range. Every fifth round has only the two
        // extremes, and every third has empty rows, which shortcuts for rows of zeros must not
        // change; round 4 combines both.
        Random(a, rng, round < 10 ? 300 : 32768);
        if (round % 5 == 4) {
            for (short& v : a.v) v = rng() % 2 ? 32767 : -32768;
        }
        if (round % 3 == 1) EmptyRows(a, rng);
        b = c = d = a;
        RfxTransform::PortableDWTInverse(d.v, temp.v);
        RfxTransform::DWTInverse(a.v, temp.v);
        RfxTransform::RefDWTInverse(b.v, temp.v);
        PlainInverse(c.v);
        // All forms are compared with b, so together the three checks prove that the four agree.
        ASSERT_EQ(0, std::memcmp(a.v, b.v, sizeof a.v)) << round;
        ASSERT_EQ(0, std::memcmp(c.v, b.v, sizeof a.v)) << round;
        ASSERT_EQ(0, std::memcmp(d.v, b.v, sizeof a.v)) << "portable " << round;
    }
}

TEST(RfxTransform, FusedDequantisationAndTransformMatchTheSteps) {
    std::mt19937 rng(13);
    for (int round = 0; round < 40; ++round) {
        Plane a, b, c, temp;
        Random(a, rng, round % 2 ? 40 : 32768);
        if (round % 3 == 1) EmptyRows(a, rng);
        b = c = a;
        RfxQuant q;
        // Pointers to all ten fields let each sub-band draw its own value from 0 to 15, so a fused
        // form that takes a neighbour's shift is caught.
        uint8_t* v[10] = {&q.LL3, &q.LH3, &q.HL3, &q.HH3, &q.LH2, &q.HL2, &q.HH2, &q.LH1, &q.HL1, &q.HH1};
        for (uint8_t* x : v) *x = static_cast<uint8_t>(rng() % 16);
        RfxTransform::DequantiseAndInverse(a.v, q, temp.v);
        RfxTransform::PortableDequantiseAndInverse(c.v, q, temp.v);
        // ReconstructLL3 is not called on this side, so the fused forms must leave the LL3
        // differences unsummed as well.
        RfxTransform::RefDequantise(b.v, q);
        RfxTransform::RefDWTInverse(b.v, temp.v);
        ASSERT_EQ(0, std::memcmp(a.v, b.v, sizeof a.v)) << round;
        ASSERT_EQ(0, std::memcmp(c.v, b.v, sizeof a.v)) << "portable " << round;
    }
}

TEST(RfxTransform, ColourConversionConstantsAndClamps) {
    struct Case {
        short y, cb, cr;
        uint8_t r, g, b;
    };
    // The grey rows pin luma to (y + 4096) / 32, rounded down and clamped: 4064 gives 255, 4063
    // gives 254 and -4064 gives 1.
    const Case cases[] = {
        {0, 0, 0, 128, 128, 128},
        {4064, 0, 0, 255, 255, 255},
        {4063, 0, 0, 254, 254, 254},
        {-4096, 0, 0, 0, 0, 0},
        {-4095, 0, 0, 0, 0, 0},
        {-4064, 0, 0, 1, 1, 1},
        {32767, 0, 0, 255, 255, 255},
        {-32768, 0, 0, 0, 0, 0},
        // 91914 / 2^21 per unit of Cr: 1000 -> +43.8
        {0, 0, 1000, 171, 105, 128},
        {0, 1000, 0, 128, 117, 183},
        {0, -1000, -1000, 84, 161, 72},
        // The formula's 32-bit intermediates would overflow here; the result is the exact value, clamped.
        {32767, 32767, 32767, 255, 68, 255},
        {32767, -32768, 32767, 255, 255, 0},
        {-32768, -32768, -32768, 0, 187, 0},
        {28000, -30000, 0, 255, 255, 0},
        {30000, -19000, -20000, 188, 255, 14},
    };
    for (const Case& c : cases) {
        for (int form = 0; form < 3; ++form) {
            for (bool bgr : {false, true}) {
                // Eight copies so that the vector path sees the case too.
                std::vector<short> y(8, c.y), cb(8, c.cb), cr(8, c.cr);
                std::vector<uint32_t> out(8);
                if (form == 0)
                    RfxTransform::RefColorConvert(y.data(), cb.data(), cr.data(), 8, out.data(), bgr);
                else if (form == 1)
                    RfxTransform::ColorConvert(y.data(), cb.data(), cr.data(), 8, out.data(), bgr);
                else
                    RfxTransform::PortableColorConvert(y.data(), cb.data(), cr.data(), 8, out.data(), bgr);
                // Reading bytes rather than the 32-bit value pins the order in memory: red or blue
                // first as bgr says, alpha last.
                const uint8_t* px = reinterpret_cast<const uint8_t*>(out.data());
                EXPECT_EQ(bgr ? c.b : c.r, px[0]) << c.y << "," << c.cb << "," << c.cr;
                EXPECT_EQ(c.g, px[1]) << c.y << "," << c.cb << "," << c.cr;
                EXPECT_EQ(bgr ? c.r : c.b, px[2]) << c.y << "," << c.cb << "," << c.cr;
                EXPECT_EQ(0xFF, px[3]);
            }
        }
    }
}

TEST(RfxTransform, FastColourConversionIsBitExact) {
    std::vector<short> y, cb, cr;
    const short edges[] = {-32768, -32767, -20000, -4097, -4096, -4064, -1,   0,
                           1,      4063,   4064,   4065,  20000, 32766, 32767};
    // Every combination of the 15 edge values, 3375 pixels, so extremes meet in all three
    // components at once.
    for (short a : edges)
        for (short b : edges)
            for (short c : edges) {
                y.push_back(a);
                cb.push_back(b);
                cr.push_back(c);
            }
    std::mt19937 rng(1);
    for (int i = 0; i < 40000; ++i) {
        // Full-range values mostly end up clamped, which hides small rounding differences; the
        // 6000 range leaves more channels unclamped.
        int range = i % 2 ? 6000 : 32768;
        y.push_back(static_cast<short>(static_cast<int>(rng() % (2 * range)) - range));
        cb.push_back(static_cast<short>(static_cast<int>(rng() % (2 * range)) - range));
        cr.push_back(static_cast<short>(static_cast<int>(rng() % (2 * range)) - range));
    }
    // That is 43372 pixels, which leaves 4 after the last group of eight.
    int n = static_cast<int>(y.size()) - 3;  // not a multiple of 8: the tail goes through the scalar end
    for (bool bgr : {false, true}) {
        std::vector<uint32_t> a(y.size()), b(y.size()), c(y.size());
        RfxTransform::ColorConvert(y.data(), cb.data(), cr.data(), n, a.data(), bgr);
        RfxTransform::RefColorConvert(y.data(), cb.data(), cr.data(), n, b.data(), bgr);
        RfxTransform::PortableColorConvert(y.data(), cb.data(), cr.data(), n, c.data(), bgr);
        for (int i = 0; i < n; ++i) ASSERT_EQ(b[i], a[i]) << i << ": " << y[i] << "," << cb[i] << "," << cr[i];
        for (int i = 0; i < n; ++i) ASSERT_EQ(b[i], c[i]) << "portable " << i << ": " << y[i] << "," << cb[i] << "," << cr[i];
    }
}
