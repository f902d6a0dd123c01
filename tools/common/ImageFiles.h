#pragma once
// Images as packed 8-bit RGBA rows, top row first: written and read as PNG (libpng), and read from
// an X server's window dump (xwd's ZPixmap format, true-colour visuals), the ground truth of the
// end-to-end tests.
#include <cstdint>
#include <string>
#include <vector>

namespace QelTools {

struct RgbaImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;  // width * height * 4
};

bool WritePng(const std::string& path, const RgbaImage& image, std::string& error);
bool ReadPng(const std::string& path, RgbaImage& image, std::string& error);
bool ReadXwd(const std::string& path, RgbaImage& image, std::string& error);
// A 24-bit TrueColor ZPixmap dump (32 bits per pixel, least significant byte first), as xwud shows it.
bool WriteXwd(const std::string& path, const RgbaImage& image, std::string& error);
// By the file's first bytes: PNG or xwd.
bool ReadImage(const std::string& path, RgbaImage& image, std::string& error);

}  // namespace QelTools
