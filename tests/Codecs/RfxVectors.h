#pragma once
// Readers for the RemoteFX vectors (files under QEL_SHARED_DATA_DIR/vectors): the hex dumps and the
// decimal or hex word dumps that follow a section heading. A dump that is not there throws.
#include <cstdint>
#include <string>
#include <vector>

namespace rfxtest {

std::string VectorPath(const char* name);
// Bytes of the first ```hex block after the first heading line containing `section`.
std::vector<uint8_t> HexDumpAfter(const std::string& path, const std::string& section);
// Signed decimal values of the first ```values block after `section` (the offset column dropped).
std::vector<int> ValuesAfter(const std::string& path, const std::string& section);
// 32-bit hex words of the first ```values block after `section` (the offset column dropped).
std::vector<uint32_t> WordsAfter(const std::string& path, const std::string& section);

}  // namespace rfxtest
