/*
 * Turns rows of a test vector section into bytes, signed integers or 32-bit words. Each reader
 * gets its rows from qeltest::ReadVectorRows and differs only in how it parses them; the signed
 * and word readers ask for "values" blocks.
 */
#include "Codecs/RfxVectors.h"

#include <cstdlib>
#include <sstream>

#include "tests/TestSupport/SharedData.h"

namespace rfxtest {

namespace {

// Whitespace-separated hex tokens of the rows.
std::vector<uint32_t> HexTokens(const std::vector<std::string>& rows) {
    std::vector<uint32_t> out;
    for (const std::string& row : rows) {
        std::istringstream in(row);
        std::string tok;
        while (in >> tok) out.push_back(static_cast<uint32_t>(std::strtoul(tok.c_str(), nullptr, 16)));
    }
    return out;
}

}  // namespace

std::string VectorPath(const char* name) { return qeltest::SharedDataPath(std::string("vectors/") + name); }

std::vector<uint8_t> HexDumpAfter(const std::string& path, const std::string& section) {
    return qeltest::HexRowBytes(qeltest::ReadVectorRows(path, section), path + ": " + section);
}

std::vector<int> ValuesAfter(const std::string& path, const std::string& section) {
    std::vector<int> out;
    // Values may run together ("+13-129"): each starts with its sign.
    for (const std::string& row : qeltest::ReadVectorRows(path, section, "values")) {
        const char* p = row.c_str();
        while (*p) {
            // Only a sign starts a value, so text without one is skipped.
            if (*p == '+' || *p == '-') {
                char* end = nullptr;
                out.push_back(static_cast<int>(std::strtol(p, &end, 10)));
                // strtol stops at the first non-digit: in "+13-129" it reads 13 and leaves end on
                // '-', so the next pass reads -129.
                p = end;
            } else {
                ++p;
            }
        }
    }
    return out;
}

std::vector<uint32_t> WordsAfter(const std::string& path, const std::string& section) {
    return HexTokens(qeltest::ReadVectorRows(path, section, "values"));
}

}  // namespace rfxtest
