#pragma once
// QEL_INVARIANT(condition, text): a promise this engine makes to itself, never a check of network
// input (a PDU that breaks the rules is refused with an error info, not asserted on). When it breaks,
// sanitizer and debug builds abort at once, so the bug is found where it happens; release builds
// trace it at level 0 and the caller's recovery path runs.
//
// Threads: any thread.
#include "PAL/RdpTrace.h"

#if !defined(NDEBUG) || defined(QEL_SANITIZER_BUILD)
#define QEL_INVARIANTS_ABORT 1
#else
#define QEL_INVARIANTS_ABORT 0
#endif

namespace RDP {

// Reports a broken invariant; returns only when this build does not abort.
void InvariantFailed(const char* file, int line, const char* text);

}  // namespace RDP

// True when the invariant held; the caller recovers on false (release builds only get there).
#define QEL_INVARIANT(condition, text) \
    ((condition) ? true : (::RDP::InvariantFailed(__FILE__, __LINE__, text), false))
