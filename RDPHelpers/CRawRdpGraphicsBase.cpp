/*
 * Emits the RGBA drawing code that the header declares extern.
 */
#include "RDPHelpers/CRawRdpGraphicsBaseImpl.h"

namespace RDPHelpers {

template class CRawRdpGraphicsBase<RdpColorRGBA>;

}  // namespace RDPHelpers
