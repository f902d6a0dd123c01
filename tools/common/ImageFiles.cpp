/*
 * Converts pictures between files and RgbaImage, whose pixels are tightly packed rows of four
 * bytes, R, G, B, A, top row first. PNG goes through libpng, while xwd window dumps are parsed and
 * built by hand. ReadImage looks at the first bytes of a file and hands the path to ReadPng or
 * ReadXwd. Each function returns false with a reason in error when it fails, and both readers
 * check the sizes a file claims before they allocate the pixels.
 */
#include "common/ImageFiles.h"

#include "common/OutputFile.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace QelTools {

namespace {

// Images beyond this many pixels are refused before anything is allocated.
const uint64_t kMaxPixels = 8192ull * 8192ull;

struct FileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

// The casts come before the shifts because a uint8_t promotes to int, where a top byte of 0x80 or
// more would be shifted into the sign bit.
uint32_t ReadBe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Scales the bits of value under mask to 0..255.
uint8_t Channel(uint32_t value, uint32_t mask) {
    // An empty mask would leave the loop below without a bit to find, and the division without a
    // divisor.
    if (mask == 0) return 0;
    unsigned shift = 0;
    while (!(mask & (1u << shift))) ++shift;
    const uint32_t max = mask >> shift;
    const uint32_t v = (value & mask) >> shift;
    // Half of max is added to round to nearest. With mask 0xF800 and value 0x8000, shift is 11,
    // max 31 and v 16, so the result is (4080 + 15) / 31 = 132; a full 31 gives 255.
    return static_cast<uint8_t>((v * 255u + max / 2) / max);
}

}  // namespace

bool WritePng(const std::string& path, const RgbaImage& image, std::string& error) {
    // The exact size match keeps every row pointer computed below inside the pixel vector.
    if (image.width == 0 || image.height == 0 ||
        image.pixels.size() != static_cast<size_t>(image.width) * image.height * 4) {
        error = "no image to write";
        return false;
    }
    File file(OpenOutput(path));  // a device or FIFO in place
    if (!file) {
        error = "cannot create " + path;
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        error = "libpng could not start";
        return false;
    }
    // libpng reports an error in any later call by jumping back here. Both png and info are set
    // before this point and not reassigned afterwards, so they still hold good values for the
    // cleanup, and file closes itself on return.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = "libpng failed writing " + path;
        return false;
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < image.height; ++y) {
        png_write_row(png, image.pixels.data() + static_cast<size_t>(y) * image.width * 4);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool ReadPng(const std::string& path, RgbaImage& image, std::string& error) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = "cannot open " + path;
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        error = "libpng could not start";
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        error = "libpng failed reading " + path;
        return false;
    }
    png_init_io(png, file.get());
    png_read_info(png, info);
    const uint32_t width = png_get_image_width(png, info);
    const uint32_t height = png_get_image_height(png, info);
    // The product is taken in 64 bits, since two large 32-bit sides could wrap around to a small
    // number and pass the limit.
    if (width == 0 || height == 0 || static_cast<uint64_t>(width) * height > kMaxPixels) {
        png_destroy_read_struct(&png, &info, nullptr);
        error = "image size out of range";
        return false;
    }
    // Whatever the stored form, rows come out as 8-bit RGBA.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    // Opaque alpha is added only to rows that have none; alpha stored in the file, or expanded
    // from its transparency data, is kept.
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    // Each row is decoded straight into a slot of width * 4 bytes, so a longer row would overrun
    // it.
    if (png_get_rowbytes(png, info) != static_cast<size_t>(width) * 4) {
        png_destroy_read_struct(&png, &info, nullptr);
        error = "unexpected PNG row layout";
        return false;
    }
    // The caller's image changes from here on, so after a later failure it may be only partly
    // filled; its contents count only when true is returned.
    image.width = width;
    image.height = height;
    image.pixels.assign(static_cast<size_t>(width) * height * 4, 0);
    for (uint32_t y = 0; y < height; ++y) png_read_row(png, image.pixels.data() + static_cast<size_t>(y) * width * 4, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

bool ReadXwd(const std::string& path, RgbaImage& image, std::string& error) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = "cannot open " + path;
        return false;
    }
    uint8_t head[100];
    if (std::fread(head, 1, sizeof(head), file.get()) != sizeof(head)) {
        error = "xwd header cut short";
        return false;
    }
    uint32_t field[25];
    // The header words are big-endian whatever byteOrder says; that field governs only the pixels.
    for (int i = 0; i < 25; ++i) field[i] = ReadBe32(head + 4 * i);
    const uint32_t headerSize = field[0], version = field[1], format = field[2];
    const uint32_t width = field[4], height = field[5], byteOrder = field[7];
    const uint32_t bitsPerPixel = field[11], bytesPerLine = field[12], visualClass = field[13];
    const uint32_t masks[3] = {field[14], field[15], field[16]};
    const uint32_t colours = field[19];
    // ZPixmap of a TrueColor or DirectColor visual: the masks give the channels.
    if (version != 7 || format != 2 || (visualClass != 4 && visualClass != 5)) {
        error = "only ZPixmap dumps of true-colour visuals are read";
        return false;
    }
    if (bitsPerPixel != 16 && bitsPerPixel != 24 && bitsPerPixel != 32) {
        error = "unsupported bits per pixel in xwd";
        return false;
    }
    // A line may be longer than its pixels because of padding, but never shorter, or the pixel
    // loop would read past row. At 24 bits, a width of 3 needs 9 bytes and a line of 12 is
    // accepted. The headerSize limit keeps the unsigned subtraction below from wrapping.
    if (width == 0 || height == 0 || static_cast<uint64_t>(width) * height > kMaxPixels ||
        static_cast<uint64_t>(bytesPerLine) < static_cast<uint64_t>(width) * bitsPerPixel / 8 || headerSize < 100 ||
        colours > 65536) {
        error = "xwd sizes out of range";
        return false;
    }
    // 100 header bytes are already consumed. What remains before the pixels is the window name and
    // 12 bytes per colour entry: a header of 115 with no colours skips 15.
    const long skip = static_cast<long>(headerSize - 100) + static_cast<long>(colours) * 12;
    if (std::fseek(file.get(), skip, SEEK_CUR) != 0) {
        error = "xwd cut short";
        return false;
    }
    std::vector<uint8_t> row(bytesPerLine);
    const unsigned bytes = bitsPerPixel / 8;
    image.width = width;
    image.height = height;
    image.pixels.assign(static_cast<size_t>(width) * height * 4, 0);
    for (uint32_t y = 0; y < height; ++y) {
        // The whole line is read, padding included, so that the next read starts at the next row.
        if (std::fread(row.data(), 1, bytesPerLine, file.get()) != bytesPerLine) {
            error = "xwd pixels cut short";
            return false;
        }
        uint8_t* out = image.pixels.data() + static_cast<size_t>(y) * width * 4;
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* in = row.data() + static_cast<size_t>(x) * bytes;
            uint32_t value = 0;
            for (unsigned b = 0; b < bytes; ++b) {
                // The loop builds value from its most significant byte down. For 32 bits with
                // byteOrder 0, the bytes 33 22 11 00 (hex) are taken from index 3 to 0 and give
                // 0x00112233.
                const unsigned at = byteOrder == 0 ? bytes - 1 - b : b;  // 0: least significant byte first
                value = value << 8 | in[at];
            }
            out[4 * x] = Channel(value, masks[0]);
            out[4 * x + 1] = Channel(value, masks[1]);
            out[4 * x + 2] = Channel(value, masks[2]);
            out[4 * x + 3] = 0xFF;
        }
    }
    return true;
}

