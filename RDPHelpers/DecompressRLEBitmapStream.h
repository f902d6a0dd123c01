#pragma once
// Classic RDP bitmaps (codec id 0xFFFF) into 4-byte pixels: raw rows at 8, 15, 16, 24 and 32 bits
// per pixel, interleaved RLE at 8 to 24, planar at 32. Sources hold their bottom row first; the
// destination is packed rows, top row first.
//
// The interleaved RLE decoder follows the published decoding procedure, including where a real
// server's pixels depend on it: whether an order draws with "first scanline" meanings is decided
// when the order starts (an order that begins on the bottom row keeps those meanings when it runs
// on into the next row), and leaving the first scanline cancels a pending foreground insertion.
// Every order's length bytes, colours and mask bytes are checked against the source; undefined
// orders, streams that describe more or fewer pixels than the image, and short streams fail.
//
// Pixel writing exists twice: the fast path writes whole row segments (fills, copies, XOR runs,
// mask bytes eight pixels at a time); the reference path writes pixel by pixel with the scanline
// checks. Tests compare the two.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Codecs/CRowBands.h"
#include "Codecs/RdpImageLimits.h"
#include "Graphics/RdpColor.h"
#include "PAL/RdpTrace.h"
#include "RDPHelpers/DecompressPlanar.h"
#include "Utils/RdpBuffer.h"

namespace RDPHelpers {

// Colour readers: one source pixel to one output word with alpha 0xFF. The 8-bit reader keeps the
// palette index in byte 0; indices are mapped once the image is decoded, because the RLE orders
// XOR indices. The 15/16-bit widenings copy bits only, so XOR on output words equals XOR on source.
struct ColorReader8 {
    static constexpr unsigned kBytes = 1;
    template <class P>
    static uint32_t Read(const uint8_t* s) {
        return 0xFF000000u | s[0];
    }
};
struct ColorReader15 {
    static constexpr unsigned kBytes = 2;
    template <class P>
    static uint32_t Read(const uint8_t* s) {
        const unsigned v = s[0] | (s[1] << 8);
        return P::Make(RdpExpand5((v >> 10) & 0x1F), RdpExpand5((v >> 5) & 0x1F), RdpExpand5(v & 0x1F));
    }
};
struct ColorReader16 {
    static constexpr unsigned kBytes = 2;
    template <class P>
    static uint32_t Read(const uint8_t* s) {
        const unsigned v = s[0] | (s[1] << 8);
        return P::Make(RdpExpand5(v >> 11), RdpExpand6((v >> 5) & 0x3F), RdpExpand5(v & 0x1F));
    }
};
struct ColorReader24 {
    static constexpr unsigned kBytes = 3;
    template <class P>
    static uint32_t Read(const uint8_t* s) {
        return P::Make(s[2], s[1], s[0]);
    }
};

enum class RlePath { Fast, Reference };

namespace rle {

constexpr uint32_t kAlpha = 0xFF000000u;
constexpr uint32_t kBlack = 0xFF000000u;
constexpr uint32_t kWhite = 0xFFFFFFFFu;

// One decode of one bitmap. Position: the current destination row (stream scanline k lands on
// destination row height - 1 - k, so the previous scanline is the row below, `stride` pixels on),
// the column in it and the rows still above it. Banded, the rows come from a CRowBands, which keeps
// the row below each band's bottom row at its usual place.
template <class Reader, class P, RlePath Path, bool kBanded = false>
class Decoder {
public:
    Decoder(uint32_t* dst, unsigned width, unsigned height, size_t stride, const uint8_t* src, uint32_t length)
        : src_(RdpReader(src, length)), w_(width), stride_(stride) {
        if (width && height) {
            row_ = dst + size_t{height - 1} * stride;
            rowsLeft_ = height - 1;
        } else {
            row_ = dst;
            col_ = width;  // with rowsLeft_ 0: the first pixel of any order fails
            firstLine_ = false;
        }
    }
    Decoder(RDP::Codecs::CRowBands& bands, const uint8_t* src, uint32_t length)
        : src_(RdpReader(src, length)), w_(bands.width()), stride_(bands.width()), bands_(&bands) {
        if (bands.width() && bands.height()) {
            row_ = bands.Next();
            rowsLeft_ = bands.height() - 1;
        } else {
            col_ = w_;
            firstLine_ = false;
        }
    }

