/*
 * Carries clipboard data between the server and the platform's IClipboard over the cliprdr
 * channel. OnData checks a server message and calls the platform, which replies through the Send
 * methods, on the same thread or another. Format data requests are handled one at a time:
 * OnFormatDataRequest records the request under m_answerMutex and waits until
 * SendFormatDataResponse has sent something, the platform refuses, the wait runs out or the
 * session stops. Built answers are kept by format until SendFormatList or ResetState starts a new
 * clipboard. The client's own file-contents requests are remembered by stream id under
 * m_requestsMutex.
 */
#include "VChannel/Clipboard/CClipboardVChannel.h"

#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "PAL/RdpTrace.h"
#include "Session/CChannelManager.h"
#include "Session/CRdpConnecter.h"
#include "VChannel/Clipboard/IClipboard.h"

namespace RDP {
namespace VChannel {

namespace {

const uint32_t kChannelOptions = CVChannel::OptionEncryptRdp | CVChannel::OptionCompressRdp |
                                 CVChannel::OptionShowProtocol;
const uint16_t kCapsTypeGeneral = 1;
const uint16_t kGeneralCapsLength = 12;
const uint32_t kCapsVersion = 1;
// Answers to our own file-contents requests that never came must not pile up.
const size_t kMaxPendingFileRequests = 256;
// How often a wait for the platform's answer looks whether the session stops.
const auto kStopCheck = std::chrono::milliseconds(20);

// A dataLen beyond the bytes received, by the message it belongs to (msgType 1 to 9).
const char* const kDataLenBeyond[] = {
    "cliprdr: Clipboard PDU Header: dataLen",
    "cliprdr: Monitor Ready PDU: dataLen",
    "cliprdr: Format List PDU: dataLen",
    "cliprdr: Format List Response PDU: dataLen",
    "cliprdr: Format Data Request PDU: dataLen",
    "cliprdr: Format Data Response PDU: dataLen",
    "cliprdr: Temporary Directory PDU: dataLen",
    "cliprdr: Clipboard Capabilities PDU: dataLen",
    "cliprdr: File Contents Request PDU: dataLen",
    "cliprdr: File Contents Response PDU: dataLen",
};

}  // namespace

CClipboardVChannel::CClipboardVChannel(CRdpConnecter* connecter) : CVChannel(connecter) {
    setChannelDef("cliprdr", kChannelOptions);
}

void CClipboardVChannel::ResetState() {
    CVChannel::ResetState();
    // A new connection: what the last one's server was answered is not kept for the next. The answers
    // the platform still owes the last one's requests stay late: sent, they would reach the next server.
    std::lock_guard<std::mutex> lock(m_answerMutex);
    // Counting the clipboard up makes an answer now being sent fail the comparison in
    // SendFormatDataResponse, so it is not kept for the new connection.
    ++m_clipboard;
    for (Kept& kept : m_kept) kept.answer.reset();
    if (m_asking == Asking::Asked) {
        ++m_lateAnswers;
        m_lateUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_answerWaitMs.load());
    }
    m_asking = Asking::None;
    // With a new serial, a SendFormatDataResponse still busy with the old request sees that it no
    // longer owns m_asking and leaves the state alone.
    ++m_askSerial;
}

// The platform clipboard must still exist here, since its pointer is followed. It is detached only
// when it points at this channel, so one already handed to another channel keeps its link.
CClipboardVChannel::~CClipboardVChannel() {
    // The platform clipboard outlives the connection: it must not send on a deleted channel.
    if (m_platform && m_platform->getChannel() == this) m_platform->setChannel(nullptr);
}

void CClipboardVChannel::setPlatformManager(IClipboard& clipboard) {
    m_platform = &clipboard;
    clipboard.setChannel(this);
}

int CClipboardVChannel::SetTempDirectory(const RdpString& directory) {
    m_tempDir.set(directory);
    m_tempDirSet = 1;
    return 1;
}

// Builds and sends one message: the 8 header bytes, then what body writes, which must be exactly
// dataLen bytes. A body that writes more or fewer is traced and not sent, so a header never goes
// out with a length that disagrees with its data.
template <class Body>
int CClipboardVChannel::SendMessage(uint16_t msgType, uint16_t msgFlags, uint32_t dataLen, Body body) {
    // Added in 64 bits, since a dataLen of 0xFFFFFFFF plus 8 would wrap to 7 in 32 bits and pass
    // the limit.
    const uint64_t total64 = uint64_t(kHeaderSize) + dataLen;
    if (total64 > 0x7FFFFFFF) return 0;
    const unsigned total = static_cast<unsigned>(total64);
    SendScope lock(*this);
    RdpBuffer* out = getOutBufferWithSize(total);
    if (!out) return 0;
    unsigned char* start = out->out_ptr();
    out->out_uint16_le(msgType);
    out->out_uint16_le(msgFlags);
    out->out_uint32_le(dataLen);
    body(*out);
    int result = 0;
    if (out->ok() && static_cast<unsigned>(out->p - start) == total) {
        RdpBuffer pdu(start, total);
        result = Send(&pdu, total);
    } else {
        RdpTrace::print(1, "cliprdr: message %u did not fit its %u bytes\n", msgType, total);
    }
    FreeOutBuffer(out);
    return result;
}

// Offers only the general flags that are set on both the client's and the server's side. The 16
// bytes are 4 for the count and padding and 12 for the one general set: type, length, version and
// flags.
int CClipboardVChannel::SendClipboardCapabilities() {
    const uint32_t flags = m_clientCapabilities & m_serverGeneralFlags;
    return SendMessage(CB_CLIP_CAPS, 0, 16, [flags](RdpBuffer& out) {
        out.out_uint16_le(1);  // cCapabilitiesSets
        out.out_uint16_le(0);  // pad1
        out.out_uint16_le(kCapsTypeGeneral);
        out.out_uint16_le(kGeneralCapsLength);
        out.out_uint32_le(kCapsVersion);
        out.out_uint32_le(flags);  // generalFlags
    });
}

int CClipboardVChannel::SendFormatList(const RdpReader* list, unsigned size) {
    if (!list) size = 0;
    if (size && !list->has(size)) return 0;
    const uint16_t flags = (m_clientCapabilities & CB_USE_LONG_FORMAT_NAMES) ? 0 : CB_ASCII_NAMES;
    {
        // A new clipboard of the client's, forgotten before the list goes out: a request the server
        // makes once it has the list must not be answered with the old data.
        std::lock_guard<std::mutex> lock(m_answerMutex);
        ++m_clipboard;
        for (Kept& kept : m_kept) kept.answer.reset();
    }
    return SendMessage(CB_FORMAT_LIST, flags, size, [list, size](RdpBuffer& out) {
        if (size) out.out_copy(list->p, size);
    });
}

int CClipboardVChannel::SendFormatList(CClipboardFormats& list) { return SendFormatList(list.getCopy(), list.getSize()); }

int CClipboardVChannel::SendFormatListResponse(int ok) {
    return SendMessage(CB_FORMAT_LIST_RESPONSE, ok ? CB_RESPONSE_OK : CB_RESPONSE_FAIL, 0, [](RdpBuffer&) {});
}

int CClipboardVChannel::SendFormatDataRequest(unsigned formatId) {
    return SendMessage(CB_FORMAT_DATA_REQUEST, 0, 4,
                       [formatId](RdpBuffer& out) { out.out_uint32_le(formatId); });  // requestedFormatId
}

// Lays out a whole response, header and data, in one block, so it can be sent again without asking
// the platform. The shared pointer lets the loop send a kept answer with no lock held while
// SendFormatList clears its slot. Null when data holds too little, the total is too large or
// memory is short.
std::shared_ptr<const CClipboardVChannel::Answer> CClipboardVChannel::BuildAnswer(const RdpReader& data,
                                                                                 unsigned length) {
    const uint64_t total64 = uint64_t(kHeaderSize) + length;
    if (total64 > 0x7FFFFFFF || !data.has(length)) return nullptr;
    std::shared_ptr<Answer> answer(new (std::nothrow) Answer());
    if (!answer) return nullptr;
    answer->size = static_cast<unsigned>(total64);
    answer->bytes.reset(new (std::nothrow) unsigned char[answer->size]);
    if (!answer->bytes) return nullptr;
    RdpBuffer out(answer->bytes.get(), answer->size);
    out.out_uint16_le(CB_FORMAT_DATA_RESPONSE);
    out.out_uint16_le(CB_RESPONSE_OK);
    out.out_uint32_le(length);  // dataLen
    if (length) std::memcpy(answer->bytes.get() + kHeaderSize, data.p, length);  // requestedFormatData
    return answer;
}

int CClipboardVChannel::SendAnswer(const Answer& answer) {
    RdpReader pdu(answer.bytes.get(), answer.size);
    return Send(&pdu, answer.size);
}

int CClipboardVChannel::SendFailedAnswer() {
    return SendMessage(CB_FORMAT_DATA_RESPONSE, CB_RESPONSE_FAIL, 0, [](RdpBuffer&) {});
}

// The platform's answer to a format data request. Under the lock it decides first whether the
// answer is late, then whether the loop is waiting for one; the sending runs without
// m_answerMutex, so a slow write does not block the loop's stop check. With ok set, the result
// tells whether the data itself went out, not whether the fallback failure did.
int CClipboardVChannel::SendFormatDataResponse(int ok, const RdpReader* data, unsigned length) {
    if (!data) length = 0;
    if (ok && length && !data->has(length)) return 0;
    bool answering = false;
    uint32_t format = 0, clipboard = 0, serial = 0;
    {
        std::lock_guard<std::mutex> lock(m_answerMutex);
        if (m_lateAnswers && ((m_asking == Asking::Asked && m_askInCall && m_askThread == std::this_thread::get_id()) ||
                              std::chrono::steady_clock::now() >= m_lateUntil)) {
            // Answered within the call that asked, or one more answer wait after the loop gave up:
            // the platform left the requests the loop gave up on, and will not answer them.
            m_lateAnswers = 0;
        }
        // For example, the loop gave up on format 13 and the server now asks for format 1. With
        // one late answer counted, the first response to arrive from another thread before
        // m_lateUntil is taken as the one for format 13 and dropped, and the second goes out for
        // format 1.
        if (m_lateAnswers) {
            // The platform answers in the order it was asked: this answers a request that was answered
            // with a failure already, and sent it would be taken for the server's next request.
            --m_lateAnswers;
            RdpTrace::print(1, "cliprdr: a Format Data Response of %u bytes came after its request was answered "
                               "with a failure; dropped\n", ok ? length : 0);
            return 0;
        }
        if (m_asking == Asking::Asked) {
            // Claims the request: while the state is Answering the loop no longer times out, so
            // the server is not sent a failure as well as this data. Format, clipboard and serial
            // are copied because the fields may change once the lock is released.
            m_asking = Asking::Answering;
            answering = true;
            format = m_askedFormat;
            clipboard = m_askedClipboard;
            serial = m_askSerial;
        }
    }
    if (!answering) {
        if (!ok) return SendFailedAnswer();
        return SendMessage(CB_FORMAT_DATA_RESPONSE, CB_RESPONSE_OK, length, [data, length](RdpBuffer& out) {
            if (length) out.out_copy(data->p, length);  // requestedFormatData
        });
    }

    int sent = 0;
    bool reached = false;
    if (ok) {
        RdpReader none;
        const std::shared_ptr<const Answer> answer = BuildAnswer(data ? *data : none, length);
        if (answer && SendAnswer(*answer)) {
            sent = 1;
            reached = true;
            std::lock_guard<std::mutex> lock(m_answerMutex);
            // Kept for the clipboard it was asked for only, so one copied since is asked for afresh;
            // one a format, so a server asking for the formats in turn has each converted once.
            if (clipboard == m_clipboard) {
                // The slot already holding this format is taken first, which keeps a format from
                // appearing twice, then a free slot, then the next one in turn, whose older answer
                // is lost.
                Kept* slot = nullptr;
                for (Kept& kept : m_kept) {
                    if (kept.answer && kept.format == format) slot = &kept;
                }
                for (Kept& kept : m_kept) {
                    if (!slot && !kept.answer) slot = &kept;
                }
                if (!slot) slot = &m_kept[m_nextKept++ % kKeptFormats];
                slot->answer = answer;
                slot->format = format;
            }
        } else {
            RdpTrace::print(1, "cliprdr: the platform's %u bytes for format %u could not be sent%s; answered with "
                               "a failure\n", length, format, answer ? "" : " (no memory for them)");
        }
    }
    // Covers a refusal by the platform as well as data that could not be built or sent, so the
    // server is not left waiting.
    if (!sent) reached = SendFailedAnswer() != 0;
    if (sent) {
        ++m_dataAnswers;
    } else if (reached) {
        ++m_failedAnswers;
    }
    {
        std::lock_guard<std::mutex> lock(m_answerMutex);
        // Unless the loop stopped waiting (the session stopped) and asked again meanwhile.
        if (serial == m_askSerial) {
            m_asking = Asking::None;
            m_askedReached = reached;
        }
    }
    m_answerDone.notify_all();
    return ok ? sent : (reached ? 1 : 0);
}

bool CClipboardVChannel::isStopping() const {
    CChannelManager* manager = pRdp() ? pRdp()->getChannelManager() : nullptr;
    return manager && manager->getBudget().isStopped();
}

// Answers one server request for format data. A kept answer for the format is sent at once;
// otherwise the platform is asked and this thread waits. Returns 1 when data or a failure went
// out, and also when the session's stop cut off an answer being written.
int CClipboardVChannel::OnFormatDataRequest(uint32_t formatId) {
    std::shared_ptr<const Answer> kept;
    {
        std::lock_guard<std::mutex> lock(m_answerMutex);
        for (const Kept& k : m_kept) {
            if (k.answer && k.format == formatId) kept = k.answer;
        }
        // Recorded before GetClientSelection runs, because the platform may answer inside that
        // call and SendFormatDataResponse must find the request. The new serial separates this
        // request from an earlier one whose answer another thread is still sending.
        if (!kept) {
            m_asking = Asking::Asked;
            ++m_askSerial;
            m_askedFormat = formatId;
            m_askedClipboard = m_clipboard;
            m_askedReached = false;
            m_askInCall = true;
            m_askThread = std::this_thread::get_id();
        }
    }
    if (kept) {
        // The loop sends it itself: the next request is read once this one is in the transport.
        if (SendAnswer(*kept)) {
            ++m_dataAnswers;
            ++m_keptAnswers;
            return 1;
        }
        RdpTrace::print(1, "cliprdr: the kept answer of %u bytes could not be sent; answered with a failure\n",
                        kept->size - kHeaderSize);
        if (SendFailedAnswer()) {
            ++m_failedAnswers;
            return 1;
        }
        return FailToAnswer("cliprdr: Format Data Response PDU: not sent");
    }

    // The platform answers through SendFormatDataResponse, on this thread or another; this loop
    // waits for that answer to be sent before it reads the next request.
    const int taken = m_platform->GetClientSelection(formatId);
    {
        std::lock_guard<std::mutex> lock(m_answerMutex);
        m_askInCall = false;
    }
    // The wait starts after the call has returned, so time the platform spends inside
    // GetClientSelection does not count against it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_answerWaitMs.load());
    const char* unanswered = nullptr;
    bool reached = false;
    for (;;) {
        const bool stopping = isStopping();
        std::unique_lock<std::mutex> lock(m_answerMutex);
        // Looked at before refusal, stop and deadline, so an answer already sent wins: a platform
        // that answered inside the call and then returned 0 causes no second response.
        if (m_asking == Asking::None) {
            reached = m_askedReached;
            break;
        }
        if (m_asking == Asking::Asked) {
            if (!taken) {
                unanswered = "refused by the platform";
            } else if (stopping) {
                unanswered = "not answered by the platform before the session stopped";
            } else if (std::chrono::steady_clock::now() >= deadline) {
                unanswered = "not answered by the platform in time";
            }
            if (unanswered) {
                m_asking = Asking::None;
                // A platform that refused owes nothing. One that took the request may still answer
                // it, so that answer is counted as late, for SendFormatDataResponse to drop.
                if (taken) {
                    ++m_lateAnswers;
                    m_lateUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_answerWaitMs.load());
                }
                break;
            }
        } else if (stopping) {
            // Being sent by another thread: the stop ends that write too.
            return 1;
        }
        // Gives up the lock while waiting, so the answering thread can get in, then looks at the
        // stop and the deadline again.
        m_answerDone.wait_for(lock, kStopCheck);
    }
    if (unanswered) {
        RdpTrace::print(1, "cliprdr: Format Data Request for format %u %s; answered with a failure\n", formatId,
                        unanswered);
        reached = SendFailedAnswer() != 0;
        if (reached) ++m_failedAnswers;
    }
    if (reached) return 1;
    // Nothing went out: the transport failed, or the engine closed it (which records nothing).
    return FailToAnswer("cliprdr: Format Data Response PDU: not sent");
}

