/*
 * Holds the one compiled copy of both bitmap decoders for RdpColorRGBA pixels; the header's
 * matching extern template declarations keep including files from instantiating their own.
 */
#include "RDPHelpers/DecompressRLEBitmapStream.h"

namespace RDPHelpers {

// Another pixel type is instantiated implicitly by its callers unless it gets the same pair of
// declaration and definition.
template int DecompressRLEBitmapStream<RdpColorRGBA>(uint8_t*, size_t, uint16_t, uint16_t, const uint8_t*, uint32_t,
                                                     uint16_t, bool, const uint32_t*, uint32_t);
template int DecompressRLEBitmapStreamInBands<RdpColorRGBA>(RDP::Codecs::CRowBands&, const uint8_t*, uint32_t,
                                                            uint16_t, bool, const uint32_t*);

}  // namespace RDPHelpers
