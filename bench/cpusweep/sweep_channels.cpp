// The channel rows: static channel PDUs into the channel manager of a connection in its share phase
// (chunks of 1,600 bytes with their channel headers, as servers cut messages), so each message is
// reassembled and handed to its channel's handler as on a session; the platform side is a double
// doing what the phone's does with the bytes (walk, copy, decode, write a file), its Java left out.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "RDPHelpers/UPIniFileReader.h"
#include "Session/CChannelManager.h"
#include "Session/CRdpIOChannel.h"
#include "Session/Settings/CRdpAdvancedSettings.h"
#include "Session/Settings/CRdpSessionSettings.h"
#include "SweepSession.h"
#include "VChannel/Clipboard/CClipboardFormats.h"
#include "VChannel/Clipboard/CClipboardVChannel.h"
#include "VChannel/Clipboard/IClipboard.h"
#include "VChannel/DynamicVChannel/CDynamicVChannel.h"
#include "VChannel/Seamless/CSeamlessVChannel.h"
#include "VChannel/Seamless/ISeamlessWindow.h"
#include "VChannel/Sound/CSoundVChannel.h"
#include "VChannel/TouchInput/IVirtualInput.h"
#include "VChannel/UniversalPrinter/CUniversalPrinterInVChannel.h"
#include "VChannel/UniversalPrinter/CUniversalPrinterOutVChannel.h"
#include "VChannel/UniversalPrinter/IRdpPrintSpooler.h"
#include "tests/TestSupport/MemorySoundPlayer.h"
#include "tests/VChannel/RdpdrHarness.h"

namespace sweep {

namespace {

constexpr size_t kChunk = 1600;

// A connection in its share phase whose transport takes every write; channels registered on it get
// their PDUs through the channel manager.
class Channels {
public:
    Channels() {
        connecter.setErrorInfo(0);
        connecter.getIOChannel()->setChannelId(1003);
        connecter.getRdpSessionSettings()->setUserChannelId(1007);
        connecter.EnterPhase(RDP::CRdpConnecter::Phase::Session);
        connecter.setStatus(RDP::CRdpConnecter::Status::Active);
        connecter.setInitialized(1);
    }
    void Register(RDP::CVChannel& channel, uint16_t id) {
        connecter.RegisterStaticChannel(channel);
        channel.setChannelId(id);
    }
    bool fine() const { return connecter.getErrorInfo() == 0; }