// Asks the server for the size or a range of a file. The flags are stored under the stream id
// before sending, because the response may be handled on another thread before this call returns,
// and OnFileContentsResponse drops a stream it does not find.
int CClipboardVChannel::SendFileContentsRequest(unsigned streamId, unsigned lindex, unsigned dwFlags,
                                                unsigned nPositionLow, unsigned nPositionHigh, unsigned cbRequested) {
    {
        std::lock_guard<std::mutex> lock(m_requestsMutex);
        // At 256 pending streams a new id pushes out the map's first entry, whose response will
        // then be dropped as not asked for; an id already present is just overwritten.
        if (m_fileRequests.size() >= kMaxPendingFileRequests && !m_fileRequests.count(streamId))
            m_fileRequests.erase(m_fileRequests.begin());
        m_fileRequests[streamId] = dwFlags;
    }
    const int sent = SendMessage(CB_FILECONTENTS_REQUEST, 0, 24, [&](RdpBuffer& out) {
        out.out_uint32_le(streamId);
        out.out_uint32_le(lindex);
        out.out_uint32_le(dwFlags);
        out.out_uint32_le(nPositionLow);
        out.out_uint32_le(nPositionHigh);
        out.out_uint32_le(cbRequested);
    });
    if (!sent) {
        std::lock_guard<std::mutex> lock(m_requestsMutex);
        m_fileRequests.erase(streamId);
    }
    return sent;
}

