#pragma once
// Access to the published vectors and encoded streams under QEL_SHARED_DATA_DIR: whole files
// (gzip members unpacked), the tile tables of the stream files, and the hex dumps of the vector
// documents, found by their section heading.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/TestSupport/Gunzip.h"

namespace qeltest {

inline std::string SharedDataPath(const std::string& relative) {
#ifdef QEL_SHARED_DATA_DIR
    return std::string(QEL_SHARED_DATA_DIR) + "/" + relative;
#else
    return relative;
#endif
}

// The bytes of the file at `path`; a name ending in ".gz" is unpacked. Empty when missing or damaged.
inline std::vector<uint8_t> ReadDataFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0) {
        std::vector<uint8_t> plain;
        if (!Gunzip(bytes, plain)) return {};
        return plain;
    }
    return bytes;
}

inline std::vector<uint8_t> ReadSharedFile(const std::string& relative) { return ReadDataFile(SharedDataPath(relative)); }

struct StreamTile {
    unsigned index, x, y, width, height;
    size_t offset, length;
};

// Rows of a "*.tiles.csv" at `path`: index,x,y,width,height,offset,length.
inline std::vector<StreamTile> ReadTilesFile(const std::string& path) {
    std::ifstream f(path);
    std::vector<StreamTile> tiles;
    std::string line;
    std::getline(f, line);  // header
    while (std::getline(f, line)) {
        StreamTile t{};
        unsigned long long off = 0, len = 0;
        if (std::sscanf(line.c_str(), "%u,%u,%u,%u,%u,%llu,%llu", &t.index, &t.x, &t.y, &t.width, &t.height, &off,
                        &len) == 7) {
            t.offset = static_cast<size_t>(off);
            t.length = static_cast<size_t>(len);
            tiles.push_back(t);
        }
    }
    return tiles;
}

inline std::vector<StreamTile> ReadTiles(const std::string& relative) { return ReadTilesFile(SharedDataPath(relative)); }

// The bytes of the `ordinal`-th ```hex block after the first line that contains `heading` in a
// vector document (offset column first, then bytes). Empty when not found.
inline std::vector<uint8_t> ReadHexBlock(const std::string& document, const std::string& heading, int ordinal = 0) {
    std::ifstream f(SharedDataPath(document));
    std::string line;
    bool found = false, inBlock = false;
    int block = -1;
    std::vector<uint8_t> bytes;
    while (std::getline(f, line)) {
        if (!found) {
            found = line.find(heading) != std::string::npos;
            continue;
        }
        if (!inBlock) {
            if (line.rfind("```hex", 0) == 0) {
                inBlock = true;
                ++block;
            }
            continue;
        }
        if (line.rfind("```", 0) == 0) {
            if (block == ordinal) return bytes;
            inBlock = false;
            continue;
        }
        if (block != ordinal) continue;
        std::istringstream words(line);
        std::string word;
        words >> word;  // offset
        while (words >> word) bytes.push_back(static_cast<uint8_t>(std::strtoul(word.c_str(), nullptr, 16)));
    }
    return {};
}

}  // namespace qeltest
