#pragma once
// SHA-256 fingerprints as lower-case hex, for certificates and pictures in the driver's report.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "common/ImageFiles.h"

namespace QelTools {

// The digest of the parts one after the other; empty when the digest cannot be made.
std::string Sha256Hex(const std::vector<std::pair<const void*, size_t>>& parts);
// Fingerprint of a picture, its size and its pixels; empty for no picture.
std::string ImageSha256(const RgbaImage& image);

}  // namespace QelTools