// A failure carries the stream id and no data, so its dataLen is 4. A success that reports an
// 8-byte file size has a dataLen of 12.
int CClipboardVChannel::SendFileContentsResponse(int ok, unsigned streamId, const RdpReader* data, unsigned length) {
    if (!ok || !data) length = 0;
    if (length && !data->has(length)) return 0;
    const uint64_t dataLen = uint64_t(4) + length;
    if (dataLen > 0x7FFFFFF0) return 0;
    return SendMessage(CB_FILECONTENTS_RESPONSE, ok ? CB_RESPONSE_OK : CB_RESPONSE_FAIL,
                       static_cast<uint32_t>(dataLen), [&](RdpBuffer& out) {
                           out.out_uint32_le(streamId);
                           if (length) out.out_copy(data->p, length);  // requestedFileContentsData
                       });
}

// Sends nothing and returns 0 when no directory was set, or when its UTF-16 text is empty or
// longer than the fixed field; a path is not cut to fit.
int CClipboardVChannel::SendTemporaryDirectory() {
    if (!m_tempDirSet || m_tempDir.Length() == 0) return 0;
    RdpReader text;
    m_tempDir.ToUnicode(text);
    const size_t bytes = text.remaining();
    if (bytes == 0 || bytes > kTempDirBytes) return 0;
    return SendMessage(CB_TEMP_DIRECTORY, 0, kTempDirBytes, [&](RdpBuffer& out) {
        out.out_copy(text.p, bytes);  // wszTempDir, zero-padded
        out.out_fill(0, kTempDirBytes - bytes);
    });
}

