// Any text as a typed INI file: the line rules, every value type with sized destinations, the
// job-description reader and a rewrite of one key.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "RDPHelpers/ConfigFile.h"
#include "RDPHelpers/UPIniFileReader.h"

namespace {

// One file per fuzzing process, removed when it exits.
struct ScratchFile {
    ScratchFile() {
        char templ[] = "/tmp/qelinifuzzXXXXXX";
        const int fd = mkstemp(templ);
        if (fd >= 0) close(fd);
        path = templ;
    }
    ~ScratchFile() { std::remove(path.c_str()); }
    std::string path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const ScratchFile scratch;
    const std::string& path = scratch.path;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    char text[16];
    unsigned char uc = 0;
    unsigned ui = 0;
    int i = 0, b = 0, list[3] = {};
    unsigned long ul = 0;
    long l = 0;
    double d = 0;
    CfgStruct table[] = {
        {"s", text, CfgString, sizeof(text)}, {"uc", &uc, CfgUnsignedChar, 0}, {"ui", &ui, CfgUnsignedInt, 0},
        {"i", &i, CfgInt, 0},                 {"ul", &ul, CfgUnsignedLong, 0},  {"l", &l, CfgLong, 0},
        {"d", &d, CfgDouble, 0},              {"b", &b, CfgBoolean, 0},         {"list", list, CfgIntList, 3},
        {nullptr, nullptr, CfgString, 0},
    };
    ReadCfg(path.c_str(), "", table);
    ReadCfg(path.c_str(), "S", table);

    RDPHelpers::UPIniDocumentInfo document;
    RDPHelpers::UPIniFileReader_GetDocumentInfo(path.c_str(), document);
    RDPHelpers::UPIniFilesInfo files;
    if (RDPHelpers::UPIniFileReader_GetFilesInfo(path.c_str(), "Files", files) >= 0 || files.Files)
        RDPHelpers::UPIniFileReader_ReleaseFileInfo(files);
    UpdateCfg(path.c_str(), "S", "k", "v");
    return 0;
}
