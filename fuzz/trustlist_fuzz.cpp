// The user-trusted list reader over arbitrary list files: a key (up to the first zero byte) is
// looked up in the rest. A line matches only when it equals the key whole.
#include "General/SSLWrappers/SSLCertificates.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    const char* zero = static_cast<const char*>(memchr(bytes, 0, size));
    if (!zero) return 0;
    const std::string key(bytes, static_cast<size_t>(zero - bytes));
    std::string list(zero + 1, bytes + size);
    if (list.empty()) return 0;
    FILE* f = fmemopen(&list[0], list.size(), "r");
    if (!f) return 0;
    const bool found = TrustListContains(f, CStringT<char, wchar_t>(key.c_str()));
    fclose(f);
    // The same answer from a plain scan of the lines.
    bool expected = false;
    if (!key.empty()) {
        size_t start = 0;
        while (start < list.size() && !expected) {
            const size_t end = list.find('\n', start);
            const size_t stop = end == std::string::npos ? list.size() : end + 1;
            expected = list.compare(start, stop - start, key) == 0;
            start = stop;
        }
    }
    if (found != expected) abort();
    return 0;
}
