#pragma once
// Access to the test data under QEL_SHARED_DATA_DIR (the tree's testdata/): whole files (gzip
// members unpacked), the tile tables of the stream files, and the dumps of the vector files, found
// by their section heading. Data that is not there throws: a test without its data fails, it never
// passes on nothing.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/TestSupport/Gunzip.h"

namespace qeltest {

[[noreturn]] inline void MissingTestData(const std::string& what) {
    throw std::runtime_error("test data missing: " + what);
}

inline std::string SharedDataPath(const std::string& relative) {
#ifdef QEL_SHARED_DATA_DIR
    return std::string(QEL_SHARED_DATA_DIR) + "/" + relative;
#else
    return relative;
#endif
}

// The bytes of the file at `path`; a name ending in ".gz" is unpacked, and a file kept packed is
// found under its name plus ".gz" as well.
inline std::vector<uint8_t> ReadDataFile(const std::string& path) {
    std::string found = path;
    bool packed = path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0;
    std::ifstream f(found, std::ios::binary);
    if (!f && !packed) {
        found += ".gz";
        packed = true;
        f.open(found, std::ios::binary);
    }
    if (!f) MissingTestData(path);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (!packed) return bytes;
    std::vector<uint8_t> plain;
    if (!Gunzip(bytes, plain)) MissingTestData(found + " (not a gzip file)");
    return plain;
}

inline std::vector<uint8_t> ReadSharedFile(const std::string& relative) { return ReadDataFile(SharedDataPath(relative)); }

struct StreamTile {
    unsigned index, x, y, width, height;
    size_t offset, length;
};

// Rows of a "*.tiles.csv" at `path`: index,x,y,width,height,offset,length.
inline std::vector<StreamTile> ReadTilesFile(const std::string& path) {
    std::ifstream f(path);
    if (!f) MissingTestData(path);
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

// A vector file holds section headings (and, where values are named, a name line), each followed by
// fenced blocks: ```hex (an offset, then byte pairs) or ```values (an index, then numbers). These
// are the rows, offset dropped, of the `index`-th block of `kind` after the first line outside a
// block that contains `heading`; the count runs on into later sections.
inline std::vector<std::string> ReadVectorRows(const std::string& path, const std::string& heading,
                                               const std::string& kind = "hex", int index = 0) {
    std::ifstream f(path);
    if (!f) MissingTestData(path);
    std::string line;
    bool found = false, inside = false;
    int block = -1;
    std::vector<std::string> rows;
    while (std::getline(f, line)) {
        const bool fence = line.rfind("```", 0) == 0;
        if (inside) {
            if (!fence) {
                const size_t space = line.find(' ');
                if (block == index) rows.push_back(space == std::string::npos ? std::string() : line.substr(space + 1));
                continue;
            }
            if (block == index) return rows;
            inside = false;
            continue;
        }
        if (fence) {
            inside = true;
            if (found && line == "```" + kind) ++block;
            continue;
        }
        if (!found) found = line.find(heading) != std::string::npos;
    }
    MissingTestData(path + ": " + (found ? "block " + std::to_string(index) + " after " : "no ") + "\"" + heading + "\"");
}

// The bytes of ```hex rows.
inline std::vector<uint8_t> HexRowBytes(const std::vector<std::string>& rows, const std::string& where) {
    std::vector<uint8_t> bytes;
    for (const std::string& row : rows) {
        std::istringstream words(row);
        std::string w;
        while (words >> w) {
            if (w.size() != 2 || !std::isxdigit(static_cast<unsigned char>(w[0])) ||
                !std::isxdigit(static_cast<unsigned char>(w[1])))
                MissingTestData(where + ": \"" + w + "\" is not a byte");
            bytes.push_back(static_cast<uint8_t>(std::strtoul(w.c_str(), nullptr, 16)));
        }
    }
    return bytes;
}

// The bytes of the `ordinal`-th ```hex block after `heading` in a vector file (path relative to the
// data folder, e.g. "vectors/ms-rdpegdi.md").
inline std::vector<uint8_t> ReadHexBlock(const std::string& document, const std::string& heading, int ordinal = 0) {
    const std::string path = SharedDataPath(document);
    return HexRowBytes(ReadVectorRows(path, heading, "hex", ordinal), path + ": \"" + heading + "\"");
}

}  // namespace qeltest