bool WriteXwd(const std::string& path, const RgbaImage& image, std::string& error) {
    if (image.width == 0 || image.height == 0 ||
        image.pixels.size() != static_cast<size_t>(image.width) * image.height * 4) {
        error = "no image to write";
        return false;
    }
    static const char kName[] = "qelrdp-pattern";  // window name, NUL included
    const uint32_t headerSize = 100 + sizeof(kName);
    // The order must match the indexes ReadXwd uses: byte order 0 at 7, 32 bits per pixel at 11,
    // the line length at 12, the masks at 14 to 16 and no colours at 19.
    const uint32_t field[25] = {headerSize, 7, 2, 24, image.width, image.height, 0, 0, 32, 0, 32, 32,
                                image.width * 4, 4, 0xFF0000, 0xFF00, 0xFF, 8, 256, 0, image.width,
                                image.height, 0, 0, 0};
    std::vector<uint8_t> out;
    out.reserve(headerSize + image.pixels.size());
    for (uint32_t v : field) {
        // Most significant byte first, as ReadBe32 expects: 115 becomes 00 00 00 73 in hex.
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
    }
    out.insert(out.end(), kName, kName + sizeof(kName));
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
        // B, G, R, pad: the value 0x00RRGGBB least significant byte first.
        out.push_back(image.pixels[i + 2]);
        out.push_back(image.pixels[i + 1]);
        out.push_back(image.pixels[i]);
        // Alpha is dropped here, so a picture written and read back comes out opaque.
        out.push_back(0);
    }
    File file(OpenOutput(path));  // a device or FIFO in place
    if (!file || std::fwrite(out.data(), 1, out.size(), file.get()) != out.size()) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

bool ReadImage(const std::string& path, RgbaImage& image, std::string& error) {
    uint8_t start[8] = {};
    {
        // This handle closes at the end of the block and the chosen reader opens the path again
        // from the start, so the path must be one that can be read twice.
        File file(std::fopen(path.c_str(), "rb"));
        if (!file || std::fread(start, 1, sizeof(start), file.get()) != sizeof(start)) {
            error = "cannot read " + path;
            return false;
        }
    }
    if (png_sig_cmp(start, 0, sizeof(start)) == 0) return ReadPng(path, image, error);
    // Anything without the PNG signature is tried as xwd, and the header checks there turn away
    // other formats.
    return ReadXwd(path, image, error);
}

}  // namespace QelTools
