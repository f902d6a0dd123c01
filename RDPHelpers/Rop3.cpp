/*
 * Compiles the bodies of the raster-operation templates for RdpColorRGBA in one place, so code
 * that includes only Rop3.h links to them.
 */
#include "RDPHelpers/Rop3Impl.h"

namespace RDPHelpers {

// Each instantiation here matches an extern template declaration in Rop3.h; without it, callers
// that see only that header fail to link.
template bool Rop3Fill<RdpColorRGBA>(const PixelArea<RdpColorRGBA>&, const RDP::CRdpRect&,
                                     const PixelArea<RdpColorRGBA>*, int32_t, int32_t, const Rop3Brush<RdpColorRGBA>&,
                                     unsigned);
template bool Rop3FillReference<RdpColorRGBA>(const PixelArea<RdpColorRGBA>&, const RDP::CRdpRect&,
                                              const PixelArea<RdpColorRGBA>*, int32_t, int32_t,
                                              const Rop3Brush<RdpColorRGBA>&, unsigned);
template RdpColorRGBA::Word Rop3ReferencePixel<RdpColorRGBA>(unsigned, RdpColorRGBA::Word, RdpColorRGBA::Word,
                                                             RdpColorRGBA::Word);

}  // namespace RDPHelpers
