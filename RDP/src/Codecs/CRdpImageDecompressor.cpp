/*
 * Generates the RdpColorRGBA decompressor's code, once for all users of the header.
 */
#include "Codecs/CRdpImageDecompressor.h"

namespace RDP {

template class CRdpImageDecompressor<RdpColorRGBA>;

}  // namespace RDP