// Takes one message from the server. Returns 1 when it was dealt with, which includes messages
// dropped on purpose. Fail reports a malformed or unexpected message, FailToAnswer one that was
// well formed but whose answer could not be sent or which the platform refused.
int CClipboardVChannel::OnData(RdpReader* data, unsigned length) {
    if (!data) return Fail("cliprdr: no message");
    const uint16_t msgType = data->in_uint16_le();
    const uint16_t msgFlags = data->in_uint16_le();
    const uint32_t dataLen = data->in_uint32_le();
    if (!data->ok()) {
        RdpTrace::print(1, "cliprdr: header cut short\n");
        return Fail("cliprdr: Clipboard PDU Header: dataLen cut short");
    }
    // The handlers read from a sub-cursor of exactly dataLen bytes, so a missing field shows in
    // its ok() instead of being filled from bytes that follow the message.
    RdpReader body;
    if (!data->in_sub(body, dataLen)) {
        RdpTrace::print(1, "cliprdr: message %u: dataLen %u beyond the %zu bytes received\n", msgType, dataLen,
                        data->remaining());
        return Fail(kDataLenBeyond[msgType <= CB_FILECONTENTS_RESPONSE ? msgType : 0]);
    }
    if (msgType == 0 || msgType == CB_TEMP_DIRECTORY || msgType > CB_FILECONTENTS_RESPONSE) {
        RdpTrace::print(1, "cliprdr: message type %u not expected from a server\n", msgType);
        return Fail("cliprdr: Clipboard PDU Header: msgType");
    }
    if (!m_platform) {
        // A request left unanswered would hang the server's paste until its own time-out.
        if (msgType == CB_FORMAT_DATA_REQUEST || msgType == CB_FILECONTENTS_REQUEST) {
            RdpTrace::print(1, "cliprdr: no platform clipboard, request %u answered with a failure\n", msgType);
            const uint32_t streamId = body.in_uint32_le();  // streamId; requestedFormatId for a data request
            const int sent = msgType == CB_FORMAT_DATA_REQUEST ? SendFailedAnswer()
                                                               : SendFileContentsResponse(0, body.ok() ? streamId : 0,
                                                                                          nullptr, 0);
            return sent ? 1 : FailToAnswer("cliprdr: no platform clipboard: failure response not sent");
        }
        RdpTrace::print(2, "cliprdr: no platform clipboard, message %u dropped\n", msgType);
        return 1;
    }

    switch (msgType) {
        case CB_MONITOR_READY:
            // The capabilities go out between the two platform calls, so a format list sent from
            // OnInitiallFormats follows them. Their flags depend on the server's own capabilities
            // having been read earlier.
            m_platform->OnMonitorReady();
            SendClipboardCapabilities();
            m_platform->OnInitiallFormats();
            return 1;
        case CB_FORMAT_LIST:
            return OnFormatList(body, dataLen);
        case CB_FORMAT_LIST_RESPONSE:
            if (msgFlags & CB_RESPONSE_FAIL) m_platform->OnFormatListFailed();
            return 1;
        case CB_FORMAT_DATA_REQUEST: {
            const uint32_t formatId = body.in_uint32_le();  // requestedFormatId
            if (!body.ok()) return Fail("cliprdr: Format Data Request PDU: requestedFormatId");
            return OnFormatDataRequest(formatId);
        }
        case CB_FORMAT_DATA_RESPONSE:
            if (msgFlags & CB_RESPONSE_FAIL) {
                m_platform->OnSelectionFailed();
                return 1;
            }
            if (m_platform->OnSelection(&body, dataLen)) return 1;
            return FailToAnswer("cliprdr: Format Data Response PDU: requestedFormatData refused by the platform");
        case CB_CLIP_CAPS: {
            const uint16_t count = body.in_uint16_le();  // cCapabilitiesSets
            body.in_skip(2);                             // pad1
            if (!body.ok()) return Fail("cliprdr: Clipboard Capabilities PDU: cCapabilitiesSets");
            // The 4 bytes just read are known to lie inside dataLen, so the subtraction cannot go
            // below zero.
            return OnClipboardCapabilities(count, &body, dataLen - 4);
        }
        case CB_FILECONTENTS_REQUEST: {
            CLIPRDR_FILECONTENTS_REQUEST request;
            request.msgType = msgType;
            request.msgFlags = msgFlags;
            request.dataLen = dataLen;
            request.streamId = body.in_uint32_le();
            request.lindex = body.in_uint32_le();
            request.dwFlags = body.in_uint32_le();
            request.nPositionLow = body.in_uint32_le();
            request.nPositionHigh = body.in_uint32_le();
            request.cbRequested = body.in_uint32_le();
            if (!body.ok()) return Fail("cliprdr: File Contents Request PDU: cbRequested cut short");
            return OnFileContentsRequest(request);
        }
        case CB_FILECONTENTS_RESPONSE:
            return OnFileContentsResponse(msgFlags, body);
        default:
            return Fail("cliprdr: Clipboard PDU Header: msgType");
    }
}

