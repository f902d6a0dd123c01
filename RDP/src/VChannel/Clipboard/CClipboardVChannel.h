#pragma once
// CClipboardVChannel: the client end of "cliprdr". Parses every server PDU, answers the capability
// exchange and the server's format lists itself, and hands the rest to the platform clipboard; writes
// every client PDU (the platform reaches the writers through IClipboard's default senders).
//
// Threads: OnData on "clipboard_loop"; OnDataChunkReceived on the receive thread; the writers on any
// thread, each building and sending under the channel's send lock. The server's data requests are
// answered one at a time: the loop waits (holding no lock) for the platform's answer to one before it
// reads the next, so a storm of requests waits in the loop's bounded queue, then in the transport.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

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
    void ResetState() override;
    void OnDataChunkReceived(const RdpReader& chunk, unsigned length, unsigned flags) override;

    // Writers: 1 sent, 0 not sent.
    int SendClipboardCapabilities();
    int SendFormatList(const RdpReader* list, unsigned size);
    int SendFormatList(CClipboardFormats& list);
    int SendFormatListResponse(int ok);
    int SendFormatDataRequest(unsigned formatId);
    // Every data request of the server's is answered, whatever it asks and how often: with the data
    // the platform gives for the format, else with a failure (logged; the session goes on). The
    // platform's answer for each format (four at most) is kept, whole, until the client sends its next
    // Format List (the user copied something else): a request for a format again is answered from it
    // without asking the platform. One answer is in flight at a time: the next request is read once the last answer
    // went into the transport, whose write waits while the server reads nothing. A platform that
    // does not answer within the answer wait gets its request answered with a failure, and its late
    // answer is dropped (0), on this connection or a later one: the platform answers in the order it
    // was asked, once for each request it took, within one more answer wait; one that answers a
    // request within the call that asks shows it will not answer those it left. An answer while no
    // request waits for one is sent as it is.
    int SendFormatDataResponse(int ok, const RdpReader* data, unsigned length);
    static constexpr unsigned kAnswerWaitMs = 5000;
    void setAnswerWait(unsigned ms) { m_answerWaitMs = ms; }  // tests
    // Requests answered with data, of them answered from the kept answer, and answered with a failure.
    unsigned getDataAnswers() const { return m_dataAnswers; }
    unsigned getKeptAnswers() const { return m_keptAnswers; }
    unsigned getFailedAnswers() const { return m_failedAnswers; }
    // Remembers the stream id, so the server's answer is routed as a size or as contents.
    int SendFileContentsRequest(unsigned streamId, unsigned lindex, unsigned dwFlags, unsigned nPositionLow,
                                unsigned nPositionHigh, unsigned cbRequested);
    int SendFileContentsResponse(int ok, unsigned streamId, const RdpReader* data, unsigned length);
    // 0 when nothing was sent (no directory, or one too long for the 520-byte field).
    int SendTemporaryDirectory();

private:
    int OnClipboardCapabilities(unsigned short count, RdpReader* sets, unsigned length);
    int OnFormatList(RdpReader& body, unsigned dataLen);
    int OnFormatDataRequest(uint32_t formatId);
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
    // One whole Format Data Response with data, as it goes on the wire.
    struct Answer {
        std::unique_ptr<unsigned char[]> bytes;
        unsigned size = 0;
    };
    static std::shared_ptr<const Answer> BuildAnswer(const RdpReader& data, unsigned length);
    int SendAnswer(const Answer& answer);
    int SendFailedAnswer();
    // The session stops: nothing waits for the platform any more.
    bool isStopping() const;

    // The request handed to the platform: none, asked (no answer yet), answering (being sent).
    enum class Asking { None, Asked, Answering };
    std::mutex m_answerMutex;
    std::condition_variable m_answerDone;              // the request asked for was answered
    Asking m_asking = Asking::None;                    // guarded by m_answerMutex, as the rest
    uint32_t m_askSerial = 0;                          // one more each request asked
    uint32_t m_askedFormat = 0;
    uint32_t m_askedClipboard = 0;
    bool m_askedReached = false;                       // its answer (data or failure) went out
    bool m_askInCall = false;                          // the platform's GetClientSelection runs
    std::thread::id m_askThread;                       // on this thread
    unsigned m_lateAnswers = 0;                        // requests the loop stopped waiting for
    std::chrono::steady_clock::time_point m_lateUntil; // their answers are awaited until then
    uint32_t m_clipboard = 0;                          // the client's clipboards: one more each Format List
    // The platform's answers for the client's current clipboard, one a format (the formats a client
    // offers are few: beyond these, the oldest kept gives way).
    static constexpr unsigned kKeptFormats = 4;
    struct Kept {
        uint32_t format = 0;
        std::shared_ptr<const Answer> answer;
    };
    Kept m_kept[kKeptFormats];
    unsigned m_nextKept = 0;
    std::atomic<unsigned> m_answerWaitMs{kAnswerWaitMs};
    std::atomic<unsigned> m_dataAnswers{0};
    std::atomic<unsigned> m_keptAnswers{0};
    std::atomic<unsigned> m_failedAnswers{0};
};

}  // namespace VChannel
}  // namespace RDP
