/*
 * Hashes a list of memory pieces as one SHA-256 stream and returns it as hex text. A picture goes
 * through the same path as two pieces, its size and then its pixels.
 */
#include "common/Digest.h"

#include <openssl/evp.h>

#include <cstdint>

namespace QelTools {

std::string Sha256Hex(const std::vector<std::pair<const void*, size_t>>& parts) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
    // Once a step fails, ok skips the rest, so a null context never reaches these calls.
    for (const auto& part : parts) ok = ok && EVP_DigestUpdate(ctx, part.first, part.second) == 1;
    ok = ok && EVP_DigestFinal_ex(ctx, digest, &length) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok) return "";
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < length; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}

std::string ImageSha256(const RgbaImage& image) {
    if (image.pixels.empty()) return "";
    // With the size hashed first, 2x3 and 3x2 pictures of equal bytes differ.
    const uint32_t size[2] = {image.width, image.height};
    return Sha256Hex({{size, sizeof(size)}, {image.pixels.data(), image.pixels.size()}});
}

}  // namespace QelTools
