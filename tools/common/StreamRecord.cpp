#include "common/StreamRecord.h"

#include "common/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>

namespace QelTools {

namespace {

const char kMagic[] = "QELRDPREC1\n";
const size_t kMagicLength = sizeof(kMagic) - 1;
// One read never returns more than the engine's 64 KB receive buffer; keys are a few hundred bytes.
const uint32_t kMaxRecord = 1u << 20;

}  // namespace

StreamRecordWriter::~StreamRecordWriter() {
    if (m_file) std::fclose(m_file);
}

bool StreamRecordWriter::Open(const std::string& path) {
    if (m_file) return false;
    // A recording holds what the session carried (a sent one the credentials): it is created afresh,
    // readable by its owner only. A file already there is replaced, never reused with its mode; a
    // device or a FIFO is written in place, its mode left alone (it is no file of ours), when it is
    // ours or the system's: never into another user's FIFO in a shared directory. A symbolic link or
    // anything else is refused, not followed.
    struct stat at {};
    if (lstat(path.c_str(), &at) == 0 && S_ISLNK(at.st_mode)) return false;
    const OutputPlace place = PlaceOf(path);
    if (place == OutputPlace::InPlace) {
        const int fd = OpenInPlace(path);
        if (fd < 0) return false;
        struct stat opened {};
        if (fstat(fd, &opened) != 0 || (opened.st_uid != geteuid() && opened.st_uid != 0) ||
            !(m_file = fdopen(fd, "wb"))) {
            close(fd);
            return false;
        }
        m_failed = std::fwrite(kMagic, 1, kMagicLength, m_file) != kMagicLength;
        return ok();
    }
    if (place == OutputPlace::Other || (place == OutputPlace::Regular && unlink(path.c_str()) != 0)) return false;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The process's umask may only take bits away; the mode is exactly this whatever it is.
    if (fchmod(fd, 0600) != 0 || !(m_file = fdopen(fd, "wb"))) {
        close(fd);
        return false;
    }
    m_failed = std::fwrite(kMagic, 1, kMagicLength, m_file) != kMagicLength;
    return ok();
}

bool StreamRecordWriter::Write(char tag, const void* bytes, size_t length) {
    if (!ok()) return false;
    if (length > kMaxRecord) {
        m_failed = true;
        return false;
    }
    uint8_t head[5] = {static_cast<uint8_t>(tag), static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                       static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
    if (std::fwrite(head, 1, sizeof(head), m_file) != sizeof(head) ||
        (length && std::fwrite(bytes, 1, length, m_file) != length) || std::fflush(m_file) != 0) {
        m_failed = true;
    }
    return ok();
}

namespace {

// Reads exactly n bytes; false at the end of the file or on a damaged one.
bool ReadExactly(gzFile file, void* to, size_t n) {
    return n == 0 || (n <= 0x7FFFFFFF && gzread(file, to, static_cast<unsigned>(n)) == static_cast<int>(n));
}

}  // namespace

bool ReadStreamRecords(const std::string& path, std::vector<StreamRecord>& records, std::string& error) {
    records.clear();
    // zlib reads gzip-compressed recordings and plain ones alike.
    gzFile file = gzopen(path.c_str(), "rb");
    if (!file) {
        error = "cannot open " + path;
        return false;
    }
    char magic[kMagicLength];
    bool good = ReadExactly(file, magic, kMagicLength) && std::memcmp(magic, kMagic, kMagicLength) == 0;
    if (!good) error = path + " is not a recording";
    while (good) {
        uint8_t head[5];
        const int got = gzread(file, head, sizeof(head));
        if (got == 0) break;
        if (got != static_cast<int>(sizeof(head))) {
            error = "recording cut short in a record header";
            good = false;
            break;
        }
        const uint32_t length = static_cast<uint32_t>(head[1]) | static_cast<uint32_t>(head[2]) << 8 |
                                static_cast<uint32_t>(head[3]) << 16 | static_cast<uint32_t>(head[4]) << 24;
        if (head[0] != StreamRecord::Data && head[0] != StreamRecord::TlsStart && head[0] != StreamRecord::PublicKey &&
            head[0] != StreamRecord::DisconnectRequest) {
            error = "unknown record tag";
            good = false;
        } else if (length > kMaxRecord) {
            error = "record larger than any read";
            good = false;
        } else {
            StreamRecord record;
            record.tag = static_cast<char>(head[0]);
            record.bytes.resize(length);
            if (!ReadExactly(file, record.bytes.data(), length)) {
                error = "recording cut short in a record";
                good = false;
            } else {
                records.push_back(std::move(record));
            }
        }
    }
    gzclose(file);
    if (!good) records.clear();
    return good;
}

}  // namespace QelTools
