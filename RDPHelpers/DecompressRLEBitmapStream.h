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
#include <memory>
#include <new>

#include "Codecs/CRowBands.h"
#include "Codecs/RdpImageLimits.h"
#include "Graphics/RdpColor.h"
#include "PAL/RdpTrace.h"
#include "RDPHelpers/DecompressPlanar.h"
#include "Utils/RdpBuffer.h"

namespace RDPHelpers {

// Colour readers: one source pixel to one output word with alpha 0xFF. The 8-bit reader keeps the
// palette index in byte 0: the RLE orders XOR indices, so a decode through a palette keeps each
// pixel's index beside its colour (see rle::Decoder). The 15/16-bit widenings copy bits only, so
// XOR on output words equals XOR on source.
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
//
// kPaletted (8-bit pixels): each pixel is written as its palette colour at once, and its index goes
// to `indexRows` (two rows of width bytes: the current one and the one below), where the orders that
// XOR the previous scanline read it. One pass over the pixels, as at the other depths; the values
// the orders handle (fg_, colours read) stay indices, with black index 0 and white 0xFF.
template <class Reader, class P, RlePath Path, bool kBanded = false, bool kPaletted = false>
class Decoder {
public:
    Decoder(uint32_t* dst, unsigned width, unsigned height, size_t stride, const uint8_t* src, uint32_t length,
            const uint32_t* palette = nullptr, uint8_t* indexRows = nullptr)
        : src_(RdpReader(src, length)), w_(width), stride_(stride) {
        SetPalette(palette, indexRows);
        if (width && height) {
            row_ = dst + size_t{height - 1} * stride;
            rowsLeft_ = height - 1;
        } else {
            row_ = dst;
            col_ = width;  // with rowsLeft_ 0: the first pixel of any order fails
            firstLine_ = false;
        }
    }
    Decoder(RDP::Codecs::CRowBands& bands, const uint8_t* src, uint32_t length, const uint32_t* palette = nullptr,
            uint8_t* indexRows = nullptr)
        : src_(RdpReader(src, length)), w_(bands.width()), stride_(bands.width()), bands_(&bands) {
        SetPalette(palette, indexRows);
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
    void SetPalette(const uint32_t* palette, uint8_t* indexRows) {
        static_assert(!kPaletted || Reader::kBytes == 1, "only 8-bit pixels go through a palette");
        pal_ = palette;
        ix_ = indexRows;
        ixBelow_ = indexRows ? indexRows + w_ : nullptr;
    }
    // What an XOR with the foreground changes: an index, or a colour without its alpha (pixels above
    // are opaque; XOR keeps their alpha).
    static constexpr uint32_t kXorBits = kPaletted ? 0xFFu : ~kAlpha;
    // The colour of an index (or of an 8-bit value as the orders handle it).
    uint32_t Pixel(uint32_t v) const { return pal_[v & 0xFF] | kAlpha; }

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

    // Writes n pixels from the current position on. Fast: `fast(d, x, m)` fills m pixels of one row
    // segment at d, column x. Reference: `ref(d, x)` writes the one pixel at d, column x. The previous
    // scanline of a pixel at d is d + stride_ (its index ixBelow_[x]); it exists whenever the order
    // did not start on the first scanline.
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
                if (kPaletted) std::swap(ix_, ixBelow_);
            }
            if (Path == RlePath::Fast) {
                const uint32_t m = std::min<uint32_t>(n, w_ - col_);
                fast(row_ + col_, col_, m);
                col_ += m;
                n -= m;
            } else {
                ref(row_ + col_, col_);
                ++col_;
                --n;
            }
        }
        return true;
    }

    bool Fill(uint32_t n, uint32_t c) {
        if constexpr (kPaletted) {
            const uint32_t p = Pixel(c);
            const uint8_t v = static_cast<uint8_t>(c);
            return Emit(
                n,
                [this, p, v](uint32_t* d, unsigned x, uint32_t m) {
                    std::fill_n(d, m, p);
                    std::memset(ix_ + x, v, m);
                },
                [this, p, v](uint32_t* d, unsigned x) { *d = p, ix_[x] = v; });
        }
        return Emit(
            n, [c](uint32_t* d, unsigned, uint32_t m) { std::fill_n(d, m, c); },
            [c](uint32_t* d, unsigned) { *d = c; });
    }

    // A pixel of the previous scanline XOR `x` (the foreground, or 0 for a plain copy).
    void XorBelow(uint32_t* d, unsigned col, uint32_t x) {
        if constexpr (kPaletted) {
            const uint32_t v = ixBelow_[col] ^ x;
            ix_[col] = static_cast<uint8_t>(v);
            *d = Pixel(v);
        } else {
            *d = d[stride_] ^ x;
        }
    }

    bool BgRun(uint32_t n, bool insert) {
        if (!n) return true;
        const size_t w = stride_;
        const uint32_t fg = fg_, fgx = fg_ & kXorBits;
        if (firstLine_) {
            if (insert && !Fill(1, fg)) return false;
            return Fill(n - insert, kBlack);
        }
        if (insert && !Emit(
                          1, [this, fgx](uint32_t* d, unsigned x, uint32_t) { XorBelow(d, x, fgx); },
                          [this, fgx](uint32_t* d, unsigned x) { XorBelow(d, x, fgx); }))
            return false;
        return Emit(
            n - insert,
            [this, w](uint32_t* d, unsigned x, uint32_t m) {
                std::memcpy(d, d + w, size_t{m} * 4);
                if constexpr (kPaletted) std::memcpy(ix_ + x, ixBelow_ + x, m);
            },
            [this](uint32_t* d, unsigned x) { XorBelow(d, x, 0); });
    }

    bool FgRun(uint32_t n) {
        if (firstLine_) return Fill(n, fg_);
        const size_t w = stride_;
        const uint32_t fgx = fg_ & kXorBits;
        return Emit(
            n,
            [this, w, fgx](uint32_t* __restrict d, unsigned x, uint32_t m) {
                if constexpr (kPaletted) {
                    const uint32_t* const pal = pal_;
                    uint8_t* __restrict ix = ix_ + x;
                    const uint8_t* __restrict below = ixBelow_ + x;
                    for (uint32_t i = 0; i < m; ++i) {
                        const uint32_t v = below[i] ^ fgx;
                        ix[i] = static_cast<uint8_t>(v);
                        d[i] = pal[v] | kAlpha;
                    }
                } else {
                    const uint32_t* __restrict a = d + w;
                    for (uint32_t i = 0; i < m; ++i) d[i] = a[i] ^ fgx;
                }
            },
            [this, fgx](uint32_t* d, unsigned x) { XorBelow(d, x, fgx); });
    }

    // Mask bits, least significant first: 1 is a foreground pixel, 0 a background one.
    bool FgBgImage(uint32_t n, const uint8_t* mask) {
        const size_t w = stride_;
        const uint32_t fg = fg_, fgx = fg_ & kXorBits;
        const bool first = firstLine_;
        uint32_t bit = 0;
        if constexpr (kPaletted) {
            // Values are indices: the background is index 0 on the first scanline.
            const uint32_t* const pal = pal_;
            return Emit(
                n,
                [&](uint32_t* __restrict d, unsigned x, uint32_t m) {
                    uint8_t* __restrict ix = ix_ + x;
                    const uint8_t* __restrict below = ixBelow_ + x;
                    // the row below's indices, or none on the first scanline
                    const auto put = [&](uint32_t i, uint32_t on) {
                        const uint32_t v = (first ? 0 : below[i]) ^ (fgx & (0u - on));
                        ix[i] = static_cast<uint8_t>(v);
                        d[i] = pal[v] | kAlpha;
                    };
                    uint32_t i = 0;
                    // whole mask bytes, eight pixels at a time
                    if (!(bit & 7)) {
                        for (; i + 8 <= m; i += 8, bit += 8) {
                            const uint32_t byte = mask[bit >> 3];
                            for (unsigned k = 0; k < 8; ++k) put(i + k, (byte >> k) & 1);
                        }
                    }
                    for (; i < m; ++i, ++bit) put(i, (mask[bit >> 3] >> (bit & 7)) & 1);
                },
                [&](uint32_t* d, unsigned x) {
                    const uint32_t on = 0u - ((mask[bit >> 3] >> (bit & 7)) & 1);
                    ++bit;
                    if (first) {
                        ix_[x] = static_cast<uint8_t>(fgx & on);
                        *d = Pixel(fgx & on);
                    } else {
                        XorBelow(d, x, fgx & on);
                    }
                });
        }
        return Emit(
            n,
            [&](uint32_t* __restrict d, unsigned, uint32_t m) {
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
            [&](uint32_t* d, unsigned) {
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
        if constexpr (kPaletted) {
            const uint32_t* const pal = pal_;
            return Emit(
                n,
                [this, pal, &s](uint32_t* __restrict d, unsigned x, uint32_t m) {
                    std::memcpy(ix_ + x, s, m);
                    for (uint32_t i = 0; i < m; ++i) d[i] = pal[s[i]] | kAlpha;
                    s += m;
                },
                [this, &s](uint32_t* d, unsigned x) {
                    ix_[x] = *s;
                    *d = Pixel(*s++);
                });
        }
        return Emit(
            n,
            [&s](uint32_t* d, unsigned, uint32_t m) {
                for (uint32_t i = 0; i < m; ++i, s += Reader::kBytes) d[i] = Reader::template Read<P>(s);
            },
            [&s](uint32_t* d, unsigned) {
                *d = Reader::template Read<P>(s);
                s += Reader::kBytes;
            });
    }

    // Alternates a and b, starting with a; the phase carries across row ends.
    bool Dither(uint32_t n, uint32_t a, uint32_t b) {
        uint32_t phase = 0;
        const uint32_t pa = kPaletted ? Pixel(a) : a, pb = kPaletted ? Pixel(b) : b;
        return Emit(
            n,
            [&](uint32_t* __restrict d, unsigned x, uint32_t m) {
                // in pairs, after a b that ends the last segment's pair
                uint8_t* const ix = kPaletted ? ix_ + x : nullptr;
                const auto put = [&](uint32_t i, bool odd) {
                    d[i] = odd ? pb : pa;
                    if constexpr (kPaletted) ix[i] = static_cast<uint8_t>(odd ? b : a);
                };
                uint32_t i = 0;
                if ((phase & 1) && m) put(i++, true);
                for (; i + 2 <= m; i += 2) put(i, false), put(i + 1, true);
                if (i < m) put(i, false);
                phase += m;
            },
            [&](uint32_t* d, unsigned x) {
                const bool odd = phase++ & 1;
                *d = odd ? pb : pa;
                if constexpr (kPaletted) ix_[x] = static_cast<uint8_t>(odd ? b : a);
            });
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
    const uint32_t* pal_ = nullptr;  // kPaletted: the 256 colours
    uint8_t* ix_ = nullptr;          // kPaletted: the current row's indices
    uint8_t* ixBelow_ = nullptr;     // kPaletted: the previous scanline's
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

// The two rows of indices of a paletted decode: on the stack up to kStackWidth pixels a row.
class IndexRows {
public:
    explicit IndexRows(unsigned width) {
        if (width > kStackWidth) heap_.reset(new (std::nothrow) uint8_t[2 * size_t{width}]);
        rows_ = width > kStackWidth ? heap_.get() : stack_;
    }
    uint8_t* get() const { return rows_; }

private:
    static constexpr unsigned kStackWidth = 1024;
    uint8_t stack_[2 * kStackWidth];
    std::unique_ptr<uint8_t[]> heap_;
    uint8_t* rows_;
};

}  // namespace rle

// Decodes one 8-bit interleaved RLE bitmap through `palette` (256 pixels of type P) into
// destination, as BitmapDecompressRLE_RDP5 with ColorReader8 followed by the palette, in one pass.
template <class P, RlePath Path = RlePath::Fast>
bool BitmapDecompressRLE8(uint8_t* destination, size_t destinationBytes, uint16_t width, uint16_t height,
                          const uint8_t* source, uint32_t length, const uint32_t* palette, uint32_t stride = 0) {
    static_assert(P::kBytes == 4, "RLE bitmaps decode to 4-byte pixels");
    if (!RDP::ImageFitsStrided(width, height, stride, 4, destinationBytes) ||
        (reinterpret_cast<uintptr_t>(destination) & 3) || !palette)
        return false;
    if (!source && length) return false;
    const rle::IndexRows rows(width);
    if (!rows.get()) return false;
    rle::Decoder<ColorReader8, P, Path, false, true> decoder(reinterpret_cast<uint32_t*>(destination), width, height,
                                                             stride ? stride : width, source, length, palette,
                                                             rows.get());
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

// Raw 8-bit rows through the palette, each into the row rowAt(y) gives.
template <class RowAt>
void RawRows8(unsigned width, unsigned height, const uint8_t* src, const uint32_t* palette, RowAt&& rowAt) {
    for (unsigned y = 0; y < height; ++y, src += width) {
        uint32_t* d = rowAt(y);
        for (unsigned x = 0; x < width; ++x) d[x] = palette[src[x]] | kAlpha;
    }
}

template <class P>
bool Decode8(uint32_t* dst, size_t dstBytes, uint16_t width, uint16_t height, const uint8_t* src, uint32_t length,
             bool compressed, uint32_t stride, const uint32_t* palette) {
    if (compressed)
        return BitmapDecompressRLE8<P>(reinterpret_cast<uint8_t*>(dst), dstBytes, width, height, src, length, palette,
                                       stride);
    if (uint64_t{length} < uint64_t{width} * height) return false;
    const size_t step = stride ? stride : width;
    RawRows8(width, height, src, palette, [&](unsigned y) { return dst + size_t{height - 1 - y} * step; });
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

template <class P>
bool DecodeBands8(RDP::Codecs::CRowBands& bands, const uint8_t* src, uint32_t length, bool compressed,
                  const uint32_t* palette) {
    const unsigned width = bands.width(), height = bands.height();
    if (compressed) {
        const IndexRows rows(width);
        if (!rows.get()) return false;
        Decoder<ColorReader8, P, RlePath::Fast, true, true> decoder(bands, src, length, palette, rows.get());
        if (!decoder.Run()) return false;
    } else {
        if (uint64_t{length} < uint64_t{width} * height) return false;
        RawRows8(width, height, src, palette, [&](unsigned) { return bands.Next(); });
    }
    bands.Finish();
    return true;
}

}  // namespace rle

// Decodes one classic bitmap a band of rows at a time through `bands`, which gives its size and
// takes each finished band (8-bit pixels through the palette as they are decoded). A failed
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
                ok = palette && rle::DecodeBands8<P>(bands, source, length, compressed, palette);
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
// palette (entries are pixels of type P), through which each pixel is written as it is decoded.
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
                ok = palette &&
                     rle::Decode8<P>(dst, destinationBytes, width, height, source, length, compressed, stride, palette);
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
