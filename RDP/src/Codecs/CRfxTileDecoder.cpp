#include "Codecs/CRfxTileDecoder.h"

namespace RDP {
namespace Codecs {

template class CRfxTileDecoder<RdpColorRGBA>;

}  // namespace Codecs
}  // namespace RDP
