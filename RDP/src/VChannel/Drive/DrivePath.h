#pragma once
// DrivePath: a path the server sent, made safe to resolve under the drive's root. The server names
// files in Windows form ("\dir\file.txt", UTF-16LE); what comes out is a list of components, each a
// non-empty UTF-8 name that is neither "." nor ".." and holds no separator, NUL or ':'. Nothing here
// touches the file system; CDriveRoot resolves the components without following symbolic links.
//
// Threads: values; any thread.
#include <cstdint>
#include <string>
#include <vector>

namespace RDP {

struct DrivePath {
    std::vector<std::string> components;

    bool IsRoot() const { return components.empty(); }
    const std::string& Leaf() const { return components.back(); }
    // "a/b/c" for diagnostics; "." for the root.
    std::string Joined() const;
};

// Reads byteLength bytes of UTF-16LE (one trailing zero unit allowed) into out. STATUS_SUCCESS, or
// STATUS_OBJECT_NAME_INVALID for: an odd length, an inner NUL, an unpaired surrogate, a ':' (drive
// letters and stream names), a UNC form (two leading separators), an empty component, "." or "..",
// a component over 255 bytes, or text that is empty while bytes were given. '\' and '/' both
// separate (servers send either); every path is relative to the root, so a host's absolute path
// names something under the root, never the host's file. byteLength 0 and a single separator name
// the root.
uint32_t ParseServerPath(const unsigned char* bytes, uint32_t byteLength, DrivePath& out);

}  // namespace RDP
