#pragma once
// CClipboardVChannel: the client end of "cliprdr". Parses every server PDU, answers the capability
// exchange and the server's format lists itself, and hands the rest to the platform clipboard; writes
// every client PDU (the platform reaches the writers through IClipboard's default senders).
//
// Threads: OnData on "clipboard_loop"; OnDataChunkReceived on the receive thread; the writers on any
// thread, each building and sending under the channel's send lock.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

#include "Session/CVChannel.h"
#include "Utils/RdpString.h"
#include "VChannel/Clipboard/CClipboardFormats.h"

namespace RDP {

class IClipboard;

// A server's file-contents request, header included; the optional clipDataId is not read.
struct CLIPRDR_FILECONTENTS_REQUEST {
    uint16_t msgType = 0;
    uint16_t msgFlags = 0;
    uint32_t dataLen = 0;
    uint32_t streamId = 0;
    uint32_t lindex = 0;
    uint32_t dwFlags = 0;
    uint32_t nPositionLow = 0;
    uint32_t nPositionHigh = 0;
    uint32_t cbRequested = 0;
};

namespace VChannel {

class CClipboardVChannel : public CVChannel {
public:
    enum MsgType : uint16_t {
        CB_MONITOR_READY = 1,
        CB_FORMAT_LIST = 2,
        CB_FORMAT_LIST_RESPONSE = 3,
        CB_FORMAT_DATA_REQUEST = 4,
        CB_FORMAT_DATA_RESPONSE = 5,
        CB_TEMP_DIRECTORY = 6,
        CB_CLIP_CAPS = 7,
        CB_FILECONTENTS_REQUEST = 8,
        CB_FILECONTENTS_RESPONSE = 9,
    };
    enum MsgFlags : uint16_t { CB_RESPONSE_OK = 1, CB_RESPONSE_FAIL = 2, CB_ASCII_NAMES = 4 };
    static const uint32_t CB_USE_LONG_FORMAT_NAMES = 0x2;
    static const uint32_t FILECONTENTS_SIZE = 1;
    static const uint32_t FILECONTENTS_RANGE = 2;
    static const unsigned kHeaderSize = 8;
    static const unsigned kTempDirBytes = 520;

    explicit CClipboardVChannel(CRdpConnecter* connecter);
    ~CClipboardVChannel() override;

    void setPlatformManager(IClipboard& clipboard);
    IClipboard* getPlatformManager() const { return m_platform; }
    void SetClientCapabilities(unsigned flags) { m_clientCapabilities = flags; }
    unsigned getClientCapabilities() const { return m_clientCapabilities; }
    unsigned getServerGeneralFlags() const { return m_serverGeneralFlags; }
    int SetTempDirectory(const RdpString& directory);
    int isTempDirSupported() const { return m_tempDirSet; }

    int OnData(RdpReader* data, unsigned length) override;
    void OnDataChunkReceived(const RdpReader& chunk, unsigned length, unsigned flags) override;

    // Writers: 1 sent, 0 not sent.
    int SendClipboardCapabilities();
    int SendFormatList(const RdpReader* list, unsigned size);
    int SendFormatList(CClipboardFormats& list);
    int SendFormatListResponse(int ok);
    int SendFormatDataRequest(unsigned formatId);
    // In answer to the server's data requests, the clipboard's data goes out in full kFreshAnswers
    // times for each of the client's clipboards (at the start and after each Format List it sends),
    // and beyond that within kAnswerPerByte bytes for each byte the server sent on the channel: a
    // server that asks for the same clipboard again and again is answered with a failure, logged,
    // once past that.
    int SendFormatDataResponse(int ok, const RdpReader* data, unsigned length);
    static constexpr unsigned kFreshAnswers = 4;
    static constexpr uint64_t kAnswerPerByte = 100;
    // Remembers the stream id, so the server's answer is routed as a size or as contents.
    int SendFileContentsRequest(unsigned streamId, unsigned lindex, unsigned dwFlags, unsigned nPositionLow,
                                unsigned nPositionHigh, unsigned cbRequested);
    int SendFileContentsResponse(int ok, unsigned streamId, const RdpReader* data, unsigned length);
    // 0 when nothing was sent (no directory, or one too long for the 520-byte field).
    int SendTemporaryDirectory();

private:
    int OnClipboardCapabilities(unsigned short count, RdpReader* sets, unsigned length);
    int OnFormatList(RdpReader& body, unsigned dataLen);
    int OnFileContentsRequest(CLIPRDR_FILECONTENTS_REQUEST& request);
    int OnFileContentsResponse(uint16_t msgFlags, RdpReader& body);
    // Builds header and body in one buffer and sends it. Nothing follows the dataLen bytes: a peer
    // that takes the whole channel message as the data would paste anything more.
    template <class Body>
    int SendMessage(uint16_t msgType, uint16_t msgFlags, uint32_t dataLen, Body body);

    std::atomic<uint32_t> m_serverGeneralFlags{0};
    std::atomic<uint32_t> m_clientCapabilities{0};
    std::atomic<uint32_t> m_lastMsgType{0};  // receive thread
    int m_tempDirSet = 0;
    RdpString m_tempDir;
    CClipboardFormats m_serverFormats;  // clipboard_loop
    IClipboard* m_platform = nullptr;
    std::mutex m_requestsMutex;
    std::map<uint32_t, uint32_t> m_fileRequests;  // streamId -> dwFlags of our pending request
    // Whether a data response of `length` bytes may go out; takes it from the room if so.
    bool TakeAnswerRoom(unsigned length);
    std::mutex m_answerMutex;
    unsigned m_pendingAnswers = 0;            // the server's data requests not yet answered, guarded by m_answerMutex
    unsigned m_freshAnswers = kFreshAnswers;  // guarded by m_answerMutex
    uint64_t m_answerRoom = 0;                // bytes, guarded by m_answerMutex
};

}  // namespace VChannel
}  // namespace RDP
