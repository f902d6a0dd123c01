#pragma once
// The binding's own log lines: on the device the Android log, priority info, tag "Trace"; host
// builds drop them.
void BindingLogInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
