#pragma once
// A fresh directory under the system's temporary directory, removed with all it holds at scope end.
#include <string>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::wstring wpath() const;                      // the path as wide text (ASCII)
    std::string file(const std::string& name) const { return m_path + "/" + name; }
    std::wstring wfile(const std::wstring& name) const { return wpath() + L"/" + name; }

private:
    std::string m_path;
};

// Whole-file helpers for checking what the code under test wrote.
bool WriteFileBytes(const std::string& path, const std::string& bytes);
std::string ReadFileBytes(const std::string& path);
bool PathExists(const std::string& path);
