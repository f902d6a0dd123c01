/*
 * Creates and releases zeroed heap images with packed rows; a failed allocation returns null and
 * frees whatever was already made.
 */
#include "RDPHelpers/CRawCachedImage.h"

#include <new>

#include "Codecs/RdpImageLimits.h"

namespace RDPHelpers {

CRawCachedImage* CRawCachedImage::Create(uint32_t width, uint32_t height, uint32_t bytesPerPixel) {
    if (bytesPerPixel == 0 || !RDP::ImageFits(width, height, bytesPerPixel, RDP::kMaxImageBytes)) return nullptr;
    std::unique_ptr<CRawCachedImage> image(new (std::nothrow) CRawCachedImage());
    if (!image) return nullptr;
    const size_t size = static_cast<size_t>(uint64_t{width} * height * bytesPerPixel);
    // A zero width or height skips the allocation and still yields an image, with null pixels.
    if (size) {
        image->m_bits.reset(new (std::nothrow) unsigned char[size]());
        if (!image->m_bits) return nullptr;
    }
    image->m_size = size;
    image->width = width;
    image->height = height;
    image->stride = width * bytesPerPixel;
    return image.release();
}

void CRawCachedImage::Release() {
    m_bits.reset();
    // Cleared with the pixels, so a later lock gives an empty span, not a null pointer with the
    // old length.
    m_size = 0;
}

bool CRawCachedImage::LockImageBytes(RdpBuffer& bytes) {
    bytes = RdpBuffer(m_bits.get(), m_size);
    return true;
}

}  // namespace RDPHelpers
