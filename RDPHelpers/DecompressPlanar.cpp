/*
 * Instantiates both planar decoders for RdpColorRGBA, matching the header's extern declarations,
 * so including files don't generate them again.
 */
#include "RDPHelpers/DecompressPlanar.h"

namespace RDPHelpers {

template bool DecompressPlanar<RdpColorRGBA>(uint8_t*, size_t, uint16_t, uint16_t, const uint8_t*, uint32_t, bool,
                                             uint32_t);
template bool DecompressPlanarInBands<RdpColorRGBA>(RDP::Codecs::CRowBands&, const uint8_t*, uint32_t, bool);

}  // namespace RDPHelpers
