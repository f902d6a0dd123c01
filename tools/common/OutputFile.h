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

// What is at the path itself; a link is Other, but one to a device or a FIFO (/dev/stdout) InPlace.
OutputPlace PlaceOf(const std::string& path);

// Opens a device or FIFO for writing where it is (through a link to one): never created nor
// truncated, and refused when what was opened is anything else; a FIFO that has no reader refuses
// at once rather than wait for one. The descriptor, or -1.
int OpenInPlace(const std::string& path);

// A stream for writing the path: a device or FIFO in place (OpenInPlace), anything else as fopen
// "wb" does. Null when it cannot be opened.
std::FILE* OpenOutput(const std::string& path);

// Writes bytes as the path's whole content: a regular file (or none, or a link to neither a device
// nor a FIFO) aside and renamed over it, so a reader never sees half of it; the part aside is made
// afresh, never written through a link. A device or FIFO in place, never replaced; a socket or a
// directory refused.
bool WriteWholeFile(const std::string& path, const std::string& bytes, std::string& error);

}  // namespace QelTools
