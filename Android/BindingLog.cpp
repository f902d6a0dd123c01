/*
 * Formats a message on the stack, cut to 511 characters, and logs it through "%s" so percent signs
 * stay text.
 */
#include "Android/BindingLog.h"

#include <cstdarg>
#include <cstdio>

#include "Android/AndroidPlatformApi.h"

void BindingLogInfo(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    __android_log_print(QelAndroid::kLogInfo, "Trace", "%s", text);
}
