#include "Android/BindingLog.h"

#include <cstdarg>

#ifdef __ANDROID__
// The device's log entry point, as the binding calls it.
extern "C" int __android_log_vprint(int priority, const char* tag, const char* format, va_list args);
#endif

void BindingLogInfo(const char* format, ...) {
#ifdef __ANDROID__
    const int kInfo = 4;
    va_list args;
    va_start(args, format);
    __android_log_vprint(kInfo, "Trace", format, args);
    va_end(args);
#else
    (void)format;
#endif
}
