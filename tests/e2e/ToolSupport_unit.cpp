// The host tools' own parts: recordings, the replay transport, the image files and the driver's
// command line; and recorded server streams replayed through the engine as regression fixtures.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/Digest.h"
#include "common/ImageFiles.h"
#include "common/OutputFile.h"
#include "common/StreamRecord.h"
#include "qelrdp-connect/CDriverClipboard.h"
#include "qelrdp-connect/CDriverSession.h"
#include "qelrdp-connect/CDriverSoundSink.h"
#include "qelrdp-connect/CHostRdpSocket.h"
#include "qelrdp-connect/CReplayRdpSocket.h"
#include "qelrdp-connect/DriverOptions.h"
#include "Session/IOScripts_helpers.h"
#include "Session/SessionPdu_helpers.h"
#include "TestSupport/HostileOrders.h"
#include "tests/Session/ScriptedServer_helpers.h"
#include "tests/VChannel/ChannelHarness.h"
#include "VChannel/Clipboard/CClipboardVChannel.h"
#include "Utils/ErrorInfo.h"

using namespace QelTools;

namespace {

class TempFile {
public:
    explicit TempFile(const char* suffix) {
        char name[] = "/tmp/qel-tools-test.XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        m_path = std::string(name) + suffix;
        std::remove(name);
    }
    ~TempFile() { std::remove(m_path.c_str()); }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

StreamRecord Record(char tag, std::vector<uint8_t> bytes = {}) {
    StreamRecord r;
    r.tag = tag;
    r.bytes = std::move(bytes);
    return r;
}

uint64_t DataBytes(const std::vector<StreamRecord>& records) {
    uint64_t total = 0;
    for (const StreamRecord& r : records) total += r.tag == StreamRecord::Data ? r.bytes.size() : 0;
    return total;
}

// A fixture recording replayed through the engine by the driver's session, with a password.
struct Replayed {
    SessionReport report;
    uint64_t recorded = 0;  // the recording's data bytes
    uint64_t taken = 0;     // those the engine read
    std::string imageSha256;
};

// With clipboard, the channel runs as when the session was recorded, the server's texts written to a
// scratch file. cut, when given, changes the records first.
Replayed Replay(const std::string& file, const char* security, const char* codecs = "none", int bpp = 32,
                bool clipboard = false, void (*cut)(std::vector<StreamRecord>&) = nullptr) {
    Replayed out;
    std::vector<StreamRecord> records;
    std::string error;
    EXPECT_TRUE(ReadStreamRecords(std::string(QEL_E2E_FIXTURES) + "/" + file, records, error)) << error;
    if (cut) cut(records);
    out.recorded = DataBytes(records);
    CReplayRdpSocket socket(std::move(records));
    setenv("QEL_PASSWORD", "x", 1);
    DriverOptions options;
    options.replayPath = file;  // as the driver's --replay: the recording's requests only
    options.security = security;
    options.codecs = codecs;
    options.bpp = bpp;
    options.staySeconds = 0;
    if (clipboard) options.clipboardReceivePath = testing::TempDir() + "qel-replay-clipboard.txt";
    CDriverSession session(options, socket);
    // As the driver does: the recorded client's disconnect request is made at the same point.
    socket.setDisconnectListener([&session] { session.RequestDisconnect(); });
    out.report = session.Run();
    socket.setDisconnectListener(nullptr);
    out.taken = socket.bytesReceived();
    RgbaImage image;
    if (session.surface().CopyPixels(image.pixels, image.width, image.height) && image.width == 1024)
        out.imageSha256 = ImageSha256(image);
    return out;
}

// Drops the recorded client's disconnect request and everything after it.
void CutBeforeTheEnd(std::vector<StreamRecord>& records) {
    for (size_t i = 0; i < records.size(); ++i) {
        if (records[i].tag == StreamRecord::DisconnectRequest) {
            records.resize(i);
            return;
        }
    }
    ADD_FAILURE() << "no disconnect request recorded";
}

// Puts a server PDU of its own read just before the recorded client's disconnect request.
void InsertBeforeTheEnd(std::vector<StreamRecord>& records, const qeltest::Bytes& pdu) {
    for (size_t i = 0; i < records.size(); ++i) {
        if (records[i].tag == StreamRecord::DisconnectRequest) {
            records.insert(records.begin() + static_cast<std::ptrdiff_t>(i), Record(StreamRecord::Data, pdu));
            return;
        }
    }
    ADD_FAILURE() << "no disconnect request recorded";
}

// A primary order of a type no decoder knows (0x7F).
void BadOrderBeforeTheEnd(std::vector<StreamRecord>& records) {
    InsertBeforeTheEnd(records, qeltest::FastPathOrders(1, {0x09, 0x7F}));
}

// 41 fills of the whole 1024 x 768 desktop: past the 32 desktops of an update's budget.
void OverBudgetUpdateBeforeTheEnd(std::vector<StreamRecord>& records) {
    InsertBeforeTheEnd(records, qeltest::FastPathOrders(41, HostileOrders::DesktopFills(40)));
}

// The bad order, then in a read of their own the server's code 0xC and a Deactivate All.
void BadOrderThenTheServersCodeBeforeTheEnd(std::vector<StreamRecord>& records) {
    BadOrderBeforeTheEnd(records);
    InsertBeforeTheEnd(records, qeltest::Concat({qeltest::IoData(qeltest::ShareDataPdu(47, qeltest::Le32(0xC))),
                                                 qeltest::IoData(qeltest::DeactivateAll())}));
}

// Whether the data bytes end where a TPKT or fast-path PDU ends.
bool EndsAtAPduBoundary(const std::vector<StreamRecord>& records) {
    std::vector<uint8_t> stream;
    for (const StreamRecord& r : records)
        if (r.tag == StreamRecord::Data) stream.insert(stream.end(), r.bytes.begin(), r.bytes.end());
    size_t at = 0;
    while (at + 4 <= stream.size()) {
        const uint8_t* p = stream.data() + at;
        const size_t length = p[0] == 3 ? (size_t{p[2]} << 8 | p[3]) : (p[1] & 0x80) ? (size_t{p[1] & 0x7Fu} << 8 | p[2]) : p[1];
        if (length == 0) return false;
        at += length;
    }
    return at == stream.size();
}

int Read(CReplayRdpSocket& socket, std::vector<uint8_t>& into, unsigned length) {
    into.assign(length, 0);
    RdpBuffer room(into.data(), into.size());
    const int n = socket.Receive(&room, length);
    into.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return n;
}

}  // namespace

TEST(StreamRecord, RoundTripAndDamagedFiles) {
    TempFile file(".rec");
    {
        StreamRecordWriter writer;
        ASSERT_TRUE(writer.Open(file.path()));
        EXPECT_TRUE(writer.Write(StreamRecord::Data, "\x03\x00", 2));
        EXPECT_TRUE(writer.Write(StreamRecord::TlsStart, nullptr, 0));
        EXPECT_TRUE(writer.Write(StreamRecord::PublicKey, "key", 3));
    }
    std::vector<StreamRecord> records;
    std::string error;
    ASSERT_TRUE(ReadStreamRecords(file.path(), records, error)) << error;
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].tag, 'D');
    EXPECT_EQ(records[0].bytes, (std::vector<uint8_t>{3, 0}));
    EXPECT_EQ(records[1].tag, 'T');
    EXPECT_TRUE(records[1].bytes.empty());
    EXPECT_EQ(records[2].bytes, (std::vector<uint8_t>{'k', 'e', 'y'}));

    const std::vector<uint8_t> good = ReadBytes(file.path());
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } damaged[] = {
        {"cut in a record", std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"cut in a header", std::vector<uint8_t>(good.begin(), good.begin() + 11 + 3)},
        {"not a recording", {'x', 'y'}},
    };
    std::vector<uint8_t> huge(good.begin(), good.begin() + 11);
    huge.insert(huge.end(), {'D', 0xFF, 0xFF, 0xFF, 0x7F});  // a length no read can have
    std::vector<uint8_t> unknown(good.begin(), good.begin() + 11);
    unknown.insert(unknown.end(), {'Z', 0, 0, 0, 0});
    for (Case& c : damaged) {
        WriteBytes(file.path(), c.bytes);
        EXPECT_FALSE(ReadStreamRecords(file.path(), records, error)) << c.what;
        EXPECT_TRUE(records.empty()) << c.what;
    }
    for (const auto& bytes : {huge, unknown}) {
        WriteBytes(file.path(), bytes);
        EXPECT_FALSE(ReadStreamRecords(file.path(), records, error));
    }
}