    bool Run() {
        while (!src_.empty()) {
            if (firstLine_ && (!onFirstRow_ || col_ == w_)) {
                firstLine_ = false;
                insertFg_ = false;
            }
            const uint8_t header = src_.in_uint8();
            if (!Order(header)) return false;
        }
        return rowsLeft_ == 0 && col_ == w_;
    }

private:
    enum Kind {
        kBgRun,
        kFgRun,
        kFgBgImage,
        kColorRun,
        kColorImage,
        kSetFgFgRun,
        kSetFgFgBgImage,
        kDitheredRun,
        kSpecialFgBg1,
        kSpecialFgBg2,
        kWhitePixel,
        kBlackPixel,
    };

    bool Order(uint8_t header) {
        Kind kind;
        uint32_t len = 0;
        bool ok;
        if (header < 0xA0) {
            // regular orders: 3-bit code, 5-bit length
            static constexpr Kind kRegular[5] = {kBgRun, kFgRun, kFgBgImage, kColorRun, kColorImage};
            kind = kRegular[header >> 5];
            ok = kind == kFgBgImage ? ShortMaskLength(header & 0x1F, len) : ShortLength(header & 0x1F, 32, len);
        } else if (header < 0xC0) {
            return Bad(header);
        } else if (header < 0xF0) {
            // lite orders: 4-bit code, 4-bit length
            static constexpr Kind kLite[3] = {kSetFgFgRun, kSetFgFgBgImage, kDitheredRun};
            kind = kLite[(header >> 4) - 0x0C];
            ok = kind == kSetFgFgBgImage ? ShortMaskLength(header & 0x0F, len) : ShortLength(header & 0x0F, 16, len);
        } else {
            switch (header) {
                case 0xF0: kind = kBgRun; break;
                case 0xF1: kind = kFgRun; break;
                case 0xF2: kind = kFgBgImage; break;
                case 0xF3: kind = kColorRun; break;
                case 0xF4: kind = kColorImage; break;
                case 0xF6: kind = kSetFgFgRun; break;
                case 0xF7: kind = kSetFgFgBgImage; break;
                case 0xF8: kind = kDitheredRun; break;
                case 0xF9: kind = kSpecialFgBg1; len = 8; break;
                case 0xFA: kind = kSpecialFgBg2; len = 8; break;
                case 0xFD: kind = kWhitePixel; len = 1; break;
                case 0xFE: kind = kBlackPixel; len = 1; break;
                default: return Bad(header);
            }
            ok = header > 0xF8 || MegaLength(len);
        }
        if (!ok) return false;

        if (kind == kBgRun) {
            // Two background runs in a row: the second starts with one foreground pixel.
            const bool insert = insertFg_;
            insertFg_ = true;
            return BgRun(len, insert);
        }
        insertFg_ = false;
        switch (kind) {
            case kSetFgFgRun:
                if (!ReadColor(fg_)) return false;
                // fall through
            case kFgRun:
                return FgRun(len);
            case kSetFgFgBgImage:
                if (!ReadColor(fg_)) return false;
                // fall through
            case kFgBgImage: {
                // the mask's bytes as a field of their own; the pixel loop walks them by pointer
                RdpReader mask;
                if (!src_.in_sub(mask, (size_t{len} + 7) / 8)) return false;
                return FgBgImage(len, mask.p);
            }
            case kColorRun: {
                uint32_t c;
                return ReadColor(c) && Fill(len, c);
            }
            case kColorImage:
                return ColorImage(len);
            case kDitheredRun: {
                uint32_t a, b;
                return ReadColor(a) && ReadColor(b) && Dither(2 * len, a, b);
            }
            case kSpecialFgBg1: {
                static constexpr uint8_t kMask = 0x03;
                return FgBgImage(8, &kMask);
            }
            case kSpecialFgBg2: {
                static constexpr uint8_t kMask = 0x05;
                return FgBgImage(8, &kMask);
            }
            case kWhitePixel:
                return Fill(1, kWhite);
            case kBlackPixel:
                return Fill(1, kBlack);
            default:
                return false;
        }
    }

    bool Bad(uint8_t header) {
        RDP::RdpTrace::print(11, " BAD bitmap opcode 0x%x\n", header);
        return false;
    }

    // A short length field: 0 means an extra byte plus `bias`.
    bool ShortLength(uint32_t field, uint32_t bias, uint32_t& len) {
        if (field) {
            len = field;
            return true;
        }
        if (!src_.has(1)) return false;
        len = src_.in_uint8() + bias;
        return true;
    }
    // A mask order's short length counts bytes of mask (8 pixels); 0 means an extra byte plus 1 pixels.
    bool ShortMaskLength(uint32_t field, uint32_t& len) {
        if (field) {
            len = field * 8;
            return true;
        }
        if (!src_.has(1)) return false;
        len = src_.in_uint8() + 1u;
        return true;
    }
    bool MegaLength(uint32_t& len) {
        if (!src_.has(2)) return false;
        len = src_.in_uint16_le();
        return true;
    }
    bool ReadColor(uint32_t& c) {
        RdpReader pixel;
        if (!src_.in_sub(pixel, Reader::kBytes)) return false;
        c = Reader::template Read<P>(pixel.p);
        return true;
    }