int CClipboardVChannel::OnFormatList(RdpReader& body, unsigned dataLen) {
    // The copy outlives the message, so it draws on the channels' budget as the message did.
    CChannelManager* manager = pRdp() ? pRdp()->getChannelManager() : nullptr;
    if (!m_serverFormats.setNew(&body, dataLen, manager ? manager->shareBudget() : nullptr)) {
        RdpTrace::print(1, "cliprdr: no room for a %u-byte format list; refused\n", dataLen);
        if (SendFormatListResponse(0)) return 1;
        // Refused because the session stops: an answer that can no longer go out is no failure.
        if (manager && manager->getBudget().isStopped()) return 1;
        return FailToAnswer("cliprdr: Format List Response PDU: not sent");
    }
    // The list is acknowledged before any data is asked for it.
    if (!SendFormatListResponse(1)) return FailToAnswer("cliprdr: Format List Response PDU: not sent");
    if (m_platform->OnFormatList(m_serverFormats)) return 1;
    return FailToAnswer("cliprdr: Format List PDU: refused by the platform");
}

// Walks count capability sets and keeps the general flags, the last general set winning if there
// are several. Each round uses at least 4 bytes, so a count larger than the sets present, such as
// 65535, ends at the first missing header.
int CClipboardVChannel::OnClipboardCapabilities(unsigned short count, RdpReader* sets, unsigned length) {
    if (count == 0 || !sets) return Fail("cliprdr: Clipboard Capabilities PDU: cCapabilitiesSets 0");
    RdpReader cursor;
    if (!sets->in_sub(cursor, length)) return Fail("cliprdr: Clipboard Capabilities PDU: capabilitySets");
    for (unsigned i = 0; i < count; ++i) {
        const uint16_t type = cursor.in_uint16_le();        // capabilitySetType
        const uint16_t setLength = cursor.in_uint16_le();   // lengthCapability, its header included
        if (!cursor.ok()) return Fail("cliprdr: Clipboard Capabilities PDU: cCapabilitiesSets beyond the sets");
        // The length includes its own 4-byte header, so a smaller value would wrap in the
        // subtraction below. The general set's 12 leaves 8 bytes: version and flags.
        if (setLength < 4) return Fail("cliprdr: Capability Set: lengthCapability");
        RdpReader set;
        if (!cursor.in_sub(set, setLength - 4u)) return Fail("cliprdr: Capability Set: lengthCapability");
        if (type != kCapsTypeGeneral) continue;
        if (setLength != kGeneralCapsLength) {
            RdpTrace::print(1, "cliprdr: general capability set of %u bytes\n", setLength);
            return Fail("cliprdr: General Capability Set: lengthCapability");
        }
        set.in_uint32_le();                                // version
        m_serverGeneralFlags = set.in_uint32_le();         // generalFlags
        if (!set.ok()) return Fail("cliprdr: General Capability Set: generalFlags");
    }
    return 1;
}

