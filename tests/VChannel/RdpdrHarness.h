#pragma once
// A scripted server for "rdpdr": the channel as the connection builds it, with a drive over a
// temporary root, fed server PDUs through OnData and recording every PDU it sends. Also builders
// for the server's requests and a snapshot of a directory tree to show nothing outside the root
// changed.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "Session/CRdpConnecter.h"
#include "Utils/RdpBuffer.h"
#include "Utils/RdpUnicode.h"
#include "VChannel/Device/CDeviceVChannel.h"
#include "VChannel/Device/IVirtualDevice.h"
#include "VChannel/Drive/IFileSystem.h"

namespace rdpdrtest {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void Put64(Bytes& b, uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline uint32_t Get32(const Bytes& b, size_t at) {
    return at + 4 <= b.size() ? (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24))
                              : 0xFFFFFFFF;
}
inline uint64_t Get64(const Bytes& b, size_t at) {
    return static_cast<uint64_t>(Get32(b, at)) | (static_cast<uint64_t>(Get32(b, at + 4)) << 32);
}
// UTF-16LE of a UTF-8 text, with its terminator.
inline Bytes Utf16(const std::string& text, bool terminator = true) {
    const size_t units = RDP::Utf8ToUtf16LE(reinterpret_cast<const unsigned char*>(text.data()), text.size(), nullptr, 0);
    Bytes b(units * 2 + (terminator ? 2 : 0), 0);
    RDP::Utf8ToUtf16LE(reinterpret_cast<const unsigned char*>(text.data()), text.size(), b.data(), units);
    return b;
}

class RecordingDeviceChannel : public RDP::VChannel::CDeviceVChannel {
public:
    using CDeviceVChannel::CDeviceVChannel;
    int Send(const RdpReader* data, unsigned length) override {
        std::lock_guard<std::mutex> lock(m_lock);
        if (failSends) return 0;
        if (keepLastOnly) m_sent.clear();
        m_sent.emplace_back(data->p, data->p + length);
        return 1;
    }
    std::vector<Bytes> sent() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_sent;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_sent.clear();
    }
    bool failSends = false;
    bool keepLastOnly = false;  // for long runs: only the last PDU is kept

private:
    mutable std::mutex m_lock;
    std::vector<Bytes> m_sent;
};

class TestDrive : public RDP::IFileSystem {
public:
    using IFileSystem::IFileSystem;
    int SerializeInfo(RdpBuffer* cursor, unsigned* size) override {
        return RDP::WriteDriveAnnounce(cursor, size, GetID(), "sdcard");
    }
};

class TestManager : public RDP::IVirtualDevice {
public:
    explicit TestManager(const std::string& root) : m_root(root) {}
    void RegisterDevices() override {
        ++registrations;
        if (m_root.empty() || drive) return;
        drive.reset(new TestDrive(this, RDP::RdpString(m_root.c_str())));
        ConnectDevice(drive.get());
    }
    std::unique_ptr<TestDrive> drive;
    int registrations = 0;

private:
    std::string m_root;
};

// A temporary directory holding the drive's root ("root") and a neighbour ("outside") that no
// request may touch.
class TempTree {
public:
    TempTree() {
        char tmpl[] = "/tmp/qelrdpdr-XXXXXX";
        base = mkdtemp(tmpl);
        root = base + "/root";
        outside = base + "/outside";
        mkdir(root.c_str(), 0755);
        mkdir(outside.c_str(), 0755);
    }
    ~TempTree() { std::system(("rm -rf '" + base + "'").c_str()); }
    std::string base, root, outside;
};

