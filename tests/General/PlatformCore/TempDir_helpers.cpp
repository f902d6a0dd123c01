/*
 * Gives a test its own directory and simple whole-file access in binary mode.
 */
#include "General/PlatformCore/TempDir_helpers.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qelpc-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs the writable copy. On failure m_path
    // stays empty and the destructor removes nothing.
    if (mkdtemp(tmpl.data())) m_path = tmpl;
}

TempDir::~TempDir() {
    if (m_path.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::wstring TempDir::wpath() const { return std::wstring(m_path.begin(), m_path.end()); }

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
    return static_cast<bool>(f);
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool PathExists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return lstat(path.c_str(), &st) == 0;
}
