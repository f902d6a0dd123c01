#pragma once
// Where the tools write what they were asked to keep. A path that names a device or a FIFO is written
// where it is: replacing it (a rename over /dev/null, run as root) would take it from every other
// program, and a FIFO's reader would never see the bytes. A regular file (or none yet) is written
// as each writer always did.
#include <cstdio>
#include <string>

namespace QelTools {

enum class OutputPlace {
    None,     // nothing at the path yet
    Regular,  // a regular file
    InPlace,  // a character or block device, or a FIFO
    Other,    // a symbolic link, a directory, a socket
};

// What is at the path itself (a link is not followed).
OutputPlace PlaceOf(const std::string& path);

// Opens a device or FIFO for writing where it is: never created, truncated, nor followed through a
// link; a FIFO that has no reader refuses at once rather than wait for one. The descriptor, or -1.
int OpenInPlace(const std::string& path);

// A stream for writing the path: a device or FIFO in place (OpenInPlace), anything else as fopen
// "wb" does. Null when it cannot be opened.
std::FILE* OpenOutput(const std::string& path);

// Writes bytes as the path's whole content: a regular file (or none, or a link) aside and renamed
// over it, so a reader never sees half of it; a device or FIFO in place, never replaced.
bool WriteWholeFile(const std::string& path, const std::string& bytes, std::string& error);

}  // namespace QelTools
