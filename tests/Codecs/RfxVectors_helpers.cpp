#include "Codecs/RfxVectors.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace rfxtest {

namespace {

// Lines of the first fenced block of the given kind after the heading line naming the section, offset
// column dropped.
std::vector<std::string> BlockAfter(const std::string& path, const std::string& section, const std::string& kind) {
    std::ifstream f(path);
    std::string line;
    std::vector<std::string> rows;
    bool found = false, inside = false;
    while (std::getline(f, line)) {
        if (!found) {
            found = !line.empty() && line[0] == '#' && line.find(section) != std::string::npos;
            continue;
        }
        if (!inside) {
            inside = line == "```" + kind;
            continue;
        }
        if (line == "```") break;
        size_t sp = line.find(' ');
        if (sp != std::string::npos) rows.push_back(line.substr(sp + 1));
    }
    return rows;
}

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

std::string VectorPath(const char* name) { return std::string(QEL_SHARED_DATA_DIR) + "/vectors/" + name; }

std::vector<uint8_t> HexDumpAfter(const std::string& path, const std::string& section) {
    std::vector<uint32_t> v = HexTokens(BlockAfter(path, section, "hex"));
    return std::vector<uint8_t>(v.begin(), v.end());
}

std::vector<int> ValuesAfter(const std::string& path, const std::string& section) {
    std::vector<int> out;
    // Values may run together ("+13-129"): each starts with its sign.
    for (const std::string& row : BlockAfter(path, section, "text")) {
        const char* p = row.c_str();
        while (*p) {
            if (*p == '+' || *p == '-') {
                char* end = nullptr;
                out.push_back(static_cast<int>(std::strtol(p, &end, 10)));
                p = end;
            } else {
                ++p;
            }
        }
    }
    return out;
}

std::vector<uint32_t> WordsAfter(const std::string& path, const std::string& section) {
    return HexTokens(BlockAfter(path, section, "text"));
}

}  // namespace rfxtest