    SinkSocket socket;
    RDP::CRdpConnecter connecter{socket};
};

// One message as the chunks of channel PDUs that carry it (channel header: length, flags).
std::vector<Bytes> Chunks(const Bytes& message) {
    std::vector<Bytes> chunks;
    for (size_t at = 0; at < message.size() || (at == 0 && message.empty());) {
        const size_t n = std::min(kChunk, message.size() - at);
        uint32_t flags = 0x10;  // show protocol
        if (at == 0) flags |= 0x01;
        if (at + n == message.size()) flags |= 0x02;
        Bytes c;
        Put32(c, uint32_t(message.size()));
        Put32(c, flags);
        c.insert(c.end(), message.begin() + at, message.begin() + at + n);
        chunks.push_back(std::move(c));
        at += n;
        if (message.empty()) break;
    }
    return chunks;
}

// Several messages, each in its chunks.
struct Wire {
    std::vector<Bytes> pdus;
    double bytes = 0;
    void Add(const Bytes& message) {
        for (Bytes& c : Chunks(message)) {
            bytes += double(c.size());
            pdus.push_back(std::move(c));
        }
    }
};

bool Feed(Channels& c, uint16_t id, const Wire& wire) {
    for (const Bytes& pdu : wire.pdus) {
        RdpReader in(pdu.data(), pdu.size());
        if (!c.connecter.getChannelManager()->ProcessChannelData(id, &in, unsigned(pdu.size()))) return false;
    }
    return c.fine();
}

// A row of one channel: the wire, fed whole, counted per byte of its chunks.
// check, when given, says afterwards whether the wire did its work (a file opened, bytes sent).
template <class Holder>
void ChannelRow(const std::string& name, const std::string& note, std::shared_ptr<Holder> holder, uint16_t id,
                const Wire& wire, double second = 0, const char* unit = "", std::function<void()> prepare = nullptr,
                std::function<bool()> check = nullptr) {
    Row r;
    r.name = name;
    r.note = note;
    r.received = wire.bytes;
    r.second = second;
    r.secondUnit = unit;
    r.prepare = std::move(prepare);
    r.run = [holder, id, wire] { return Feed(holder->channels, id, wire); };
    r.check = std::move(check);
    // What the channel answered; a row whose second measure is the bytes sent counts content the
    // server asked for (a file's).
    r.sentSoFar = [holder] { return holder->channels.socket.sent; };
    r.sentIsData = std::string(unit) == "sent-bytes";
    Count(r);
}

// The sink's bytes sent grew by at least `bytes` over the last run.
std::function<bool()> SentAtLeast(const SinkSocket& socket, double bytes) {
    auto before = std::make_shared<uint64_t>(socket.sent);
    return [&socket, bytes, before] {
        const bool grew = double(socket.sent - *before) >= bytes;
        *before = socket.sent;
        return grew;
    };
}

// ---- static channel reassembly ----

class SinkChannel : public RDP::CVChannel {
public:
    explicit SinkChannel(RDP::CRdpConnecter* c) : CVChannel(c) { setChannelDef("sink", 0); }
    int OnData(RdpReader* data, unsigned length) override {
        if (!data || !data->has(length)) return 0;
        sum += length ? data->p[0] + data->p[length - 1] : 0;
        return 1;
    }
    unsigned sum = 0;
};

struct SinkHolder {
    Channels channels;
    SinkChannel sink{&channels.connecter};
    SinkHolder() { channels.Register(sink, 1004); }
};

void ChunkRows() {
    if (!Wanted("chunks")) return;
    for (size_t size : {size_t{64} << 10, size_t{4} << 20}) {
        auto h = std::make_shared<SinkHolder>();
        Wire wire;
        wire.Add(Bytes(size, 0x5A));
        ChannelRow("chunks-reassembly@" + std::to_string(size >> 10) + "KiB", "one message in 1,600-byte chunks", h, 1004,
                   wire);
    }
}

// ---- clipboard ----

constexpr uint16_t kCbMonitorReady = 1, kCbFormatList = 2, kCbFormatDataRequest = 4, kCbFormatDataResponse = 5,
                   kCbClipCaps = 7;

Bytes Cliprdr(uint16_t type, uint16_t flags, const Bytes& body) {
    Bytes m;
    Put16(m, type), Put16(m, flags), Put32(m, uint32_t(body.size()));
    Append(m, body);
    return m;
}

// What the phone's clipboard does: walks the list for text (stopping at Unicode text), asks for
// the text, copies what arrives into a Java array, and answers a request with what the user copied.
class PhoneClipboard : public RDP::IClipboard {
public:
    int OnMonitorReady() override { return 1; }
    int OnFormatList(RDP::CClipboardFormats& list) override {
        unsigned chosen = 0;
        list.IteratorBegin();
        while (uint32_t id = list.IteratorNext()) {
            if (id == 13) {
                chosen = 13;
                break;
            }
            if (id == 1) chosen = 1;
        }
        return chosen ? GetServerSelection(chosen) : 1;
    }
    int OnFormatListFailed() override { return 1; }
    int GetClientSelection(unsigned) override {
        // As the phone's: the answer goes out on its own, and its refusal is no failure of the request.
        ++asked;
        RdpReader data(copied.data(), copied.size());
        SendSelection(&data, unsigned(copied.size()));
        return 1;
    }
    int OnSelection(const RdpReader* data, unsigned length) override {
        if (!data || !data->has(length)) return 0;
        javaArray.assign(data->p, data->p + length);
        return 1;
    }
    int OnSelectionFailed() override { return 1; }
    int OnFileContentsFailed(unsigned) override { return 1; }
    int OnFileSize(unsigned, RdpReader*) override { return 1; }
    int GetClientFileSize(unsigned id, unsigned) override { return SendFileContentsFailed(id); }
    int OnFileContents(unsigned, RdpReader*, unsigned) override { return 1; }
    int GetClientFileContents(unsigned id, unsigned, unsigned, unsigned, unsigned) override {
        return SendFileContentsFailed(id);
    }
    Bytes copied = Bytes(4096, 'x');
    Bytes javaArray;
    unsigned asked = 0;
};

struct ClipboardHolder {
    Channels channels;
    PhoneClipboard platform;
    RDP::VChannel::CClipboardVChannel channel{&channels.connecter};
    ClipboardHolder() {
        channel.setPlatformManager(platform);
        channels.Register(channel, 1005);
    }
};

void ClipboardRows() {
    if (!Wanted("clipboard")) return;
    for (unsigned n : {1000u, 100000u}) {
        Bytes list;
        for (unsigned i = 0; i < n; ++i) {
            Put32(list, 0xC000 + (i & 0xFFF));  // registered formats, none of them text
            list.resize(list.size() + 32, 'n');
        }
        auto h = std::make_shared<ClipboardHolder>();
        Wire wire;
        wire.Add(Cliprdr(kCbFormatList, 0x0004, list));
        ChannelRow("clipboard-formatlist@" + std::to_string(n), "Format List of short names, no text: walked whole", h,
                   1005, wire);
    }
    {
        auto h = std::make_shared<ClipboardHolder>();
        Wire wire;
        wire.Add(Cliprdr(kCbFormatDataResponse, 1, Bytes(size_t{1} << 20, 'y')));
        ChannelRow("clipboard-data-response", "Format Data Response of 1 MiB, copied for Java", h, 1005, wire);
    }
    {
        auto h = std::make_shared<ClipboardHolder>();
        Wire wire;
        for (int i = 0; i < 64; ++i) {
            Bytes id;
            Put32(id, 13);
            wire.Add(Cliprdr(kCbFormatDataRequest, 0, id));
        }
        // The same clipboard asked for again and again (xrdp asks on every paste): each request is
        // answered with the whole text the user copied, content the server asked for as a file's is;
        // the answer is built once and sent again from the channel's copy.
        const double answers = 64 * (4096.0 + 8);
        auto sent = SentAtLeast(h->channels.socket, answers);
        ChannelRow("clipboard-data-request", "64 Format Data Requests of the 4 KiB copied, each answered", h, 1005,
                   wire, answers, "sent-bytes", nullptr, [h, sent] { return sent() && h->platform.asked == 1; });
    }
    {
        auto h = std::make_shared<ClipboardHolder>();
        Wire wire;
        Bytes caps;
        Put16(caps, 16000), Put16(caps, 0);
        for (int i = 0; i < 16000; ++i) Put16(caps, 2), Put16(caps, 4);
        wire.Add(Cliprdr(kCbClipCaps, 0, caps));
        for (int i = 0; i < 64; ++i) wire.Add(Cliprdr(kCbMonitorReady, 0, {}));
        ChannelRow("clipboard-caps-ready", "Capabilities of 16,000 empty sets, 64 Monitor Ready", h, 1005, wire);
    }
}

// ---- sound ----

struct SoundHolder {
    Channels channels;
    qeltest::MemorySoundPlayer player;
    RDP::VChannel::CSoundVChannel channel{&channels.connecter};
    SoundHolder() {
        channel.setPlatformManager(&player);
        channels.Register(channel, 1006);
    }
    ~SoundHolder() { player.Deactivate(); }
};

void Format(Bytes& b, uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
    Put16(b, tag), Put16(b, channels), Put32(b, rate), Put32(b, rate * channels * bits / 8);
    Put16(b, uint16_t(channels * bits / 8)), Put16(b, bits), Put16(b, 0);
}

Bytes SoundFormats(const std::vector<Bytes>& formats) {
    Bytes body;
    Put32(body, 0), Put32(body, 0), Put32(body, 0), Put16(body, 0);
    Put16(body, unsigned(formats.size()));
    Put8(body, 0), Put16(body, 6), Put8(body, 0);
    for (const Bytes& f : formats) Append(body, f);
    Bytes m = {7, 0};
    Put16(m, unsigned(body.size()));
    Append(m, body);
    return m;
}

// WaveInfo and Wave of `data` in format `format`.
void Wave(Wire& wire, uint16_t format, uint8_t block, const Bytes& data) {
    Bytes info = {2, 0};
    Put16(info, unsigned(data.size() + 8));
    Put16(info, 0), Put16(info, format), Put8(info, block), Put8(info, 0), Put8(info, 0), Put8(info, 0);
    info.insert(info.end(), data.begin(), data.begin() + 4);
    Bytes wave(4, 0);
    wave.insert(wave.end(), data.begin() + 4, data.end());
    wire.Add(info);
    wire.Add(wave);
}

void SoundRows() {
    if (!Wanted("sound")) return;
    {
        // 256 formats the player takes (a decoder made for each).
        std::vector<Bytes> formats;
        for (int i = 0; i < 256; ++i) {
            Bytes f;
            Format(f, i % 2 ? 6 : 1, 2, 22050, i % 2 ? 8 : 16);
            formats.push_back(f);
        }
        auto h = std::make_shared<SoundHolder>();
        Wire wire;
        wire.Add(SoundFormats(formats));
        ChannelRow("sound-formats", "256 PCM and A-law formats, each taken", h, 1006, wire, 256, "formats");
    }
    // A format list the player takes, then the waves: A-law at a seventh of the stream's rate,
    // stereo (seven output samples of two bytes for each byte), 16-bit PCM at the stream's rate (a
    // copy) and mono at a quarter of it (each sample four times in each channel).
    std::vector<Bytes> formats(3);
    Format(formats[0], 6, 2, 3150, 8);
    Format(formats[1], 1, 2, 22050, 16);
    Format(formats[2], 1, 1, 11025, 16);
    const Bytes list = SoundFormats(formats);
    struct WaveRow {
        const char* name;
        const char* note;
        size_t bytes;
        double outPerByte;
    } const waves[] = {
        {"sound-wave-alaw", "4 A-law waves at 3,150 Hz stereo, 25,000 bytes each, to 22,050 Hz", 25000, 14},
        {"sound-wave-pcm", "4 PCM waves of 88,000 bytes at the stream's rate", 88000, 1},
        {"sound-wave-pcm-upsample", "4 PCM waves of 44,000 bytes at 11,025 Hz mono, to 22,050 Hz stereo", 44000, 4},
    };
    for (int format = 0; format < 3; ++format) {
        const WaveRow& w = waves[format];
        auto h = std::make_shared<SoundHolder>();
        Wire setup;
        setup.Add(list);
        Wire wire;
        for (int i = 0; i < 4; ++i) Wave(wire, uint16_t(format), uint8_t(i), Bytes(w.bytes, uint8_t(0x55 + i)));
        const double out = 4 * w.bytes * w.outPerByte;
        ChannelRow(w.name, w.note, h, 1006, wire, out, "pcm-bytes",
                   [h, setup] {
                       Feed(h->channels, 1006, setup);
                       h->player.played = 0;
                   },
                   [h, out] { return double(h->player.played) == out; });
    }
    {
        auto h = std::make_shared<SoundHolder>();
        Wire wire;
        for (int i = 0; i < 64; ++i) wire.Add({6, 0, 4, 0, uint8_t(i), 0, 0, 4});
        ChannelRow("sound-training", "64 Training PDUs, each answered", h, 1006, wire);
    }
}

// ---- dynamic channels and touch input ----

class Touch : public RDP::IVirtualInput {
public:
    unsigned char OnSCReady(RdpReader&) override { return 255; }
    void OnSuspendTouch() override {}
    void OnResumeTouch() override {}
};

struct DynvcHolder {
    Channels channels;
    Touch touch;
    RDP::VChannel::CDynamicVChannel* layer;
    DynvcHolder() {
        RDP::CRdpAdvancedSettings& advanced = channels.connecter.getRdpSettings().getRdpAdvancedSettings();
        advanced.DisableVirtualInputRedirection(0);
        advanced.setVirtualInputManager(&touch);
        layer = new RDP::VChannel::CDynamicVChannel(&channels.connecter);
        channels.connecter.setDynamicChannel(layer);
        channels.Register(*layer, 1008);
    }
};

Bytes DynvcCreate(uint32_t id, const std::string& name) {
    Bytes m = {0x12};  // Create, 4-byte id
    Put32(m, id);
    m.insert(m.end(), name.begin(), name.end());
    m.push_back(0);
    return m;
}

Bytes DynvcData(uint32_t id, const Bytes& payload, int firstLength = -1) {
    Bytes m;
    if (firstLength >= 0) {
        m.push_back(0x20 | 0x08 | 0x02);  // DataFirst, 4-byte length, 4-byte id
        Put32(m, id), Put32(m, uint32_t(firstLength));
    } else {
        m.push_back(0x30 | 0x02);
        Put32(m, id);
    }
    Append(m, payload);
    return m;
}

Bytes TouchMessage(uint16_t event, const Bytes& body) {
    Bytes m;
    Put16(m, event), Put32(m, uint32_t(body.size() + 6));
    Append(m, body);
    return m;
}

void DynvcRows() {
    if (!Wanted("dynvc")) return;
    const std::string input = RDP::VChannel::CDynamicVChannel::kInputChannelName;
    {
        auto h = std::make_shared<DynvcHolder>();
        Wire wire;
        for (int i = 0; i < 64; ++i) wire.Add({0x50, 0, 2, 0});
        ChannelRow("dynvc-caps", "64 Capabilities Requests", h, 1008, wire);
    }
    {
        auto h = std::make_shared<DynvcHolder>();
        Wire wire;
        for (uint32_t i = 0; i < 64; ++i) wire.Add(DynvcCreate(100 + i, std::string(1500, 'c')));
        ChannelRow("dynvc-create-refused", "64 Create Requests of unknown 1,500-byte names", h, 1008, wire);
    }
    {
        // The input channel opened and ready, its touch thread running; then the layer's
        // capabilities close it and a create and ready open it again, 16 times.
        auto h = std::make_shared<DynvcHolder>();
        Wire wire;
        for (int i = 0; i < 16; ++i) {
            wire.Add({0x50, 0, 2, 0});
            wire.Add(DynvcCreate(7, input));
            Bytes ready;
            Put32(ready, 0x00010000);
            wire.Add(DynvcData(7, TouchMessage(1, ready)));
        }
        ChannelRow("dynvc-touch-reopen", "16 rounds of capabilities, input channel create and SC_READY", h, 1008, wire);
    }
    for (size_t size : {size_t{64} << 10, size_t{4} << 20}) {
        // A message of `size` bytes on the input channel in 1,590-byte fragments.
        auto h = std::make_shared<DynvcHolder>();
        Wire setup;
        setup.Add({0x50, 0, 2, 0});
        setup.Add(DynvcCreate(7, input));
        Wire wire;
        Bytes message = TouchMessage(0x99, Bytes(size - 6, 0x11));
        const size_t piece = 1590;
        wire.Add(DynvcData(7, Bytes(message.begin(), message.begin() + piece), int(size)));
        for (size_t at = piece; at < size; at += piece)
            wire.Add(DynvcData(7, Bytes(message.begin() + at, message.begin() + std::min(size, at + piece))));
        ChannelRow("dynvc-reassembly@" + std::to_string(size >> 10) + "KiB", "one message in 1,590-byte fragments", h,
                   1008, wire, 0, "", [h, setup] { Feed(h->channels, 1008, setup); });
    }
}

// ---- seamless ----

class Window : public RDP::ISeamlessWindow {
public:
    unsigned Initialize(unsigned flags) override { return flags; }
    unsigned GetMonitorCount() override { return 2; }
    void GetWorkArea(RDP::CRdpRect& r) override { r = RDP::CRdpRect(0, 0, 1920, 1080); }
    void GetMultiMonitorInfo(RDP::CRdpRect* first, RDP::CRdpRect* second, unsigned count) override {
        for (unsigned i = 0; i < count; ++i) first[i] = second[i] = RDP::CRdpRect(0, 0, 1920, 1080);
    }
    void GetPrimaryMonitorInfo(RDP::CPrimaryMonitor&) override {}
    int GetTaskbarInfo(RDP::CRdpRect&, RDP::SwTaskbarPosition&) override { return 0; }
    unsigned GetURLCapabilities() override { return 7; }
    void ShowKeyboardForField(int, int, unsigned, unsigned, unsigned) override {}
    void ShowAppList() override {}
    int StartUrl(const RDP::RdpString&, unsigned char) override { return 1; }
};

struct SeamlessHolder {
    Channels channels;
    Window window;
    RDP::VChannel::CSeamlessVChannel channel{&channels.connecter};
    SeamlessHolder() {
        channels.connecter.getRdpSettings().getRdpAdvancedSettings().setDesktopSession(0);
        channels.Register(channel.getInChannel(), 1010);
        channels.Register(channel.getOutChannel(), 1011);
        channel.setWindowManager(&window);
    }
};

Bytes Swin(uint32_t command, const Bytes& body) {
    Bytes m;
    Put32(m, uint32_t(body.size() + 8)), Put32(m, command);
    Append(m, body);
    return m;
}

void SeamlessRows() {
    if (!Wanted("seamless")) return;
    {
        // Two links of 8,192 characters of no known kind: both converted, declined, echoed back.
        Bytes link;
        for (int i = 0; i < 8192; ++i) Put16(link, 'z');
        Bytes body;
        Put32(body, 0), Put32(body, 0), Put32(body, uint32_t(link.size())), Put32(body, uint32_t(link.size()));
        Put32(body, 0), Put32(body, 0);
        Append(body, link), Append(body, link);
        auto h = std::make_shared<SeamlessHolder>();
        Wire wire;
        for (int i = 0; i < 4; ++i) wire.Add(Swin(35, body));
        ChannelRow("seamless-starturl", "4 StartUrl of two 8,192-character links of no known kind", h, 1010, wire);
    }
    {
        auto h = std::make_shared<SeamlessHolder>();
        Wire wire;
        Bytes init;
        Put32(init, 1), Put32(init, 0), Put32(init, 0x7);
        Bytes ok;
        Put32(ok, 0);
        for (int i = 0; i < 16; ++i) wire.Add(Swin(1, init)), wire.Add(Swin(11, ok)), wire.Add(Swin(97, {}));
        ChannelRow("seamless-init-start", "16 rounds of Init, StartReply and GetMonitorInfo, each answered", h, 1010,
                   wire);
    }
}

// ---- printing ----

// The phone's job: each document spooled to a file made anew, the description read back as the
// Android spooler does (the attributes then go to Java, not counted).
class FileJob : public RDP::IRdpPrintJob {
public:
    FileJob(std::string path, int& valuesRead) : m_path(std::move(path)), m_valuesRead(valuesRead) {}
    ~FileJob() override { Close(); }
    int InitJobDetails() override {
        RDPHelpers::UPIniDocumentInfo info;
        int read = -1;
        if (m_fd >= 0 && lseek(m_fd, 0, SEEK_SET) == 0) {
            if (FILE* f = fdopen(dup(m_fd), "r")) {
                read = RDPHelpers::UPIniFileReader_GetDocumentInfo(f, info);
                std::fclose(f);
            }
        }
        Close();
        m_valuesRead = read;
        return read > 0;
    }
    int PrintFile(unsigned) override {
        Close();
        return 1;
    }
    int WriteData(const RdpReader& data, unsigned length) override {
        if (!data.has(length)) return 0;
        if (m_fd < 0) m_fd = open(m_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        return m_fd >= 0 && write(m_fd, data.p, length) == ssize_t(length);
    }

private:
    void Close() {
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
    }
    std::string m_path;
    int& m_valuesRead;
    int m_fd = -1;
};

class FileSpooler : public RDP::IRdpPrintSpooler {
public:
    explicit FileSpooler(std::string path) : m_path(std::move(path)) {}
    RDP::IRdpPrintJob* CreatePrintJob(RDP::PrintJobType::xcode_enum) override { return new FileJob(m_path, valuesRead); }
    void DeletePrintJob(RDP::IRdpPrintJob* job) override { delete job; }
    uint32_t GetUnivPrintingFileTypes() override { return 32; }
    int GetPrinterList() override { return 0; }
    int valuesRead = 0;  // what the last description gave

private:
    std::string m_path;
};

struct PrinterHolder {
    rdpdrtest::TempTree tree;
    Channels channels;
    FileSpooler spooler{tree.root + "/temp.pdf"};
    RDP::VChannel::CUniversalPrinterOutVChannel out{&channels.connecter};
    RDP::VChannel::CUniversalPrinterInVChannel in{&channels.connecter};
    PrinterHolder() {
        channels.Register(in, 1012);
        channels.Register(out, 1013);
        in.setSender(&out);
        in.SetPrintSpooler(spooler);
    }
};

Bytes PpCommand(uint32_t command, const Bytes& body) {
    Bytes m;
    Put32(m, uint32_t(body.size() + 8)), Put32(m, command);
    Append(m, body);
    return m;
}

Bytes Spool(const Bytes& data, bool last) {
    Bytes m;
    Put32(m, last ? 2 : 0), Put32(m, uint32_t(data.size()));  // last of its document
    Append(m, data);
    return m;
}

// A job description of `lines` lines, every one a key of the Document section.
Bytes Description(unsigned lines) {
    static const char* const keys[] = {"Name", "JobID", "Color", "MachineName", "UserName", "PaperSizeName", "Pages"};
    std::string text = "[Document]\n";
    for (unsigned i = 0; i < lines; ++i) text += std::string(keys[i % 7]) + "=v" + std::to_string(i) + "\n";
    return Bytes(text.begin(), text.end());
}

void PrintingRows() {
    if (!Wanted("printing")) return;
    for (unsigned lines : {500u, 5000u}) {
        // A job of the description alone, read back as the phone reads it.
        auto h = std::make_shared<PrinterHolder>();
        const Bytes description = Description(lines);
        Wire setup;
        Bytes version;
        Put32(version, 1), Put32(version, 0);
        setup.Add(PpCommand(1, version));
        Wire wire;
        Bytes documents;
        Put32(documents, 1);
        wire.Add(PpCommand(2, documents));
        for (size_t at = 0; at < description.size(); at += 1500)
            wire.Add(Spool(Bytes(description.begin() + at, description.begin() + std::min(description.size(), at + 1500)),
                           at + 1500 >= description.size()));
        Row r;
        r.name = "printing-description@" + std::to_string(lines);
        r.note = "job description of short Document keys, read back";
        r.received = wire.bytes;
        r.prepare = [h, setup] {
            h->spooler.valuesRead = 0;
            Feed(h->channels, 1012, setup);
        };
        r.run = [h, wire] { return Feed(h->channels, 1012, wire); };
        r.check = [h, lines] { return h->spooler.valuesRead >= int(lines); };
        Count(r);
    }
    {
        auto h = std::make_shared<PrinterHolder>();
        Wire setup;
        Bytes version;
        Put32(version, 1), Put32(version, 0);
        setup.Add(PpCommand(1, version));
        Bytes documents;
        Put32(documents, 2);
        setup.Add(PpCommand(2, documents));
        setup.Add(Spool(Description(10), true));
        Wire wire;
        for (int i = 0; i < 640; ++i) wire.Add(Spool(Bytes(1500, 0x25), i == 639));
        ChannelRow("printing-spool", "a document of 960,000 bytes in 1,500-byte spool PDUs", h, 1012, wire, 0, "",
                   [h, setup] { Feed(h->channels, 1012, setup); });
    }
}

// ---- drive ----

// The device channel with a drive over a temporary root, connected; answers go out through the
// connection's own channel send.
struct DriveHolder {
    rdpdrtest::TempTree tree;
    Channels channels;
    rdpdrtest::TestManager manager{tree.root};
    RDP::VChannel::CDeviceVChannel channel{&channels.connecter};
    uint32_t completion = 0;
    DriveHolder() {
        channels.connecter.getRdpSettings().setHostname(RDP::RdpString("phone"));
        channel.setPlatformManager(manager);
        channels.Register(channel, 1009);
        Wire w;
        w.Add(rdpdrtest::Rdpdr::Announce());
        w.Add(rdpdrtest::Rdpdr::Confirm());
        Feed(channels, 1009, w);
        if (manager.drive) {
            Wire reply;
            reply.Add(rdpdrtest::Rdpdr::Reply(manager.drive->GetID(), 0));
            Feed(channels, 1009, reply);
        }
    }
    bool ready() const { return manager.drive && manager.drive->IsConnected() == 1; }
    Bytes Request(uint32_t fileId, uint32_t major, uint32_t minor, const Bytes& body) {
        Bytes req;
        Put32(req, manager.drive ? manager.drive->GetID() : 0);
        Put32(req, fileId), Put32(req, ++completion), Put32(req, major), Put32(req, minor);
        Append(req, body);
        return rdpdrtest::Rdpdr::Core(0x4952, req);
    }
    Bytes Create(const Bytes& path, uint32_t disposition, uint32_t options) {
        Bytes b;
        Put32(b, 0x00000003), Put64(b, 0), Put32(b, 0), Put32(b, 7), Put32(b, disposition), Put32(b, options);
        Put32(b, uint32_t(path.size()));
        Append(b, path);
        return Request(0, 0, 0, b);
    }
    Bytes QueryDirectory(uint32_t fileId, bool initial, const Bytes& pattern) {
        Bytes b;
        Put32(b, 3), Put8(b, initial ? 1 : 0), Put32(b, uint32_t(pattern.size()));
        b.resize(b.size() + 23, 0);
        Append(b, pattern);
        return Request(fileId, 12, 1, b);
    }
    Bytes Read(uint32_t fileId, uint32_t length) {
        Bytes b;
        Put32(b, length), Put64(b, 0);
        b.resize(b.size() + 20, 0);
        return Request(fileId, 3, 0, b);
    }
    Bytes Write(uint32_t fileId, const Bytes& data) {
        Bytes b;
        Put32(b, uint32_t(data.size())), Put64(b, 0);
        b.resize(b.size() + 20, 0);
        Append(b, data);
        return Request(fileId, 4, 0, b);
    }
};

// A file of `bytes` bytes (a row whose file is missing fails its check or finds nothing to do).
void TouchFile(const std::string& path, size_t bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    const Bytes data(bytes, 0x33);
    const ssize_t written = data.empty() ? 0 : write(fd, data.data(), data.size());
    (void)written;
    close(fd);
}

// Sends a create outside any count and reads the FileId from its completion (0: it failed).
uint32_t LastFileId(DriveHolder& h, const Bytes& create) {
    Wire w;
    w.Add(create);
    h.channels.socket.keepLast = true;
    const bool fed = Feed(h.channels, 1009, w);
    h.channels.socket.keepLast = false;
    const Bytes& pdu = h.channels.socket.last;
    static const uint8_t kCompletion[4] = {0x72, 0x44, 0x43, 0x49};
    const auto at = std::search(pdu.begin(), pdu.end(), kCompletion, kCompletion + 4);
    if (!fed || pdu.end() - at < 20) return 0;
    const size_t o = size_t(at - pdu.begin());
    auto u32 = [&pdu](size_t i) { return uint32_t(pdu[i] | pdu[i + 1] << 8 | pdu[i + 2] << 16 | uint32_t(pdu[i + 3]) << 24); };
    return u32(o + 12) == 0 ? u32(o + 16) : 0;
}

void DriveRows() {
    if (!Wanted("drive")) return;
    const std::string name255(251, 'f');
    for (unsigned files : {64u, 1024u}) {
        // A wildcard that no name matches, over a directory of `files` long names: every query
        // reads the whole directory.
        auto h = std::make_shared<DriveHolder>();
        mkdir((h->tree.root + "/d").c_str(), 0755);
        for (unsigned i = 0; i < files; ++i) TouchFile(h->tree.root + "/d/" + name255 + std::to_string(1000 + i), 0);
        const uint32_t dir = LastFileId(*h, h->Create(rdpdrtest::Utf16("\\d"), 1, 1));
        Wire wire;
        for (int i = 0; i < 16; ++i) wire.Add(h->QueryDirectory(dir, true, rdpdrtest::Utf16("*.zz?")));
        ChannelRow("drive-query-nomatch@" + std::to_string(files), "16 initial queries of *.zz? over long names", h, 1009,
                   wire, 16.0 * files, "entries", nullptr, [dir] { return dir != 0; });
    }
    {
        // A run after a star: a matcher that backtracks compares it again from every place in the name.
        auto h = std::make_shared<DriveHolder>();
        mkdir((h->tree.root + "/d").c_str(), 0755);
        for (unsigned i = 0; i < 64; ++i) TouchFile(h->tree.root + "/d/" + std::string(251, 'a') + std::to_string(1000 + i), 0);
        const uint32_t dir = LastFileId(*h, h->Create(rdpdrtest::Utf16("\\d"), 1, 1));
        Wire wire;
        for (int i = 0; i < 4; ++i) wire.Add(h->QueryDirectory(dir, true, rdpdrtest::Utf16("*" + std::string(127, 'a') + "b")));
        ChannelRow("drive-wildcard-run", "4 queries of * and 127 a and b over 64 names of 255 a-like bytes", h, 1009, wire,
                   4 * 64.0, "entries", nullptr, [dir] { return dir != 0; });
    }
    {
        // Backtracking: a pattern of 127 "*a" and a final "b" against names of 251 'a'.
        auto h = std::make_shared<DriveHolder>();
        mkdir((h->tree.root + "/d").c_str(), 0755);
        for (unsigned i = 0; i < 64; ++i) TouchFile(h->tree.root + "/d/" + std::string(251, 'a') + std::to_string(1000 + i), 0);
        const uint32_t dir = LastFileId(*h, h->Create(rdpdrtest::Utf16("\\d"), 1, 1));
        std::string pattern;
        for (int i = 0; i < 127; ++i) pattern += "*a";
        pattern += "b";
        Wire wire;
        for (int i = 0; i < 4; ++i) wire.Add(h->QueryDirectory(dir, true, rdpdrtest::Utf16(pattern)));
        ChannelRow("drive-wildcard-backtrack", "4 queries of (*a)x127 b over 64 names of 255 a-like bytes", h, 1009, wire,
                   4 * 64.0, "entries", nullptr, [dir] { return dir != 0; });
    }
    {
        // A path of 255 directories, opened at its end again and again.
        auto h = std::make_shared<DriveHolder>();
        std::string path = h->tree.root, wirePath;
        for (int i = 0; i < 255; ++i) {
            path += "/a";
            wirePath += "\\a";
            mkdir(path.c_str(), 0755);
        }
        Wire wire;
        for (int i = 0; i < 16; ++i) wire.Add(h->Create(rdpdrtest::Utf16(wirePath + "\\missing"), 1, 0));
        ChannelRow("drive-create-deep", "16 Creates of a missing file under 255 directories", h, 1009, wire, 0, "", nullptr,
                   [h] { return h->ready(); });
    }
    {
        auto h = std::make_shared<DriveHolder>();
        TouchFile(h->tree.root + "/big", size_t{1} << 20);
        const uint32_t file = LastFileId(*h, h->Create(rdpdrtest::Utf16("\\big"), 1, 0));
        Wire wire;
        for (int i = 0; i < 4; ++i) wire.Add(h->Read(file, 1u << 20));
        ChannelRow("drive-read", "4 Reads of 1 MiB", h, 1009, wire, 4.0 * (1 << 20), "sent-bytes", nullptr,
                   SentAtLeast(h->channels.socket, 4.0 * (1 << 20)));
    }
    {
        auto h = std::make_shared<DriveHolder>();
        const uint32_t file = LastFileId(*h, h->Create(rdpdrtest::Utf16("\\new"), 5, 0));
        Wire wire;
        for (int i = 0; i < 4; ++i) wire.Add(h->Write(file, Bytes(65536, 0x44)));
        ChannelRow("drive-write", "4 Writes of 64 KiB", h, 1009, wire, 0, "", nullptr, [file] { return file != 0; });
    }
}

}  // namespace

void ChannelRows() {
    ChunkRows();
    ClipboardRows();
    SoundRows();
    DynvcRows();
    SeamlessRows();
    PrintingRows();
    DriveRows();
}

}  // namespace sweep
