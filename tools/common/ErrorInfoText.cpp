/*
 * Turns an error info code into readable text, adding the specific failure to the general meaning
 * when the code belongs to the negotiation family.
 */
#include "common/ErrorInfoText.h"

#include <cstdio>

#include "Utils/ErrorInfo.h"

namespace QelTools {

std::string ErrorInfoMeaning(unsigned code) {
    // The high 16 bits choose the family; the low 16 carry the failure code.
    if ((code & 0xFFFF0000u) == RDP::ErrorInfo::kNegotiationFailure) {
        char text[96];
        const char* name = RDP::NegotiationFailureName(code & 0xFFFFu);
        if (name)
            std::snprintf(text, sizeof(text), "%s: %s (%u)", RDP::ErrorInfoMeaning(code), name, code & 0xFFFFu);
        else
            std::snprintf(text, sizeof(text), "%s with code %u", RDP::ErrorInfoMeaning(code), code & 0xFFFFu);
        return text;
    }
    return RDP::ErrorInfoMeaning(code);
}

}  // namespace QelTools
