#include "Codecs/CRLGRDecoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "Codecs/RlgrTestEncoder.h"

using RDP::Codecs::CRLGRDecoder;
using rfxtest::BitString;
using rfxtest::RlgrEncode;

namespace {

std::vector<short> Decode(const std::vector<uint8_t>& data, int count, bool rlgr3) {
    std::vector<short> out(static_cast<size_t>(count), 0x5A5A);
    // Exactly sized heap copy: any read past the end is caught by the sanitizer.
    std::vector<uint8_t> copy(data);
    RdpReader in(copy.empty() ? nullptr : copy.data(), copy.size());
    const unsigned char* before = in.p;
    if (rlgr3)
        CRLGRDecoder::RLGR3Decode(in, out.data(), count);
    else
        CRLGRDecoder::RLGR1Decode(in, out.data(), count);
    EXPECT_EQ(before, in.p) << "the cursor does not move";
    return out;
}

std::vector<short> Sparse(std::mt19937& rng) {
    std::vector<short> v(4096, 0);
    for (int i = 0; i < 60; ++i) v[rng() % 4096] = static_cast<short>(static_cast<int>(rng() % 61) - 30);
    return v;
}
std::vector<short> Dense(std::mt19937& rng) {
    std::vector<short> v(4096);
    for (auto& x : v) x = static_cast<short>(static_cast<int>(rng() % 401) - 200);
    return v;
}
std::vector<short> Extreme(std::mt19937& rng) {
    std::vector<short> v(4096);
    const short pick[] = {-32768, 32767, -32767, 1, -1, 0, 0, 0, 16384, -16385};
    for (auto& x : v) x = pick[rng() % 10];
    return v;
}
std::vector<short> Runs(std::mt19937& rng) {
    // Long zero runs of every length, so the run parameter climbs to its limit and comes back down.
    std::vector<short> v(4096, 0);
    size_t i = 0;
    while (i < v.size()) {
        i += rng() % (rng() % 4 ? 40 : 1500);
        if (i < v.size()) v[i++] = static_cast<short>(rng() % 2 ? 7 : -3000);
    }
    return v;
}

}  // namespace

TEST(CRLGRDecoder, RoundTripsBothVariants) {
    std::mt19937 rng(7);
    std::vector<std::pair<const char*, std::vector<short>>> cases = {
        {"all zero", std::vector<short>(4096, 0)},
        {"sparse", Sparse(rng)},
        {"dense", Dense(rng)},
        {"extreme", Extreme(rng)},
        {"runs", Runs(rng)},
        {"ending in a zero run",
         [] {
             std::vector<short> v(4096, 0);
             for (int i = 0; i < 2000; ++i) v[static_cast<size_t>(i)] = static_cast<short>(i % 5 - 2);
             return v;
         }()},
    };
    for (int seed = 0; seed < 20; ++seed) {
        cases.push_back({"dense (more)", Dense(rng)});
        cases.push_back({"runs (more)", Runs(rng)});
    }
    for (const auto& c : cases) {
        for (bool rlgr3 : {false, true}) {
            std::vector<uint8_t> enc = RlgrEncode(c.second.data(), 4096, rlgr3);
            EXPECT_EQ(c.second, Decode(enc, 4096, rlgr3)) << c.first << (rlgr3 ? " RLGR3" : " RLGR1");
        }
    }
}

TEST(CRLGRDecoder, ShortCountsRoundTrip) {
    // An odd count ends an RLGR3 pair after its first value.
    std::mt19937 rng(11);
    for (int count : {1, 2, 3, 5, 17, 1023}) {
        std::vector<short> v(static_cast<size_t>(count));
        for (auto& x : v) x = static_cast<short>(rng() % 3 ? 0 : static_cast<int>(rng() % 100) - 50);
        for (bool rlgr3 : {false, true}) {
            EXPECT_EQ(v, Decode(RlgrEncode(v.data(), count, rlgr3), count, rlgr3)) << count;
        }
    }
}

TEST(CRLGRDecoder, CountZeroOrNegativeWritesNothingAndLargeCountsStopAtOnePlane) {
    std::vector<uint8_t> data = BitString("1 0 0 00 11111111");
    short guard[4] = {1, 2, 3, 4};
    RdpReader in(data.data(), data.size());
    CRLGRDecoder::RLGR1Decode(in, guard, 0);
    CRLGRDecoder::RLGR3Decode(in, guard, -5);
    EXPECT_EQ(1, guard[0]);
    EXPECT_EQ(4, guard[3]);

    std::vector<short> big(5000, 0x5A5A);
    CRLGRDecoder::RLGR3Decode(in, big.data(), 5000);
    for (size_t i = 4096; i < big.size(); ++i) ASSERT_EQ(0x5A5A, big[i]) << i;
}

// Hand-made streams. In run-length mode a value is: escapes (0 bits), 1, run (k bits), sign,
// Golomb-Rice code (unary ones, 0, kr bits); the first value of a stream has k = 1, kr = 1.
struct HandCase {
    const char* what;
    const char* bits;
    int count;
    bool rlgr3;
    std::vector<std::pair<int, short>> nonzero;  // everything else 0
};

