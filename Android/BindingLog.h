#pragma once
// The binding's own log lines: the platform log, priority info, tag "Trace" (on a build machine the
// test shim's log, standard error).
void BindingLogInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