    // Writes n pixels from the current position on. Fast: `fast(d, m)` fills m pixels of one row
    // segment at d. Reference: `ref(d)` writes the one pixel at d. The previous scanline of a pixel
    // at d is d + stride_; it exists whenever the order did not start on the first scanline.
    template <class Fast, class Ref>
    bool Emit(uint32_t n, Fast&& fast, Ref&& ref) {
        while (n) {
            if (col_ == w_) {
                if (!rowsLeft_) return false;  // more pixels than the image holds
                --rowsLeft_;
                if (kBanded)
                    row_ = bands_->Next();
                else
                    row_ -= stride_;
                col_ = 0;
                onFirstRow_ = false;
            }
            if (Path == RlePath::Fast) {
                const uint32_t m = std::min<uint32_t>(n, w_ - col_);
                fast(row_ + col_, m);
                col_ += m;
                n -= m;
            } else {
                ref(row_ + col_);
                ++col_;
                --n;
            }
        }
        return true;
    }

    bool Fill(uint32_t n, uint32_t c) {
        return Emit(
            n, [c](uint32_t* d, uint32_t m) { std::fill_n(d, m, c); }, [c](uint32_t* d) { *d = c; });
    }

    bool BgRun(uint32_t n, bool insert) {
        if (!n) return true;
        const size_t w = stride_;
        const uint32_t fg = fg_, fgx = fg_ & ~kAlpha;
        if (firstLine_) {
            if (insert && !Fill(1, fg)) return false;
            return Fill(n - insert, kBlack);
        }
        if (insert && !Emit(
                          1, [w, fgx](uint32_t* d, uint32_t) { *d = d[w] ^ fgx; },
                          [w, fgx](uint32_t* d) { *d = d[w] ^ fgx; }))
            return false;
        return Emit(
            n - insert, [w](uint32_t* d, uint32_t m) { std::memcpy(d, d + w, size_t{m} * 4); },
            [w](uint32_t* d) { *d = d[w]; });
    }

    bool FgRun(uint32_t n) {
        if (firstLine_) return Fill(n, fg_);
        const size_t w = stride_;
        const uint32_t fgx = fg_ & ~kAlpha;  // pixels above are opaque; XOR keeps their alpha
        return Emit(
            n,
            [w, fgx](uint32_t* __restrict d, uint32_t m) {
                const uint32_t* __restrict a = d + w;
                for (uint32_t i = 0; i < m; ++i) d[i] = a[i] ^ fgx;
            },
            [w, fgx](uint32_t* d) { *d = d[w] ^ fgx; });
    }

    // Mask bits, least significant first: 1 is a foreground pixel, 0 a background one.
    bool FgBgImage(uint32_t n, const uint8_t* mask) {
        const size_t w = stride_;
        const uint32_t fg = fg_, fgx = fg_ & ~kAlpha;
        const bool first = firstLine_;
        uint32_t bit = 0;
        return Emit(
            n,
            [&](uint32_t* __restrict d, uint32_t m) {
                const uint32_t* __restrict a = d + w;
                uint32_t i = 0;
                // whole mask bytes, eight pixels at a time
                if (!(bit & 7)) {
                    for (; i + 8 <= m; i += 8, bit += 8) {
                        const uint32_t byte = mask[bit >> 3];
                        if (first) {
                            for (unsigned k = 0; k < 8; ++k) d[i + k] = (byte >> k) & 1 ? fg : kBlack;
                        } else {
                            for (unsigned k = 0; k < 8; ++k) d[i + k] = a[i + k] ^ (fgx & (0u - ((byte >> k) & 1)));
                        }
                    }
                }
                for (; i < m; ++i, ++bit) {
                    const uint32_t set = (mask[bit >> 3] >> (bit & 7)) & 1;
                    d[i] = first ? (set ? fg : kBlack) : a[i] ^ (fgx & (0u - set));
                }
            },
            [&](uint32_t* d) {
                const bool set = (mask[bit >> 3] >> (bit & 7)) & 1;
                ++bit;
                if (first)
                    *d = set ? fg : kBlack;
                else
                    *d = set ? (d[w] ^ fg) | kAlpha : d[w];
            });
    }

