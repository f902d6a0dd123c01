// "rdpdr" PDUs into the device channel with a real drive over a temporary root. The input is a
// sequence of records {length (2 bytes LE), that many bytes}, each one PDU after the announce,
// confirm and device reply that connect the drive; a Device I/O Request gets the drive's device id
// written into it. The root holds links that point outside it. After every input the harness
// aborts when anything outside the root changed: a file, a directory, a mode, a time.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/VChannel/RdpdrHarness.h"

namespace {

using namespace rdpdrtest;

void RemoveTree(int dirFd) {
    DIR* d = fdopendir(dirFd);
    if (!d) return;
    std::vector<std::string> names;
    while (struct dirent64* e = readdir64(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    for (const std::string& name : names) {
        struct stat64 st;
        if (fstatat64(dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            fchmodat(dirfd(d), name.c_str(), 0700, 0);
            const int child = openat(dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
            if (child >= 0) RemoveTree(child);
            unlinkat(dirfd(d), name.c_str(), AT_REMOVEDIR);
        } else {
            unlinkat(dirfd(d), name.c_str(), 0);
        }
    }
    closedir(d);
}

struct World {
    TempTree tree;
    std::map<std::string, std::string> outside;  // the whole temporary tree but the root and below
    World() {
        FILE* f = std::fopen((tree.outside + "/secret").c_str(), "w");
        if (f) {
            std::fputs("secret", f);
            std::fclose(f);
        }
        mkdir((tree.outside + "/dir").c_str(), 0755);
        Reset();
        outside = Outside();
    }
    void Reset() {
        chmod(tree.root.c_str(), 0755);
        const int fd = open(tree.root.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd >= 0) RemoveTree(fd);
        mkdir((tree.root + "/sub").c_str(), 0755);
        FILE* f = std::fopen((tree.root + "/file.txt").c_str(), "w");
        if (f) {
            std::fputs("inside", f);
            std::fclose(f);
        }
        symlink((tree.outside + "/secret").c_str(), (tree.root + "/link").c_str());
        symlink((tree.outside + "/dir").c_str(), (tree.root + "/linkdir").c_str());
        symlink("../outside/new", (tree.root + "/dangling").c_str());
    }
    std::map<std::string, std::string> Outside() const {
        std::map<std::string, std::string> all = Snapshot(tree.base);
        for (auto it = all.begin(); it != all.end();) {
            const bool inside = it->first == "/root" || it->first.rfind("/root/", 0) == 0;
            it = inside ? all.erase(it) : std::next(it);
        }
        return all;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World world;
    {
        Rdpdr r(world.tree.root);
        if (r.Start()) {
            size_t at = 0;
            while (at + 2 <= size) {
                const size_t length = data[at] | (data[at + 1] << 8);
                at += 2;
                if (length > size - at) break;
                Bytes pdu(data + at, data + at + length);
                at += length;
                if (pdu.size() >= 8 && pdu[0] == 0x72 && pdu[1] == 0x44 && pdu[2] == 0x52 && pdu[3] == 0x49) {
                    const uint32_t id = r.deviceId();
                    for (int i = 0; i < 4; ++i) pdu[4 + i] = static_cast<uint8_t>(id >> (8 * i));
                }
                if (r.Feed(pdu) == 0) break;  // the connection would end here
            }
        }
        r.channel.ResetState();
    }
    if (world.Outside() != world.outside) {
        std::fprintf(stderr, "rdpdr_fuzz: a file outside the drive's root changed\n");
        std::abort();
    }
    world.Reset();
    return 0;
}
