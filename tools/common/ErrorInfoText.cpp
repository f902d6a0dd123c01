#include "common/ErrorInfoText.h"

#include <cstdio>

#include "Utils/ErrorInfo.h"

namespace QelTools {

std::string ErrorInfoMeaning(unsigned code) {
    if ((code & 0xFFFF0000u) == RDP::ErrorInfo::kNegotiationFailure) {
        char text[64];
        std::snprintf(text, sizeof(text), "%s with code %u", RDP::ErrorInfoMeaning(code), code & 0xFFFFu);
        return text;
    }
    return RDP::ErrorInfoMeaning(code);
}

}  // namespace QelTools