    bool ColorImage(uint32_t n) {
        // the run's pixels as a field of their own; the pixel loop walks them by pointer
        RdpReader pixels;
        if (!src_.in_sub(pixels, size_t{n} * Reader::kBytes)) return false;
        const uint8_t* s = pixels.p;
        return Emit(
            n,
            [&s](uint32_t* d, uint32_t m) {
                for (uint32_t i = 0; i < m; ++i, s += Reader::kBytes) d[i] = Reader::template Read<P>(s);
            },
            [&s](uint32_t* d) {
                *d = Reader::template Read<P>(s);
                s += Reader::kBytes;
            });
    }

    // Alternates a and b, starting with a; the phase carries across row ends.
    bool Dither(uint32_t n, uint32_t a, uint32_t b) {
        uint32_t phase = 0;
        return Emit(
            n,
            [&](uint32_t* d, uint32_t m) {
                for (uint32_t i = 0; i < m; ++i) d[i] = ((phase + i) & 1) ? b : a;
                phase += m;
            },
            [&](uint32_t* d) { *d = (phase++ & 1) ? b : a; });
    }

    RdpReader src_;
    uint32_t* row_ = nullptr;
    const unsigned w_;
    const size_t stride_;  // pixels from one destination row to the next
    unsigned col_ = 0;
    unsigned rowsLeft_ = 0;
    bool onFirstRow_ = true;
    bool firstLine_ = true;  // orders starting now use the first-scanline meanings
    bool insertFg_ = false;
    uint32_t fg_ = kWhite;
    RDP::Codecs::CRowBands* bands_ = nullptr;
};

}  // namespace rle

// Decodes one interleaved RLE bitmap into destination (destinationBytes bytes, 4-byte aligned; rows
// `stride` pixels apart, 0 for packed rows). With ColorReader8 the pixels hold palette indices in
// byte 0.
template <class Reader, class P, RlePath Path = RlePath::Fast>
bool BitmapDecompressRLE_RDP5(uint8_t* destination, size_t destinationBytes, uint16_t width, uint16_t height,
                              const uint8_t* source, uint32_t length, uint32_t stride = 0) {
    static_assert(P::kBytes == 4, "RLE bitmaps decode to 4-byte pixels");
    if (!RDP::ImageFitsStrided(width, height, stride, 4, destinationBytes) ||
        (reinterpret_cast<uintptr_t>(destination) & 3))
        return false;
    if (!source && length) return false;
    rle::Decoder<Reader, P, Path> decoder(reinterpret_cast<uint32_t*>(destination), width, height,
                                          stride ? stride : width, source, length);
    return decoder.Run();
}

namespace rle {

// Raw rows, bottom row first, each into the row rowAt(y) gives (y counts rows as they arrive).
template <class Reader, class P, class RowAt>
void RawRows(unsigned width, unsigned height, const uint8_t* src, RowAt&& rowAt) {
    for (unsigned y = 0; y < height; ++y) {
        uint32_t* d = rowAt(y);
        for (unsigned x = 0; x < width; ++x, src += Reader::kBytes) d[x] = Reader::template Read<P>(src);
    }
}

struct ColorReader32 {
    static constexpr unsigned kBytes = 4;
    template <class P>
    static uint32_t Read(const uint8_t* s) {
        return P::Make(s[2], s[1], s[0]);
    }
};

template <class Reader, class P>
bool Decode(uint32_t* dst, size_t dstBytes, uint16_t width, uint16_t height, const uint8_t* src, uint32_t length,
            bool compressed, uint32_t stride) {
    if (compressed)
        return BitmapDecompressRLE_RDP5<Reader, P>(reinterpret_cast<uint8_t*>(dst), dstBytes, width, height, src,
                                                   length, stride);
    if (uint64_t{length} < uint64_t{width} * height * Reader::kBytes) return false;
    const size_t step = stride ? stride : width;
    RawRows<Reader, P>(width, height, src, [&](unsigned y) { return dst + size_t{height - 1 - y} * step; });
    return true;
}

// A classic bitmap below 32 bits per pixel (or raw at 32) a band of rows at a time.
template <class Reader, class P>
bool DecodeBands(RDP::Codecs::CRowBands& bands, const uint8_t* src, uint32_t length, bool compressed) {
    const unsigned width = bands.width(), height = bands.height();
    if (compressed) {
        Decoder<Reader, P, RlePath::Fast, true> decoder(bands, src, length);
        if (!decoder.Run()) return false;
    } else {
        if (uint64_t{length} < uint64_t{width} * height * Reader::kBytes) return false;
        RawRows<Reader, P>(width, height, src, [&](unsigned) { return bands.Next(); });
    }
    bands.Finish();
    return true;
}

}  // namespace rle

// Decodes one classic bitmap a band of rows at a time through `bands`, which gives its size and
// takes each finished band (8-bit pixels are mapped through the palette band by band). A failed
// decode leaves the bands already drawn and draws none of the unfinished one.
template <class P>
int DecompressRLEBitmapStreamInBands(RDP::Codecs::CRowBands& bands, const uint8_t* source, uint32_t length,
                                     uint16_t bitsPerPixel, bool compressed, const uint32_t* palette) {
    bool ok = false;
    if (bands.width() > 0xFFFF || bands.height() > 0xFFFF || (!source && length)) {
        ok = false;
    } else {
        switch (bitsPerPixel) {
            case 8:
                if (palette) {
                    bands.setPalette(palette);
                    ok = rle::DecodeBands<ColorReader8, P>(bands, source, length, compressed);
                }
                break;
            case 15: ok = rle::DecodeBands<ColorReader15, P>(bands, source, length, compressed); break;
            case 16: ok = rle::DecodeBands<ColorReader16, P>(bands, source, length, compressed); break;
            case 24: ok = rle::DecodeBands<ColorReader24, P>(bands, source, length, compressed); break;
            case 32:
                ok = compressed ? DecompressPlanarInBands<P>(bands, source, length, false)
                                : rle::DecodeBands<rle::ColorReader32, P>(bands, source, length, false);
                break;
            default: break;
        }
    }
    if (!ok) RDP::RdpTrace::print(0, "Assert Failure: failed to decompress bitmap");
    return ok ? 1 : 0;
}

// Decodes one classic bitmap into destination (destinationBytes bytes, 4-byte aligned; rows
// `stride` pixels apart, 0 for packed rows). 8-bit bitmaps, raw or compressed, need the 256-entry
// palette (entries are pixels of type P); they hold palette indices until the whole bitmap has
// decoded, so a failed one leaves indices behind.
template <class P>
int DecompressRLEBitmapStream(uint8_t* destination, size_t destinationBytes, uint16_t width, uint16_t height,
                              const uint8_t* source, uint32_t length, uint16_t bitsPerPixel, bool compressed,
                              const uint32_t* palette, uint32_t stride = 0) {
    bool ok = false;
    uint32_t* const dst = reinterpret_cast<uint32_t*>(destination);
    if (!RDP::ImageFitsStrided(width, height, stride, 4, destinationBytes) ||
        (reinterpret_cast<uintptr_t>(destination) & 3) || (!source && length)) {
        ok = false;
    } else {
        switch (bitsPerPixel) {
            case 8:
                if (palette) {
                    ok = rle::Decode<ColorReader8, P>(dst, destinationBytes, width, height, source, length, compressed,
                                                      stride);
                    const size_t step = stride ? stride : width;
                    for (size_t y = 0; ok && y < height; ++y) {
                        uint32_t* row = dst + y * step;
                        for (size_t x = 0; x < width; ++x) row[x] = palette[row[x] & 0xFF] | rle::kAlpha;
                    }
                }
                break;
            case 15:
                ok = rle::Decode<ColorReader15, P>(dst, destinationBytes, width, height, source, length, compressed,
                                                   stride);
                break;
            case 16:
                ok = rle::Decode<ColorReader16, P>(dst, destinationBytes, width, height, source, length, compressed,
                                                   stride);
                break;
            case 24:
                ok = rle::Decode<ColorReader24, P>(dst, destinationBytes, width, height, source, length, compressed,
                                                   stride);
                break;
            case 32:
                ok = compressed ? DecompressPlanar<P>(destination, destinationBytes, width, height, source, length,
                                                      false, stride)
                                : rle::Decode<rle::ColorReader32, P>(dst, destinationBytes, width, height, source,
                                                                     length, false, stride);
                break;
            default:
                break;
        }
    }
    if (!ok) RDP::RdpTrace::print(0, "Assert Failure: failed to decompress bitmap");
    return ok ? 1 : 0;
}

extern template int DecompressRLEBitmapStream<RdpColorRGBA>(uint8_t*, size_t, uint16_t, uint16_t, const uint8_t*,
                                                            uint32_t, uint16_t, bool, const uint32_t*, uint32_t);
extern template int DecompressRLEBitmapStreamInBands<RdpColorRGBA>(RDP::Codecs::CRowBands&, const uint8_t*, uint32_t,
                                                                   uint16_t, bool, const uint32_t*);

}  // namespace RDPHelpers
