#pragma once
// The engine's trace entry points. They produce no output: the engine logs nothing on its own, the
// platform binding has its own log. Callers still evaluate their arguments, and the format
// attribute keeps every trace call's arguments type-checked.
//
// Levels, most severe first: 0 inconsistency, 1 failure, 2 state change, 3 notable result,
// 6 summary and message traffic, 7-9 flow detail, 10 field values and dumps, 11 byte detail.
#include <cstddef>

namespace RDP {

struct RdpTrace {
    static void print(int level, const char* format, ...) __attribute__((format(printf, 2, 3))) {
        (void)level;
        (void)format;
    }
    static void hexdump(int level, const void* data, size_t length) {
        (void)level;
        (void)data;
        (void)length;
    }
};

}  // namespace RDP
