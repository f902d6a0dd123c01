// Clipboard channel messages into the channel and a platform that walks every format list. The
// input is a sequence of records {length (2 bytes LE), that many bytes}, each one whole message;
// a record of length 0xFFFF announces the chunks of a data response instead.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Session/CRdpConnecter.h"
#include "VChannel/Clipboard/CClipboardVChannel.h"
#include "VChannel/Clipboard/IClipboard.h"

namespace {

class WalkingClipboard : public RDP::IClipboard {
public:
    int OnMonitorReady() override { return 1; }
    int OnFormatList(RDP::CClipboardFormats& list) override {
        list.IteratorBegin();
        while (list.IteratorNext()) {
        }
        GetServerSelection(13);
        return 1;
    }
    int OnFormatListFailed() override { return 1; }
    int GetClientSelection(unsigned) override {
        SendSelectionFailed();
        return 1;
    }
    int OnSelection(const RdpReader* data, unsigned length) override { return Touch(data, length); }
    int OnSelectionFailed() override { return 1; }
    int OnFileContentsFailed(unsigned) override { return 1; }
    int OnFileSize(unsigned, RdpReader* size) override {
        size->in_uint64_le();
        return 1;
    }
    int GetClientFileSize(unsigned id, unsigned) override {
        SendFileContentsFailed(id);
        return 1;
    }
    int OnFileContents(unsigned, RdpReader* data, unsigned length) override { return Touch(data, length); }
    int GetClientFileContents(unsigned id, unsigned, unsigned, unsigned, unsigned) override {
        GetServerFileContents(id, 0, 0, 0, 16);
        return 1;
    }

private:
    int Touch(const RdpReader* data, unsigned length) {
        volatile uint8_t sink = 0;
        for (unsigned i = 0; i < length; ++i) sink ^= data->p[i];
        (void)sink;
        return 1;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RDP::CRdpConnecter connecter;
    WalkingClipboard platform;  // outlives the channel, which clears its pointer to it
    RDP::VChannel::CClipboardVChannel channel(&connecter);
    channel.setPlatformManager(platform);
    size_t at = 0;
    while (at + 2 <= size) {
        const size_t length = data[at] | data[at + 1] << 8;
        at += 2;
        if (length == 0xFFFF) {
            if (at >= size) break;
            const unsigned flags = data[at++];
            const size_t n = size - at < 64 ? size - at : 64;
            RdpReader chunk(data + at, n);
            channel.OnDataChunkReceived(chunk, static_cast<unsigned>(n), flags);
            at += n;
            continue;
        }
        const size_t n = length < size - at ? length : size - at;
        std::vector<uint8_t> message(data + at, data + at + n);  // writable, as a pooled buffer is
        at += n;
        RdpBuffer cursor(message.data(), message.size());
        channel.OnData(&cursor, static_cast<unsigned>(message.size()));
    }
    return 0;
}
