#pragma once
// CRLGRDecoder: the adaptive run-length / Golomb-Rice entropy codes (RLGR1, RLGR3) that carry the
// coefficients of one RemoteFX tile component.
//
// Stateless: both entry points keep their coding parameters in locals. They read only between the
// cursor's current position and its end and never move the cursor; the end of the data is handled by
// fixed rules (see the .cpp), so every input yields exactly `count` values. Output is bounded by the
// coefficient buffer of one component: a count above kMaxCoefficients is cut to it, a negative one is 0.
//
// Threads: any thread; no shared state.
#include "Utils/RdpBuffer.h"

namespace RDP {
namespace Codecs {

class CRLGRDecoder {
public:
    static const int kMaxCoefficients = 4096;

    // Both return the codes read, what the work followed: each run escape and each value, an RLGR3
    // pair of values other than 0 counting twice.
    static int RLGR1Decode(RdpReader& in, short* out, int count);
    static int RLGR3Decode(RdpReader& in, short* out, int count);
};

}  // namespace Codecs
}  // namespace RDP