// A recording holds the session's plaintext, a sent one the credentials: whatever the umask and
// whatever was at the path, it is a new file only its owner can read, and a link is not followed.
TEST(StreamRecord, RecordingsAreNewFilesOfTheirOwnerOnly) {
    TempFile file(".rec"), target(".target");
    const mode_t saved = umask(0);
    struct stat st {};
    {
        StreamRecordWriter writer;
        ASSERT_TRUE(writer.Open(file.path()));
        ASSERT_EQ(stat(file.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << "a new recording";
    }
    // One left by an earlier run with a looser mode is replaced, not reused.
    ASSERT_EQ(chmod(file.path().c_str(), 0644), 0);
    {
        StreamRecordWriter writer;
        ASSERT_TRUE(writer.Open(file.path()));
        ASSERT_EQ(stat(file.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << "a recording over an older one";
    }
    // A link planted at the path: refused, and what it points at is left as it was.
    WriteBytes(target.path(), {'k', 'e', 'e', 'p'});
    ASSERT_EQ(chmod(target.path().c_str(), 0644), 0);
    std::remove(file.path().c_str());
    ASSERT_EQ(symlink(target.path().c_str(), file.path().c_str()), 0);
    {
        StreamRecordWriter writer;
        EXPECT_FALSE(writer.Open(file.path()));
    }
    umask(saved);
    EXPECT_EQ(ReadBytes(target.path()), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    ASSERT_EQ(stat(target.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(lstat(file.path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// A temporary folder and what is made in it, removed with it.
class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/qel-tools-dir.XXXXXX";
        if (mkdtemp(name)) m_path = name;
    }
    ~TempDir() {
        if (!m_path.empty()) std::system(("rm -rf '" + m_path + "'").c_str());
    }
    std::string at(const char* name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Reads a FIFO opened before its writer, until the writer closes it.
std::string ReadFifo(int fd) {
    std::string got;
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) break;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            got.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            break;
        }
    }
    return got;
}

mode_t TypeAndMode(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// `--clipboard-receive /dev/null`, run as root, renamed a regular file over the machine's /dev/null.
// A device or a FIFO is written in place now and stays what it was; a regular file is still written
// aside and renamed over, so its reader never sees half a text; a FIFO nobody reads refuses at once.
TEST(OutputFiles, ADeviceOrAFifoIsWrittenInPlaceAFileAsideAndRenamed) {
    TempDir dir;
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";  // beyond a pipe's buffer
    std::string error;

    const std::string fifo = dir.at("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int readEnd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(readEnd, 0);
    std::string got;
    std::thread reader([&] { got = ReadFifo(readEnd); });
    EXPECT_TRUE(WriteWholeFile(fifo, text, error)) << error;
    reader.join();
    close(readEnd);
    EXPECT_EQ(got, text);
    EXPECT_TRUE(S_ISFIFO(TypeAndMode(fifo)));
    EXPECT_EQ(TypeAndMode(fifo + ".part"), 0u);
    EXPECT_FALSE(WriteWholeFile(fifo, text, error)) << "no reader";
    EXPECT_TRUE(S_ISFIFO(TypeAndMode(fifo)));

    // A node of /dev/null's own numbers, made here (as root only), never the machine's.
    if (geteuid() == 0) {
        const std::string null = dir.at("null");
        ASSERT_EQ(mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        ASSERT_EQ(chmod(null.c_str(), 0666), 0);
        EXPECT_TRUE(WriteWholeFile(null, text, error)) << error;
        EXPECT_EQ(TypeAndMode(null), static_cast<mode_t>(S_IFCHR | 0666));
        EXPECT_EQ(TypeAndMode(null + ".part"), 0u);
    }

    const std::string file = dir.at("file");
    WriteBytes(file, {'o', 'l', 'd'});
    struct stat before {}, after {};
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    EXPECT_TRUE(WriteWholeFile(file, text, error)) << error;
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino) << "renamed over, not rewritten";
    EXPECT_EQ(ReadBytes(file), std::vector<uint8_t>(text.begin(), text.end()));
    EXPECT_EQ(TypeAndMode(file + ".part"), 0u);
}

// What else a path may be: a link to a FIFO (as /dev/stdout is to a pipe or a terminal) is written
// through and stays a link, where it was renamed over; a socket stays its server's, where it was
// replaced by a file; a part file planted as a link in a shared directory is not written through.
TEST(OutputFiles, LinksSocketsAndPlantedPartsAreNeverReplacedNorWrittenThrough) {
    TempDir dir;
    const std::string text = "pasted\n";
    std::string error;

    const std::string fifo = dir.at("fifo"), link = dir.at("stdout");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink(fifo.c_str(), link.c_str()), 0);
    const int readEnd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(readEnd, 0);
    std::string got;
    std::thread reader([&] { got = ReadFifo(readEnd); });
    EXPECT_TRUE(WriteWholeFile(link, text, error)) << error;
    reader.join();
    close(readEnd);
    EXPECT_EQ(got, text);
    EXPECT_TRUE(S_ISLNK(TypeAndMode(link)));
    EXPECT_EQ(TypeAndMode(link + ".part"), 0u);
    {
        StreamRecordWriter writer;
        EXPECT_FALSE(writer.Open(link)) << "a recording never goes through a link";
    }

    const std::string socketPath = dir.at("socket");
    const int server = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_FALSE(WriteWholeFile(socketPath, text, error));
    EXPECT_TRUE(S_ISSOCK(TypeAndMode(socketPath)));
    EXPECT_EQ(TypeAndMode(socketPath + ".part"), 0u);
    close(server);

    const std::string victim = dir.at("victim"), file = dir.at("file");
    WriteBytes(victim, {'k', 'e', 'e', 'p'});
    ASSERT_EQ(symlink(victim.c_str(), (file + ".part").c_str()), 0);
    EXPECT_TRUE(WriteWholeFile(file, text, error)) << error;
    EXPECT_EQ(ReadBytes(victim), std::vector<uint8_t>({'k', 'e', 'e', 'p'}));
    EXPECT_EQ(ReadBytes(file), std::vector<uint8_t>(text.begin(), text.end()));
    EXPECT_EQ(TypeAndMode(file + ".part"), 0u);
}

// A recording holds the credentials: a FIFO of another user's (one put in a shared directory) never
// gets it; the system's own devices and our FIFOs do.
TEST(OutputFiles, ARecordingNeverGoesIntoAnotherUsersFifo) {
    if (geteuid() != 0) GTEST_SKIP() << "gives a FIFO to another user";
    TempDir dir;
    const std::string fifo = dir.at("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    ASSERT_EQ(chmod(fifo.c_str(), 0666), 0);
    ASSERT_EQ(chown(fifo.c_str(), 65534, 65534), 0);
    const int readEnd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(readEnd, 0);
    StreamRecordWriter writer;
    EXPECT_FALSE(writer.Open(fifo));
    char byte = 0;
    EXPECT_LE(read(readEnd, &byte, 1), 0) << "nothing written";
    close(readEnd);
}

// A recording, an image or a sound file given a device or a FIFO: written there in place, its mode
// left as it was; a WAV's later streams go there too rather than to a file beside it.
TEST(OutputFiles, RecordingsImagesAndSoundToADeviceOrAFifo) {
    if (geteuid() != 0) GTEST_SKIP() << "makes a device node";
    TempDir dir;
    const std::string null = dir.at("null");
    ASSERT_EQ(mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(chmod(null.c_str(), 0666), 0);
    {
        StreamRecordWriter writer;
        ASSERT_TRUE(writer.Open(null));
        EXPECT_TRUE(writer.Write(StreamRecord::Data, "\x03\x00", 2));
    }
    EXPECT_EQ(TypeAndMode(null), static_cast<mode_t>(S_IFCHR | 0666)) << "a recording";
    RgbaImage image;
    image.width = image.height = 2;
    image.pixels.assign(16, 0x80);
    std::string error;
    EXPECT_TRUE(WritePng(null, image, error)) << error;
    EXPECT_EQ(TypeAndMode(null), static_cast<mode_t>(S_IFCHR | 0666)) << "an image";
    {
        CDriverSoundSink sink(null);
        RDPHelpers::PlainSoundPlayerConfig config;
        config.sampleRate = 22050;
        config.channels = 2;
        for (int stream = 0; stream < 2; ++stream) {
            EXPECT_EQ(sink.CreatePCMStream(config), 1);
            sink.DestroyPCMStream();
        }
    }
    EXPECT_EQ(TypeAndMode(null), static_cast<mode_t>(S_IFCHR | 0666)) << "a sound file";
    EXPECT_EQ(TypeAndMode(null + ".2"), 0u) << "nothing beside it";

    // A FIFO: the recording's reader gets its bytes.
    const std::string fifo = dir.at("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int readEnd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(readEnd, 0);
    std::string got;
    std::thread reader([&] { got = ReadFifo(readEnd); });
    {
        StreamRecordWriter writer;
        EXPECT_TRUE(writer.Open(fifo));
        EXPECT_TRUE(writer.Write(StreamRecord::Data, "\x03\x00", 2));
    }
    reader.join();
    close(readEnd);
    EXPECT_EQ(got.substr(0, 11), "QELRDPREC1\n");
    EXPECT_EQ(TypeAndMode(fifo), static_cast<mode_t>(S_IFIFO | 0600));
}

TEST(ReplayRdpSocket, ServesReadsInOrderAndStartsTlsOnlyWhereRecorded) {
    CReplayRdpSocket socket({Record('D', {1, 2, 3, 4, 5}), Record('T'), Record('K', {9, 9}), Record('Q'), Record('D', {6})});
    int asked = 0;
    socket.setDisconnectListener([&asked] { ++asked; });
    std::vector<uint8_t> got;
    // A recorded read larger than the room is served across reads.
    EXPECT_EQ(Read(socket, got, 3), 3);
    EXPECT_EQ(got, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(socket.InitTLS(), 0) << "TLS may start only between whole reads";
    EXPECT_EQ(Read(socket, got, 100), 2);
    EXPECT_EQ(got, (std::vector<uint8_t>{4, 5}));
    // Reading on where the session started TLS means the settings differ from the recorded ones.
    EXPECT_EQ(Read(socket, got, 100), -1);
    EXPECT_EQ(socket.InitTLS(), 1);
    RdpReader key;
    ASSERT_EQ(socket.AcquireTLSPublicKey(key), 1);
    EXPECT_EQ(key.remaining(), 2u);
    socket.ReleaseTLSPublicKey(key);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(Read(socket, got, 100), 1);
    EXPECT_EQ(asked, 1) << "the recorded client's disconnect request comes before what follows it";
    EXPECT_FALSE(socket.finished());
    EXPECT_EQ(Read(socket, got, 100), 0) << "the end of the recording is an orderly close";
    EXPECT_TRUE(socket.finished());
    EXPECT_EQ(socket.bytesReceived(), 6u);

    uint8_t out[4] = {};
    RdpBuffer sent(out, sizeof(out));
    EXPECT_EQ(socket.Send(&sent, 4), 4) << "what the client sends is discarded";
    EXPECT_EQ(socket.CloseSocket(), 1);
    EXPECT_EQ(socket.IsConnected(), 0);
    EXPECT_EQ(socket.Send(&sent, 4), 0);
}

TEST(ReplayRdpSocket, TheServersMcsEndStartsAReadOfItsOwnAfterADrain) {
    // A fast-path update of 3 bytes, the ultimatum and a second update recorded in one read, the
    // ultimatum's TPKT header split from the rest across two recorded reads.
    CReplayRdpSocket socket({Record('D', {0x00, 0x03, 0x07, 0x03, 0x00}), Record('D', {0x00, 0x09, 0x02, 0xF0, 0x80, 0x21, 0x80, 0x00, 0x02})});
    int drains = 0;
    socket.setDrainListener([&drains] { ++drains; });
    std::vector<uint8_t> got;
    EXPECT_EQ(Read(socket, got, 100), 3) << "the update alone";
    EXPECT_EQ(drains, 0);
    EXPECT_EQ(Read(socket, got, 100), 2) << "the ultimatum's first bytes, after the drain";
    EXPECT_EQ(drains, 1);
    EXPECT_EQ(Read(socket, got, 100), 9) << "the rest of the read it was recorded in";
    EXPECT_EQ(got, (std::vector<uint8_t>{0x00, 0x09, 0x02, 0xF0, 0x80, 0x21, 0x80, 0x00, 0x02}));
    EXPECT_EQ(drains, 1);
    EXPECT_EQ(Read(socket, got, 100), 0);
    EXPECT_EQ(drains, 2) << "the recording's end";

    // What does not frame as TPKT or fast-path is served as recorded, without a drain.
    CReplayRdpSocket unframed({Record('D', {0x01, 0x03, 0x03, 0x00, 0x09, 0x02, 0xF0, 0x80, 0x21, 0x80})});
    unframed.setDrainListener([&drains] { ++drains; });
    EXPECT_EQ(Read(unframed, got, 100), 10);
    EXPECT_EQ(drains, 2);
}

TEST(ReplayRdpSocket, ServesEveryRecordedByteInOrderWhateverTheBytes) {
    // Random streams, some framed as TPKT and fast-path PDUs (ultimatums among them), some not, in
    // reads of random sizes: the watch for the server's end only splits reads.
    std::mt19937 random(49);
    for (int stream = 0; stream < 500; ++stream) {
        std::vector<uint8_t> bytes;
        const bool framed = stream % 2 == 0;
        while (bytes.size() < 2000) {
            if (!framed) {
                bytes.push_back(static_cast<uint8_t>(random()));
                continue;
            }
            switch (random() % 3) {
                case 0: bytes.insert(bytes.end(), {0x03, 0x00, 0x00, 0x09, 0x02, 0xF0, 0x80, 0x21, 0x80}); break;
                case 1: {
                    const size_t length = 3 + random() % 200;
                    bytes.insert(bytes.end(), {0x00, static_cast<uint8_t>(0x80 | length >> 8), static_cast<uint8_t>(length)});
                    bytes.insert(bytes.end(), length - 3, static_cast<uint8_t>(random()));
                    break;
                }
                default: bytes.push_back(static_cast<uint8_t>(random())); break;  // breaks the framing
            }
        }
        std::vector<StreamRecord> records;
        for (size_t at = 0; at < bytes.size();) {
            const size_t n = std::min(bytes.size() - at, size_t{1 + random() % 300});
            records.push_back(Record('D', std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + n)));
            at += n;
        }
        CReplayRdpSocket socket(std::move(records));
        int drains = 0;
        socket.setDrainListener([&drains] { ++drains; });
        std::vector<uint8_t> served, got;
        for (int reads = 0; reads < 100000; ++reads) {
            const int n = Read(socket, got, 1 + random() % 512);
            ASSERT_GE(n, 0);
            if (n == 0) break;
            served.insert(served.end(), got.begin(), got.begin() + n);
        }
        EXPECT_EQ(served, bytes) << "stream " << stream;
        EXPECT_GE(drains, 1) << "stream " << stream << ": the recording's end";
    }
}

TEST(ImageFiles, XwdAndPngRoundTrip) {
    RgbaImage image;
    image.width = 5;
    image.height = 3;
    for (uint32_t i = 0; i < image.width * image.height; ++i) {
        image.pixels.insert(image.pixels.end(), {static_cast<uint8_t>(i * 17), static_cast<uint8_t>(255 - i), 0x5A, 0xFF});
    }
    TempFile xwd(".xwd"), png(".png");
    std::string error;
    ASSERT_TRUE(WriteXwd(xwd.path(), image, error)) << error;
    ASSERT_TRUE(WritePng(png.path(), image, error)) << error;
    for (const std::string& path : {xwd.path(), png.path()}) {
        RgbaImage back;
        ASSERT_TRUE(ReadImage(path, back, error)) << path << ": " << error;
        EXPECT_EQ(back.width, image.width);
        EXPECT_EQ(back.height, image.height);
        EXPECT_EQ(back.pixels, image.pixels) << path;
    }
    // A dump whose pixels stop early, and one whose header claims more pixels than any desktop.
    std::vector<uint8_t> bytes = ReadBytes(xwd.path());
    WriteBytes(xwd.path(), std::vector<uint8_t>(bytes.begin(), bytes.end() - 4));
    RgbaImage back;
    EXPECT_FALSE(ReadXwd(xwd.path(), back, error));
    bytes[16] = bytes[20] = 0x7F;  // width and height, big-endian
    WriteBytes(xwd.path(), bytes);
    EXPECT_FALSE(ReadXwd(xwd.path(), back, error));
}

TEST(DriverOptions, CommandLine) {
    struct Case {
        std::vector<const char*> args;
        bool ok;
    } cases[] = {
        {{"--host", "127.0.0.1", "--port", "3390", "--security", "nla", "--size", "800x600"}, true},
        {{"--mouse", "1,2 30,40;5,6", "--bpp", "15", "--codecs", "rfx", "--compression", "on"}, true},
        {{"--password", "secret"}, false},
        {{"--port", "70000"}, false},
        {{"--bpp", "12"}, false},
        {{"--size", "100x100"}, false},
        {{"--mouse", "1;2"}, false},
        {{"--security", "ssl"}, false},
        {{"--port"}, false},
        {{"--colour"}, false},
        {{"--connection-type", "lan"}, true},
        {{"--connection-type", "6"}, false},
        {{"--keys", "h\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"}, true},
        {{"--keys", "\xC3"}, false},
        {{"--input-delay", "250"}, true},
        {{"--input-delay", "-1"}, false},
    };
    for (const Case& c : cases) {
        std::vector<char*> argv{const_cast<char*>("qelrdp-connect")};
        for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
        DriverOptions options;
        std::string error;
        EXPECT_EQ(ParseDriverOptions(static_cast<int>(argv.size()), argv.data(), options, error), c.ok)
            << (c.args.empty() ? "" : c.args[0]) << " " << error;
        if (c.ok && c.args[0] == std::string("--mouse")) {
            EXPECT_EQ(options.mousePath.size(), 3u);
            EXPECT_EQ(options.bpp, 15);
            EXPECT_TRUE(options.compression);
        }
        if (c.ok && c.args[0] == std::string("--connection-type")) {
            EXPECT_EQ(options.connectionType, 6u);
        }
    }
}

TEST(DriverOptions, HelpSizeLimitAndBracketedHosts) {
    struct Case {
        std::vector<const char*> args;
        bool ok;
        bool help;
        const char* host;   // expected when ok, or nullptr
        const char* error;  // a part of the message when refused, or nullptr
    } cases[] = {
        {{"--help"}, true, true, nullptr, nullptr},
        {{"--port", "3390", "-h", "--bogus"}, true, true, nullptr, nullptr},  // help ends the command line
        {{"--host", "[::1]"}, true, false, "::1", nullptr},
        {{"--host", "[fe80::1%lo]"}, true, false, "fe80::1%lo", nullptr},
        {{"--host", "::1"}, true, false, "::1", nullptr},
        {{"--host", "[::1"}, false, false, nullptr, "--host"},
        {{"--host", "[]"}, false, false, nullptr, "--host"},
        {{"--host", "[example.com]"}, false, false, nullptr, "--host"},
        {{"--host", "[::1]:3389"}, false, false, nullptr, "--host"},
        {{"--size", "4096x4096"}, true, false, nullptr, nullptr},
        {{"--size", "4099x4096"}, true, false, nullptr, nullptr},  // the surface takes 4096 of its width
        {{"--size", "8192x8192"}, false, false, nullptr, "at most 64 MiB"},
        {{"--size", "4100x4096"}, false, false, nullptr, "at most 64 MiB"},
    };
    for (const Case& c : cases) {
        std::vector<char*> argv{const_cast<char*>("qelrdp-connect")};
        for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
        DriverOptions options;
        std::string error;
        const std::string what = std::string(c.args[0]) + " " + c.args[1 % c.args.size()];
        ASSERT_EQ(ParseDriverOptions(static_cast<int>(argv.size()), argv.data(), options, error), c.ok)
            << what << ": " << error;
        EXPECT_EQ(options.help, c.help) << what;
        if (c.host) { EXPECT_EQ(options.host, c.host) << what; }
        if (c.error) { EXPECT_NE(error.find(c.error), std::string::npos) << what << ": " << error; }
    }
}

// The generated moves follow the stay's clock: a share in proportion to the time gone, all once it is over.
TEST(DriverSession, MovesDueFollowTheStay) {
    using std::chrono::milliseconds;
    struct Case {
        int moves;
        int elapsedMs, stayMs;
        int due;
    } cases[] = {
        {1000, 0, 2000, 0}, {1000, 500, 2000, 250}, {1000, 1999, 2000, 999}, {1000, 2000, 2000, 1000},
        {1000, 5000, 2000, 1000}, {10000000, 10, 1000, 100000}, {5, 100, 0, 5}, {0, 100, 2000, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MovesDue(c.moves, milliseconds(c.elapsedMs), milliseconds(c.stayMs)), c.due)
            << c.moves << " moves, " << c.elapsedMs << " of " << c.stayMs << " ms";
    }
}

TEST(DriverOptions, KeysAreDecodedAsUtf8) {
    struct Case {
        const char* text;
        std::vector<uint16_t> units;  // empty with ok false: refused
        bool ok;
    } cases[] = {
        {"a\xC3\xA9\xE2\x82\xAC", {0x61, 0xE9, 0x20AC}, true},
        {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}, true},  // beyond the basic plane: a surrogate pair
        {"\xC0\xAF", {}, false},                        // overlong
        {"\xED\xA0\x80", {}, false},                   // a surrogate written as UTF-8
        {"\xE2\x82", {}, false},                        // cut short
        {"\x80", {}, false},                             // a continuation byte first
    };
    for (const Case& c : cases) {
        std::vector<uint16_t> units;
        EXPECT_EQ(Utf8ToUtf16(c.text, units), c.ok) << c.text;
        if (c.ok) { EXPECT_EQ(units, c.units) << c.text; }
    }
}

// Streams recorded from the shadow server up to its Demand Active, replayed through the engine:
// the connection sequence takes every recorded byte, and the recording ending before the session
// went active shows as the read failure it would be live.
TEST(RecordedSessions, ReplayThroughTheEngine) {
    struct Case {
        const char* file;
        const char* security;
        const char* expected;  // the security word's name in the report
    } cases[] = {
        {"shadow-tls-to-share.rec", "tls", "tls"},
        {"shadow-rdp-to-share.rec", "rdp", "rdp-none"},
    };
    for (const Case& c : cases) {
        const Replayed r = Replay(c.file, c.security);
        EXPECT_GE(r.report.reached, Reached::Confirmed) << c.file;
        EXPECT_EQ(r.taken, r.recorded) << c.file;
        EXPECT_EQ(r.report.errorInfo, 0x10003u) << c.file;
        EXPECT_FALSE(r.report.endedCleanly) << c.file;
        EXPECT_EQ(std::string(SecurityName(r.report.securityProtocol)), c.expected) << c.file;
    }
}

// A recording that ends inside a PDU is a broken stream, as a live one cut there would be.
TEST(RecordedSessions, RecordingCutInsideAPduFails) {
    std::vector<StreamRecord> records;
    std::string error;
    ASSERT_TRUE(ReadStreamRecords(std::string(QEL_E2E_FIXTURES) + "/xrdp-tls-rle16-active.rec.gz", records, error));
    size_t last = records.size();
    while (last > 0 && (records[last - 1].tag != StreamRecord::Data || records[last - 1].bytes.size() < 8)) --last;
    ASSERT_GT(last, 0u);
    records.resize(last);
    records.back().bytes.resize(records.back().bytes.size() - 3);
    CReplayRdpSocket socket(std::move(records));
    setenv("QEL_PASSWORD", "x", 1);
    DriverOptions options;
    options.security = "tls";
    options.bpp = 16;
    options.staySeconds = 0;
    CDriverSession session(options, socket);
    const SessionReport report = session.Run();
    EXPECT_EQ(report.reached, Reached::Active);
    EXPECT_EQ(report.errorInfo, 0x10003u);
    EXPECT_FALSE(report.endedCleanly);
}

// A recording cut just before the recorded client's disconnect request, every PDU whole, is a server
// that ended an active session without a reason, as that stream would be live; the whole recording
// stays the clean end the client asked for.
TEST(RecordedSessions, RecordingCutBeforeItsEndIsTheServersEnd) {
    struct Case {
        const char* file;
        const char* codecs;
        int bpp;
        bool clipboard;
    } cases[] = {
        {"xrdp-tls-rle16-active.rec.gz", "none", 16, false},
        {"xrdp-tls-rfx-clipboard-ended.rec.gz", "rfx", 32, true},
        {"shadow-tls-rfx-active.rec.gz", "rfx", 32, false},
    };
    for (const Case& c : cases) {
        std::vector<StreamRecord> records;
        std::string error;
        ASSERT_TRUE(ReadStreamRecords(std::string(QEL_E2E_FIXTURES) + "/" + c.file, records, error)) << error;
        CutBeforeTheEnd(records);
        ASSERT_TRUE(EndsAtAPduBoundary(records)) << c.file;
        const Replayed r = Replay(c.file, "tls", c.codecs, c.bpp, c.clipboard, CutBeforeTheEnd);
        EXPECT_EQ(r.report.reached, Reached::Active) << c.file;
        EXPECT_EQ(r.taken, r.recorded) << c.file;
        EXPECT_EQ(r.report.errorInfo, unsigned{RDP::ErrorInfo::EndedByServer}) << c.file << ": " << r.report.errorReason;
        EXPECT_FALSE(r.report.endedCleanly) << c.file;
    }
}

// A server on loopback that sends its activation and a Shutdown Denied once the client sent its
// Client Info, and resets the connection at once: every answer of the client meets a peer that is
// gone, while what the server sent before waits in the client's socket.
class ResettingServer {
public:
    ResettingServer() {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(addr);
        if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&addr), length) != 0 ||
            listen(m_listener, 1) != 0 || getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
            return;
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~ResettingServer() {
        if (m_thread.joinable()) m_thread.join();
        if (m_listener >= 0) close(m_listener);
    }
    int port() const { return m_port; }
    bool reset() const { return m_reset; }

private:
    void SendAll(int fd, const qeltest::Bytes& bytes) {
        for (size_t at = 0; at < bytes.size();) {
            const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return;
            at += static_cast<size_t>(n);
        }
    }
    // True once a Send Data Request with the info-packet security flag arrived.
    static bool HasClientInfo(const std::vector<uint8_t>& in) {
        for (size_t at = 0; at + 16 <= in.size();) {
            const size_t length = size_t{in[at + 2]} << 8 | in[at + 3];
            if (in[at] != 3 || length < 4) return false;
            if (in[at + 7] == 0x64 && (in[at + 15] & 0x40)) return true;
            at += length;
        }
        return false;
    }
    void Serve() {
        timeval limit{20, 0};
        setsockopt(m_listener, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        const int fd = accept(m_listener, nullptr, nullptr);
        if (fd < 0) return;
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        SendAll(fd, qeltest::ServerUpToLicensing());
        std::vector<uint8_t> in;
        unsigned char chunk[4096];
        while (!HasClientInfo(in)) {
            const ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
            if (n <= 0) break;
            in.insert(in.end(), chunk, chunk + n);
        }
        if (HasClientInfo(in)) {
            SendAll(fd, qeltest::Concat({qeltest::Activation(), qeltest::IoData(qeltest::ShareDataPdu(37, {}))}));
            const linger abort{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
            close(fd);
            m_reset = true;
            return;
        }
        close(fd);
    }

    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_reset{false};
    std::thread m_thread;
};

// Reads nothing past the Client Info until the server has reset the connection: the activation
// and the Shutdown Denied are then answered to a peer that is gone.
class GatedHostSocket : public CHostRdpSocket {
public:
    GatedHostSocket(const Options& options, const ResettingServer& server, const RDP::CRdpConnecter& connecter)
        : CHostRdpSocket(options), m_server(server), m_connecter(connecter) {}
    int Receive(const RdpBuffer* buffer, unsigned length) override {
        if (m_connecter.getPhase() == RDP::CRdpConnecter::Phase::Session) {
            for (int i = 0; i < 1000 && !m_server.reset(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return CHostRdpSocket::Receive(buffer, length);
    }

private:
    const ResettingServer& m_server;
    const RDP::CRdpConnecter& m_connecter;
};

// The host transport reports the writes the reset refuses as the peer's going, and the engine reads
// the Shutdown Denied that was already there: the server's end, not a failed write, every time.
TEST(HostRdpSocket, APeerThatResetsAfterItsEndLeavesItsEnd) {
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE("connection " + std::to_string(i));
        ResettingServer server;
        ASSERT_NE(server.port(), 0);
        CHostRdpSocket::Options options;
        options.port = server.port();
        options.timeoutSec = 10;
        options.acceptNoCertificate = true;
        qeltest::TestConnection session;
        GatedHostSocket transport(options, server, session.connecter);
        ASSERT_TRUE(transport.Open());
        session.connecter.setSocket(&transport);
        EXPECT_EQ(session.connecter.Connect(), 0);
        EXPECT_TRUE(server.reset());
        EXPECT_TRUE(session.connecter.isPeerGoneOnWrite());
        EXPECT_EQ(session.connecter.getErrorInfo(), unsigned{RDP::ErrorInfo::EndedByServer})
            << session.connecter.getErrorReason();
    }
}

// Without a password the engine asks the prompt, which has none to give off a terminal: nothing
// is sent and the report says so.
TEST(RecordedSessions, NoPasswordAsksThePromptAndStops) {
    std::vector<StreamRecord> records;
    std::string error;
    ASSERT_TRUE(ReadStreamRecords(std::string(QEL_E2E_FIXTURES) + "/shadow-tls-to-share.rec", records, error));
    CReplayRdpSocket socket(std::move(records));
    unsetenv("QEL_PASSWORD");
    DriverOptions options;
    CDriverSession session(options, socket);
    const SessionReport report = session.Run();
    EXPECT_EQ(report.credentialPrompts, 1u);
    EXPECT_EQ(report.reached, Reached::None);
    EXPECT_FALSE(report.endedCleanly);
    EXPECT_EQ(socket.bytesReceived(), 0u);
}

// Active sessions recorded from the shadow server (the test pattern and its clock, RemoteFX and
// planar), from an xrdp session at 16 bpp (interleaved RLE in bitmap updates, and in cached
// bitmaps drawn by orders) and xrdp's login screen at 8 and 16 bpp (a palette, fills and text from
// its glyph cache): every replay must draw exactly the same picture. The xrdp session's pictures
// matched the session's own framebuffer when they were recorded.
TEST(RecordedSessions, ActiveSessionsDrawTheSamePicture) {
    struct Case {
        const char* file;
        const char* codecs;
        int bpp;
        const char* sha256;
    } cases[] = {
        {"shadow-tls-rfx-active.rec.gz", "rfx", 32, "9fe5418738ff9ca19fd1b1147905a9d098886904c251e9557088665f222a9aef"},
        {"shadow-tls-planar-active.rec.gz", "none", 32,
         "2d1d885d9453d4586aec6b6f3ea458d41d758ebf0019398f20dbcc1b4ba00687"},
        {"xrdp-tls-rle16-active.rec.gz", "none", 16, "f2159a6f252bd539c3d1e277d61e2e91b2162df4e1e9170119d49e009deb2f6c"},
        {"xrdp-tls-rle16-cached-active.rec.gz", "none", 16,
         "70c0ef2fc0d0532e58aa1f0f18b62b507b881671abcee77f196124a75418d6e4"},
        {"xrdp-tls-login8-text.rec.gz", "none", 8, "662aaf71e01943622e1f9623cbe54a8369d6aaf76555f2645e332fd360ddcdac"},
        {"xrdp-tls-login16-text.rec.gz", "none", 16,
         "1e23d6dbb427415b598953f5faab02a37f1a2b9e7c7889423cfb0e1cc6e8af64"},
    };
    for (const Case& c : cases) {
        const Replayed r = Replay(c.file, "tls", c.codecs, c.bpp);
        EXPECT_EQ(r.report.reached, Reached::Active) << c.file;
        EXPECT_TRUE(r.report.endedCleanly) << c.file;
        EXPECT_EQ(r.taken, r.recorded) << c.file;
        EXPECT_GT(r.report.pixelsDrawn, 1024u * 768u / 2) << c.file;
        EXPECT_EQ(r.imageSha256, c.sha256) << c.file;
    }
}

// Twenty updates of two desktop fills each, each update in a colour of its own, in one read: the
// graphics loop's queue fills up behind them, and what the session drew last shows how many it drew.
qeltest::Bytes ColouredUpdates() {
    qeltest::Bytes all;
    for (unsigned i = 1; i <= 20; ++i) {
        qeltest::Bytes orders = {0x09, 10, 0x7F};  // OpaqueRect: type change, every field
        HostileOrders::Put16(orders, 0);
        HostileOrders::Put16(orders, 0);
        HostileOrders::Put16(orders, 1920);
        HostileOrders::Put16(orders, 1080);
        orders.insert(orders.end(), {static_cast<uint8_t>(i * 12), static_cast<uint8_t>(i * 7), 0});
        orders.push_back(HostileOrders::kRepeat);
        const qeltest::Bytes update = qeltest::FastPathOrders(2, orders);
        all.insert(all.end(), update.begin(), update.end());
    }
    return all;
}

// The recording up to the client's disconnect request, then the coloured updates and `end` in one read.
void EndBehindColouredUpdates(std::vector<StreamRecord>& records, const qeltest::Bytes& end) {
    CutBeforeTheEnd(records);
    records.push_back(Record(StreamRecord::Data, qeltest::Concat({ColouredUpdates(), end})));
}
void ClosedBehindColouredUpdates(std::vector<StreamRecord>& records) { EndBehindColouredUpdates(records, {}); }
void UltimatumBehindColouredUpdates(std::vector<StreamRecord>& records) {
    EndBehindColouredUpdates(records, qeltest::DataTpdu({0x21, 0x80}));
}
void RejectBehindColouredUpdates(std::vector<StreamRecord>& records) {
    EndBehindColouredUpdates(records, qeltest::DataTpdu({0x24, 0x00, 0x00}));
}

// The server's own end behind queued updates (its ultimatum, or an MCS reject that aborts the
// session) is served once the engine handled what came before, as the recording's end is: every
// replay draws every update, the same picture as the recording that simply ends there.
TEST(RecordedSessions, TheServersEndBehindQueuedUpdatesDrawsTheSamePictureInEveryReplay) {
    const Replayed closed = Replay("xrdp-tls-rle16-active.rec.gz", "tls", "none", 16, false, ClosedBehindColouredUpdates);
    ASSERT_FALSE(closed.imageSha256.empty());
    const struct {
        const char* what;
        void (*end)(std::vector<StreamRecord>&);
    } cases[] = {
        {"the ultimatum", UltimatumBehindColouredUpdates},
        {"an MCS reject", RejectBehindColouredUpdates},
    };
    for (const auto& c : cases) {
        std::map<std::string, int> pictures;
        for (int i = 0; i < 20; ++i) {
            const Replayed r = Replay("xrdp-tls-rle16-active.rec.gz", "tls", "none", 16, false, c.end);
            EXPECT_EQ(r.taken, r.recorded) << c.what;
            ++pictures[r.imageSha256 == closed.imageSha256 ? "every update drawn" : r.imageSha256];
        }
        std::string seen;
        for (const auto& p : pictures) seen += "\n  " + std::to_string(p.second) + " x " + p.first;
        EXPECT_EQ(pictures["every update drawn"], 20) << c.what << ": pictures of 20 replays" << seen;
    }
}

// An xrdp session with RemoteFX and text on the clipboard both ways, ended by the client: xrdp
// denies the shutdown and the engine closes the transport. The whole stream arrives at once, so the
// graphics and clipboard loops still have frames to acknowledge and a format list to answer when the
// transport is gone; the end stays the one the client asked for, every time.
TEST(RecordedSessions, EndAskedForStaysCleanWhileTheLoopsCatchUp) {
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE("replay " + std::to_string(i));
        const Replayed r = Replay("xrdp-tls-rfx-clipboard-ended.rec.gz", "tls", "rfx", 32, true);
        EXPECT_EQ(r.report.reached, Reached::Active);
        EXPECT_EQ(r.report.errorInfo, 0u) << r.report.errorReason;
        EXPECT_TRUE(r.report.endedCleanly);
        EXPECT_EQ(r.taken, r.recorded);
    }
}

// An update that fails just before the recorded client's disconnect request: the first failure
// decides the end, with its reason, however the replay's threads meet (the graphics loop drawing
// the update, the receive thread reaching the request and the server's answer behind it, or the
// server's own code and Deactivate All read behind the update).
TEST(RecordedSessions, AnUpdatesFailureJustBeforeTheDisconnectDecidesTheEnd) {
    const char* const kBadOrder = "primary order: unknown orderType";
    const struct {
        const char* what;
        void (*insert)(std::vector<StreamRecord>&);
        unsigned expected;
        const char* reason;
    } cases[] = {
        {"a primary order of an unknown type", BadOrderBeforeTheEnd, RDP::ErrorInfo::ProcessingFailed, kBadOrder},
        {"an update past its drawing budget", OverBudgetUpdateBeforeTheEnd, RDP::ErrorInfo::DrawingBudgetExceeded,
         "graphics update: drawing work past its budget"},
        {"a primary order of an unknown type, then the server's code and a Deactivate All",
         BadOrderThenTheServersCodeBeforeTheEnd, RDP::ErrorInfo::ProcessingFailed, kBadOrder},
    };
    for (const auto& c : cases) {
        std::map<std::string, int> outcomes;
        int decided = 0;
        for (int i = 0; i < 20; ++i) {
            const Replayed r = Replay("xrdp-tls-rle16-active.rec.gz", "tls", "none", 16, false, c.insert);
            EXPECT_EQ(r.report.reached, Reached::Active) << c.what;
            char code[16];
            std::snprintf(code, sizeof code, "0x%08x", r.report.errorInfo);
            ++outcomes[std::string(code) + " \"" + r.report.errorReason + "\""];
            if (r.report.errorInfo == c.expected && r.report.errorReason == c.reason) ++decided;
        }
        std::string seen;
        for (const auto& o : outcomes) seen += "\n  " + std::to_string(o.second) + " x " + o.first;
        EXPECT_EQ(decided, 20) << c.what << ": every replay ends with the update's failure and its reason; seen:" << seen;
    }
}

TEST(DriverClipboard, TextsBeyondTheBasicPlaneKeepTheirSurrogatePairs) {
    // "é", "漢" and an emoji (U+1F600, the pair D83D DE00), then the terminator the format carries.
    const std::string text = "\xC3\xA9\xE6\xBC\xA2\xF0\x9F\x98\x80";
    const std::string utf16 = QelTools::CDriverClipboard::Utf8ToUtf16(text);
    const std::string expected("\xE9\x00\x22\x6F\x3D\xD8\x00\xDE\x00\x00", 10);
    EXPECT_EQ(utf16, expected);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(utf16.data());
    EXPECT_EQ(QelTools::CDriverClipboard::Utf16ToUtf8(bytes, utf16.size()), text);
    // The text ends at its terminator, whatever follows.
    const std::string padded = utf16 + std::string("\x41\x00", 2);
    EXPECT_EQ(QelTools::CDriverClipboard::Utf16ToUtf8(reinterpret_cast<const unsigned char*>(padded.data()),
                                                      padded.size()),
              text);
}

// The driver's clipboard under xrdp's paste loop: the first refusal of the repeated-request bound
// ended the driver's session (0x10004 "not answered by the platform") from the fifth paste of a
// 64 KiB text on. Every paste is answered with the whole text now, converted once; a request the
// driver cannot answer (nothing offered, a format it does not offer) gets a failure and the session
// goes on.
TEST(DriverClipboard, EveryPasteIsAnsweredAndARefusalEndsNothing) {
    std::string text;
    for (int i = 0; text.size() < (64u << 10); ++i) text += "Grüße, 漢字 " + std::to_string(i) + "\n";
    const std::string utf16 = CDriverClipboard::Utf8ToUtf16(text);
    auto request = [](uint32_t format) {
        return qeltest::Bytes{4, 0, 0, 0, 4, 0, 0, 0, uint8_t(format), 0, 0, 0};
    };
    auto response = [](const std::string& data) {
        const uint32_t n = static_cast<uint32_t>(data.size());
        qeltest::Bytes b = {5, 0, 1, 0, uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
        b.insert(b.end(), data.begin(), data.end());
        return b;
    };
    const qeltest::Bytes failure = {5, 0, 2, 0, 0, 0, 0, 0};
    for (bool offered : {true, false}) {
        CDriverClipboard clipboard;  // outlives its channel
        qeltest::ChannelHarness h;
        RDP::VChannel::CClipboardVChannel channel(&h.connecter);
        h.Join(channel);
        channel.setPlatformManager(clipboard);
        h.connecter.setErrorInfo(0);
        if (offered) clipboard.setOfferedText(text);
        for (int paste = 0; paste < 21; ++paste) EXPECT_TRUE(qeltest::Handle(channel, request(13))) << paste;
        EXPECT_TRUE(qeltest::Handle(channel, request(49999))) << "a format never offered";
        EXPECT_TRUE(qeltest::Handle(channel, request(1)));
        std::vector<qeltest::Bytes> expected(21, offered ? response(utf16) : failure);
        expected.push_back(failure);
        expected.push_back(offered ? response(text + '\0') : failure);
        EXPECT_EQ(h.messages(), expected) << offered;
        EXPECT_EQ(h.connecter.getErrorInfo(), 0u) << offered;
        EXPECT_EQ(clipboard.requestsServed(), offered ? 2u : 0u) << "converted once a format";
        EXPECT_EQ(channel.getDataAnswers(), offered ? 22u : 0u);
    }
}
