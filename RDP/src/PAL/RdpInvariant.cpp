/*
 * Traces a broken invariant; aborting builds repeat it on stderr first, since RdpTrace itself
 * prints nothing.
 */
#include "PAL/RdpInvariant.h"

#include <cstdio>
#include <cstdlib>

namespace RDP {

void InvariantFailed(const char* file, int line, const char* text) {
    RdpTrace::print(0, "Invariant broken at %s:%d: %s\n", file, line, text);
#if QEL_INVARIANTS_ABORT
    std::fprintf(stderr, "Invariant broken at %s:%d: %s\n", file, line, text);
    std::abort();
#endif
}

}  // namespace RDP
