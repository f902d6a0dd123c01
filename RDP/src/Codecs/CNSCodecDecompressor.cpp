#include "Codecs/CNSCodecDecompressor.h"

namespace RDP {
namespace Codecs {

template class CNSCodecDecompressor<RdpColorRGBA>;

}  // namespace Codecs
}  // namespace RDP
