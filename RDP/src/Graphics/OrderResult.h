#pragma once
// OrderResult: what the order decoders report for one order or one update. The caller ends the
// connection on anything but Ok, and the two failures tell it which error info to record first.
#include <cstdint>

#include "Utils/ErrorInfo.h"

namespace RDP {

struct OrderResult {
    enum xcode_enum {
        Failed = 0,       // malformed or truncated, a type without a decoder, or the handler failed
        Ok = 1,
        Unsupported = 2,  // a drawing order or feature this client does not implement
        Stopped = 3,      // the handler draws nothing more (its budget, or the session's end)
    };

    // The error info a result stands for: 0 for Ok.
    static uint32_t ErrorInfo(xcode_enum result) {
        switch (result) {
            case Ok: return 0;
            case Unsupported: return RDP::ErrorInfo::UnsupportedOrder;
            case Stopped: return RDP::ErrorInfo::DrawingBudgetExceeded;
            default: return RDP::ErrorInfo::ProcessingFailed;
        }
    }
    static const char* Name(xcode_enum result) {
        switch (result) {
            case Ok: return "Ok";
            case Unsupported: return "Unsupported";
            case Stopped: return "Stopped";
            default: return "Failed";
        }
    }
};

}  // namespace RDP