TEST(CRLGRDecoder, ParameterCases) {
    const HandCase cases[] = {
        {"one escape skips 2 (k stays 1)", "0 1 0 0 00", 4, false, {{2, 1}}},
        // kp 8,12 -> k 1,1; 16,20 -> k 2,2; 24 -> k 3: skips 2+2+4+4+8 = 20, then kp 28, k 3.
        {"five escapes: kp 28, k 3", "00000 1 000 0 00", 22, false, {{20, 1}}},
        {"run length read with the updated k", "00000 1 011 1 00", 40, false, {{23, -1}}},
        // 18 escapes take kp from 8 to 80 (2,2,4,4,...,512,512 = 2044); then k stays 10: two more
        // escapes skip 1024 each (4092); run 2 of 10 bits leaves the value at 4094.
        {"kp stops at 80", "000000000000000000 00 1 0000000010 0 00", 4096, false, {{4094, 1}}},
        {"escape with fewer terms left stops", "0 0 1 0 0 00", 3, false, {}},
        // Two escapes leave 1 term with k 2; the run "11" (3) does not fit.
        {"run longer than the terms left stops", "00 1 11 0 00", 5, false, {}},
        {"run using up all terms leaves the value out", "0 1 1 0 00", 3, false, {}},
        {"sign bit negates", "1 0 1 10 1", 1, false, {{0, -4}}},
        // After one run-length value kp is 2 (k 0) and krp 6 (kr 0): Golomb-Rice mode, m in unary.
        {"RLGR1 m 0 -> 0", "1 0 0 00  0", 2, false, {{0, 1}}},
        {"RLGR1 m 1 -> -1", "1 0 0 00  10", 2, false, {{0, 1}, {1, -1}}},
        {"RLGR1 m 2 -> 1", "1 0 0 00  110", 2, false, {{0, 1}, {1, 1}}},
        {"RLGR1 m 3 -> -2", "1 0 0 00  1110", 2, false, {{0, 1}, {1, -2}}},
        // RLGR3 pair: sum 3 (1110), first coded value in 2 bits: 10 = 2 -> 1; second 1 -> -1.
        {"RLGR3 pair", "1 0 0 00  1110 10", 3, true, {{0, 1}, {1, 1}, {2, -1}}},
        {"RLGR3 with one term left writes only the first", "1 0 0 00  1110 10", 2, true, {{0, 1}, {1, 1}}},
        {"RLGR3 first value zero", "1 0 0 00  10 0", 3, true, {{0, 1}, {2, -1}}},
    };
    for (const HandCase& c : cases) {
        std::vector<short> expected(static_cast<size_t>(c.count), 0);
        for (auto& nz : c.nonzero) expected[static_cast<size_t>(nz.first)] = nz.second;
        EXPECT_EQ(expected, Decode(BitString(c.bits), c.count, c.rlgr3)) << c.what;
    }
}

TEST(CRLGRDecoder, GolombRiceParameterAdapts) {
    // krp starts at 8 (kr 1). The first value's code has vk = q ones; its kr bits follow. The second
    // value (k 0 now, Golomb-Rice mode) is read with the adapted kr, which shows in how many bits its
    // remainder takes: kr = krp >> 3.
    struct Case {
        const char* what;
        const char* bits;
        std::vector<short> expected;
    };
    const Case cases[] = {
        // vk 0: krp 6, kr 0 -> second code "10" is m 1 -> -1
        {"vk 0 lowers krp by 2", "1 0 0 0 0   10", {1, -1}},
        // vk 1: krp stays 8, kr 1 -> second code "0 1" is m 1 -> -1
        {"vk 1 keeps krp", "1 0 0 10 0   0 1", {3, -1}},
        // vk 5: krp 13, kr 1 -> "0 1" is m 1
        {"vk 5 raises krp by 5", "1 0 0 111110 0   0 1", {11, -1}},
        // vk 9: krp 8 + 9 = 17 (kr 2) -> second code "0 11" is m 3 -> -2
        {"large vk raises kr", "1 0 0 1111111110 1   0 11", {20, -2}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, Decode(BitString(c.bits), 2, false)) << c.what;
    }
}

TEST(CRLGRDecoder, DataEndingEarlyStillFillsEveryValue) {
    // With no data left, run-length mode reads a run of 0 and a value of 1, Golomb-Rice mode zeros:
    // the pattern 1, 0, 0 repeats to the last of the 4,096 values, in both variants.
    for (bool rlgr3 : {false, true}) {
        std::vector<short> out = Decode({}, 4096, rlgr3);
        for (int i = 0; i < 4096; ++i) ASSERT_EQ(i % 3 == 0 ? 1 : 0, out[static_cast<size_t>(i)]) << i;
    }
    // A field cut by the end takes the bits that are left as a number of that many bits: after five
    // escapes (20 zeros, k 3) the run length "11" of 3 wanted bits is 3, not 6.
    std::vector<short> out = Decode(BitString("00000 1 11"), 30, false);
    EXPECT_EQ(1, out[23]);
    for (int i = 0; i < 23; ++i) EXPECT_EQ(0, out[static_cast<size_t>(i)]) << i;
}

TEST(CRLGRDecoder, TruncatedEncodingsNeverReadPastTheData) {
    std::mt19937 rng(3);
    std::vector<short> v = Dense(rng);
    for (bool rlgr3 : {false, true}) {
        std::vector<uint8_t> enc = RlgrEncode(v.data(), 4096, rlgr3);
        for (size_t cut : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(9), enc.size() / 2, enc.size() - 1}) {
            std::vector<uint8_t> part(enc.begin(), enc.begin() + static_cast<long>(cut));
            std::vector<short> out = Decode(part, 4096, rlgr3);
            // The values before the cut are intact.
            size_t good = cut > 16 ? 8 : 0;
            for (size_t i = 0; i < good; ++i) ASSERT_EQ(v[i], out[i]);
        }
    }
}