// Asks the platform for a file's size or a range of its bytes, the size winning when both flags
// are set. The reply itself goes out through SendFileContentsResponse; the platform's return value
// only says whether it took care of the request.
int CClipboardVChannel::OnFileContentsRequest(CLIPRDR_FILECONTENTS_REQUEST& request) {
    int answered = 0;
    if (request.dwFlags & FILECONTENTS_SIZE) {
        answered = m_platform->GetClientFileSize(request.streamId, request.lindex);
    } else if (request.dwFlags & FILECONTENTS_RANGE) {
        answered = m_platform->GetClientFileContents(request.streamId, request.lindex, request.nPositionLow,
                                                     request.nPositionHigh, request.cbRequested);
    } else {
        RdpTrace::print(1, "cliprdr: file contents request with dwFlags 0x%x\n", request.dwFlags);
        return Fail("cliprdr: File Contents Request PDU: dwFlags");
    }
    return answered ? 1 : FailToAnswer("cliprdr: File Contents Request PDU: not answered by the platform");
}

// Matches the response to its request by stream id, since the message itself does not say whether
// it holds a size or file bytes; the stored dwFlags decide.
int CClipboardVChannel::OnFileContentsResponse(uint16_t msgFlags, RdpReader& body) {
    const uint32_t streamId = body.in_uint32_le();
    if (!body.ok()) return Fail("cliprdr: File Contents Response PDU: streamId");
    uint32_t requestFlags = 0;
    {
        std::lock_guard<std::mutex> lock(m_requestsMutex);
        auto it = m_fileRequests.find(streamId);
        if (it == m_fileRequests.end()) {
            RdpTrace::print(2, "cliprdr: file contents for stream %u, which was not asked for, dropped\n", streamId);
            return 1;
        }
        requestFlags = it->second;
        // Removed before the platform is called, so a second response for the same stream is
        // dropped, and the platform can reuse the id for a new request from inside its callback.
        m_fileRequests.erase(it);
    }
    if (msgFlags & CB_RESPONSE_FAIL) {
        m_platform->OnFileContentsFailed(streamId);
        return 1;
    }
    const unsigned length = static_cast<unsigned>(body.remaining());
    int taken = 0;
    if (requestFlags & FILECONTENTS_SIZE) {
        // A size is 8 bytes.
        if (!body.has(8)) return Fail("cliprdr: File Contents Response PDU: requestedFileContentsData, a size");
        taken = m_platform->OnFileSize(streamId, &body);
    } else {
        taken = m_platform->OnFileContents(streamId, &body, length);
    }
    return taken ? 1 : FailToAnswer("cliprdr: File Contents Response PDU: requestedFileContentsData refused by the platform");
}

// Runs for a piece of a message as it arrives and tells the platform that clipboard data is coming
// in. Only the first chunk has the header, so its type is remembered for the later ones; head is a
// copy, so the chunk's own cursor stays put.
void CClipboardVChannel::OnDataChunkReceived(const RdpReader& chunk, unsigned, unsigned flags) {
    if (flags & CChannelManager::ChunkFirst) {
        RdpReader head = chunk;
        m_lastMsgType = head.in_uint16_le();  // msgType of the message being put together
    }
    if (m_platform && m_lastMsgType == CB_FORMAT_DATA_RESPONSE) m_platform->OnSelectionBuffering();
}

}  // namespace VChannel
}  // namespace RDP
