/*
 * Loads test stream files into memory, raw or through zlib when the build has it, and hands raw
 * bytes to the shared record parser. A file that can't be opened gives an empty result, not an
 * error, so callers must check for emptiness.
 */
#include "Session/BulkEncoder_helpers.h"

#include <cstdio>

#ifdef QEL_HAVE_ZLIB
#include <zlib.h>
#endif

namespace BulkTest {

Bytes ReadFile(const std::string& path) {
    Bytes out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    unsigned char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.insert(out.end(), chunk, chunk + n);
    std::fclose(f);
    return out;
}

bool HaveZlib() {
#ifdef QEL_HAVE_ZLIB
    return true;
#else
    return false;
#endif
}

// Without zlib the path is ignored and the result is always empty; HaveZlib lets a caller tell
// that from a missing file.
Bytes ReadGzipFile(const std::string& path) {
    Bytes out;
#ifdef QEL_HAVE_ZLIB
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return out;
    unsigned char chunk[65536];
    int n;
    while ((n = gzread(f, chunk, sizeof chunk)) > 0) out.insert(out.end(), chunk, chunk + n);
    gzclose(f);
#else
    (void)path;
#endif
    return out;
}

std::vector<qeltest::BulkPacket> ReadStream(const std::string& path) { return qeltest::ParseBulk(ReadFile(path)); }

}  // namespace BulkTest
