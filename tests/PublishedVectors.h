#pragma once
// Reads byte arrays out of the vector files in QEL_SHARED_DATA_DIR/vectors (TestSupport/SharedData.h).
// A vector is addressed by a heading fragment and the index of the ```hex block after that heading.
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/TestSupport/SharedData.h"

namespace PublishedVectors {

// Bytes of the index-th hex block after the first line that contains heading; throws when absent.
inline std::vector<uint8_t> HexBlock(const std::string& file, const std::string& heading, int index = 0) {
    return qeltest::ReadHexBlock("vectors/" + file, heading, index);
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
