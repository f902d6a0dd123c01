#include "Codecs/ClearCodec/CClearCodecDecoder.h"

namespace RDP {
namespace Codecs {

template class CClearCodecDecoder<RdpColorRGBA>;

}  // namespace Codecs
}  // namespace RDP