// A file's bytes (empty when it cannot be read).
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every path below dir with its type, mode, size and modification time.
inline std::map<std::string, std::string> Snapshot(const std::string& dir) {
    std::map<std::string, std::string> out;
    std::vector<std::string> todo{""};
    while (!todo.empty()) {
        const std::string rel = todo.back();
        todo.pop_back();
        DIR* d = opendir((dir + rel).c_str());
        if (!d) continue;
        while (struct dirent64* e = readdir64(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            const std::string path = rel + "/" + name;
            struct stat64 st;
            if (lstat64((dir + path).c_str(), &st) != 0) continue;
            out[path] = std::to_string(st.st_mode) + ":" + std::to_string(st.st_size) + ":" +
                        std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
                        std::to_string(st.st_ino);
            if (S_ISDIR(st.st_mode)) todo.push_back(path);
        }
        closedir(d);
    }
    return out;
}

struct Completion {
    uint32_t deviceId = 0, completionId = 0, status = 0xFFFFFFFF;
    Bytes body;  // after IoStatus
    uint32_t u32(size_t at = 0) const { return Get32(body, at); }
    // The bytes after the Length field of a completion with data.
    Bytes data() const { return body.size() > 4 ? Bytes(body.begin() + 4, body.end()) : Bytes(); }
};

// The channel with a drive, brought up to a connected device.
class Rdpdr {
public:
    explicit Rdpdr(const std::string& root) : manager(root) {
        connecter.getRdpSettings().setHostname(RDP::RdpString("phone"));
        channel.setPlatformManager(manager);
    }
    int Feed(const Bytes& pdu) {
        Bytes copy = pdu;
        RdpBuffer in(copy.data(), copy.size());
        return channel.OnData(&in, static_cast<unsigned>(copy.size()));
    }
    static Bytes Core(uint16_t packetId, const Bytes& body = Bytes()) {
        Bytes b;
        Put16(b, 0x4472);
        Put16(b, packetId);
        b.insert(b.end(), body.begin(), body.end());
        return b;
    }
    static Bytes Announce(uint32_t clientId = 1) {
        Bytes body;
        Put16(body, 1);
        Put16(body, 12);
        Put32(body, clientId);
        return Core(0x496E, body);
    }
    static Bytes Confirm(uint32_t clientId = RDP::VChannel::CDeviceVChannel::kClientId) {
        Bytes body;
        Put16(body, 1);
        Put16(body, 12);
        Put32(body, clientId);
        return Core(0x4343, body);
    }
    static Bytes Reply(uint32_t deviceId, uint32_t result) {
        Bytes body;
        Put32(body, deviceId);
        Put32(body, result);
        return Core(0x6472, body);
    }
    // Announce, confirm and the server's acceptance of the drive.
    bool Start() {
        if (Feed(Announce()) != 1 || Feed(Confirm()) != 1 || !manager.drive) return false;
        Feed(Reply(manager.drive->GetID(), 0));
        channel.clear();
        return manager.drive->IsConnected() == 1;
    }
    uint32_t deviceId() const { return manager.drive ? manager.drive->GetID() : 0; }

    // One Device I/O Request; the completion it brought (status 0xFFFFFFFF when none).
    Completion Request(uint32_t fileId, uint32_t major, uint32_t minor, const Bytes& body) {
        channel.clear();
        Bytes req;
        Put32(req, deviceId());
        Put32(req, fileId);
        Put32(req, ++m_completionId);
        Put32(req, major);
        Put32(req, minor);
        req.insert(req.end(), body.begin(), body.end());
        lastResult = Feed(Core(0x4952, req));
        Completion c;
        const std::vector<Bytes> sent = channel.sent();
        if (sent.empty()) return c;
        const Bytes& pdu = sent.back();
        c.deviceId = Get32(pdu, 4);
        c.completionId = Get32(pdu, 8);
        c.status = Get32(pdu, 12);
        c.body.assign(pdu.begin() + 16, pdu.end());
        return c;
    }
    Completion CreateRaw(const Bytes& path, uint32_t disposition, uint32_t options = 0,
                         uint32_t access = 0x00000003) {
        Bytes b;
        Put32(b, access);
        Put64(b, 0);  // AllocationSize
        Put32(b, 0);  // FileAttributes
        Put32(b, 7);  // SharedAccess
        Put32(b, disposition);
        Put32(b, options);
        Put32(b, static_cast<uint32_t>(path.size()));
        b.insert(b.end(), path.begin(), path.end());
        return Request(0, 0, 0, b);
    }
    Completion Create(const std::string& path, uint32_t disposition, uint32_t options = 0,
                      uint32_t access = 0x00000003) {
        return CreateRaw(Utf16(path), disposition, options, access);
    }
    // The FileId of an opened path, 0 when the create failed.
    uint32_t Open(const std::string& path, uint32_t disposition = 1, uint32_t options = 0) {
        const Completion c = Create(path, disposition, options);
        return c.status == 0 ? c.u32() : 0;
    }
    Completion Close(uint32_t fileId) { return Request(fileId, 2, 0, Bytes(32, 0)); }
    Completion Read(uint32_t fileId, uint32_t length, uint64_t offset) {
        Bytes b;
        Put32(b, length);
        Put64(b, offset);
        b.resize(b.size() + 20, 0);
        return Request(fileId, 3, 0, b);
    }
    Completion Write(uint32_t fileId, const Bytes& data, uint64_t offset) {
        Bytes b;
        Put32(b, static_cast<uint32_t>(data.size()));
        Put64(b, offset);
        b.resize(b.size() + 20, 0);
        b.insert(b.end(), data.begin(), data.end());
        return Request(fileId, 4, 0, b);
    }
    Completion Information(uint32_t major, uint32_t fileId, uint32_t infoClass, const Bytes& data = Bytes()) {
        Bytes b;
        Put32(b, infoClass);
        Put32(b, static_cast<uint32_t>(data.size()));
        b.resize(b.size() + 24, 0);
        b.insert(b.end(), data.begin(), data.end());
        return Request(fileId, major, 0, b);
    }
    Completion SetInformation(uint32_t fileId, uint32_t infoClass, const Bytes& data) {
        return Information(6, fileId, infoClass, data);
    }
    static Bytes RenameInfo(const std::string& target, uint8_t replace, uint8_t rootDirectory = 0) {
        const Bytes name = Utf16(target);
        Bytes b;
        b.push_back(replace);
        b.push_back(rootDirectory);
        Put32(b, static_cast<uint32_t>(name.size()));
        b.insert(b.end(), name.begin(), name.end());
        return b;
    }
    Completion Rename(uint32_t fileId, const std::string& target, uint8_t replace) {
        return SetInformation(fileId, 10, RenameInfo(target, replace));
    }
    Completion QueryDirectory(uint32_t fileId, uint32_t infoClass, bool initial, const Bytes& path) {
        Bytes b;
        Put32(b, infoClass);
        b.push_back(initial ? 1 : 0);
        Put32(b, static_cast<uint32_t>(path.size()));
        b.resize(b.size() + 23, 0);
        b.insert(b.end(), path.begin(), path.end());
        return Request(fileId, 12, 1, b);
    }
    // Every name a listing with this pattern gives, one request each.
    std::vector<std::string> List(uint32_t fileId, const std::string& pattern) {
        std::vector<std::string> names;
        Completion c = QueryDirectory(fileId, 3, true, Utf16(pattern));
        while (c.status == 0 && names.size() < 100000) {
            const Bytes d = c.data();
            const uint32_t nameLength = Get32(d, 60);
            std::string name;
            for (size_t i = 93; i + 1 < 93 + nameLength && i + 1 < d.size(); i += 2) {
                if (d[i] || d[i + 1]) name += static_cast<char>(d[i]);
            }
            names.push_back(name);
            c = QueryDirectory(fileId, 3, false, Bytes());
        }
        return names;
    }

    RDP::CRdpConnecter connecter;
    RecordingDeviceChannel channel{&connecter};
    TestManager manager;
    int lastResult = -1;

private:
    uint32_t m_completionId = 0;
};

}  // namespace rdpdrtest
