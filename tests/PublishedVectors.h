#pragma once
// Reads byte arrays out of the published vector files in QEL_SHARED_DATA_DIR/vectors.
// A vector is addressed by a heading fragment and the index of the ```hex block after that heading.
// Each block line is an optional offset ("00000010" or "0000010:"), hex byte pairs, and an optional
// "; comment" tail; anything after the pairs is ignored.
#include <cctype>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace PublishedVectors {

inline std::string Path(const std::string& file) {
    return std::string(QEL_SHARED_DATA_DIR) + "/vectors/" + file;
}

inline bool IsHexPair(const std::string& t) {
    return t.size() == 2 && std::isxdigit(static_cast<unsigned char>(t[0])) &&
           std::isxdigit(static_cast<unsigned char>(t[1]));
}

// Bytes of the index-th hex block after the first line that contains heading; empty when absent.
inline std::vector<uint8_t> HexBlock(const std::string& file, const std::string& heading, int index = 0) {
    std::ifstream in(Path(file));
    std::string line;
    bool found = false;
    while (std::getline(in, line)) {
        if (line.find(heading) != std::string::npos) {
            found = true;
            break;
        }
    }
    std::vector<uint8_t> bytes;
    if (!found) return bytes;
    int block = -1;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!inside) {
            if (line.rfind("```hex", 0) == 0 && ++block == index) inside = true;
            continue;
        }
        if (line.rfind("```", 0) == 0) break;
        std::string body = line.substr(0, line.find(';'));
        if (body.rfind("(no offset printed)", 0) == 0) body = body.substr(19);
        std::istringstream tokens(body);
        std::string t;
        bool first = true;
        while (tokens >> t) {
            bool offset = first && !IsHexPair(t);
            first = false;
            if (offset) continue;
            if (!IsHexPair(t)) break;
            bytes.push_back(static_cast<uint8_t>(std::stoul(t, nullptr, 16)));
        }
    }
    return bytes;
}

inline std::vector<uint8_t> Hex(const std::string& text) {
    std::vector<uint8_t> bytes;
    std::string digits;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

}  // namespace PublishedVectors
