#pragma once
// Waiting for a descriptor with poll, for any descriptor number, resumed after signals with the
// time that is left.
//
// Threads: no shared state; any thread.
#include <poll.h>

namespace PlatformCore {

// The revents (> 0) once one of `events` (or an error or hang-up) is there, 0 when timeoutMs ran
// out, -1 with errno on failure. timeoutMs below 0 waits without limit.
int WaitForSocket(int fd, short events, int timeoutMs);

// Whole seconds as a poll time-out: 0 or less is 0, large values are capped.
int SecondsToWaitMs(int seconds);

// The descriptor's SO_RCVTIMEO (forRead) or SO_SNDTIMEO as a poll time-out: -1 when none is set
// or it cannot be read.
int SocketTimeoutMs(int fd, bool forRead);

}  // namespace PlatformCore
