// CSeamlessVChannel: construction and the senders with their fixed layouts.
#include "VChannel/Seamless/CSeamlessVChannel.h"

#include <cstring>
#include <string>

#include "PAL/RdpPlatformHelpers.h"
#include "PAL/RdpTrace.h"
#include "Session/CRdpConnecter.h"
#include "Session/IRdpSocket.h"
#include "VChannel/Seamless/ISeamlessWindow.h"

namespace RDP {
namespace VChannel {

namespace {

const uint32_t kStartFlagsDesktopApp = 0x91F1;
const uint32_t kStartFlagsDesktopSession = 0x8000;
const uint32_t kStartFlagsApplication = 0x11F1;
const uint32_t kUrlReplyOpened = 1;
const uint32_t kUrlReplyNotOpened = 2;
// Whole message: 8 header bytes, the 4-byte result and 28 zero bytes.
const unsigned kUrlReplyOpenedLength = 40;
const uint32_t kPrinterInfoKind = 30;
// The header and the flags take 12 of these bytes, which leaves 76 for the base words, so base
// must hold 19 of them.
const unsigned kSysSettingsLength = 88;
// Five fonts of 28 bytes make 140; the remaining 44 are 11 words, spread over ext, afterFont1,
// afterFont2 and afterFonts. A change to one of those arrays must change this number as well.
const unsigned kSysSettingsExtension = 184;
const unsigned kSysSettings2Length = 52;
const unsigned kLogFontWireSize = 28;

// Writes 16 bytes holding the edges, not the size: a rectangle at x 10 with its right edge at 110
// sends 10 and 110.
void OutRect(RdpBuffer& out, const CRdpRect& r) {
    out.out_uint32_le(static_cast<uint32_t>(r.x));
    out.out_uint32_le(static_cast<uint32_t>(r.y));
    out.out_uint32_le(static_cast<uint32_t>(r.right()));
    out.out_uint32_le(static_cast<uint32_t>(r.bottom()));
}

// The number of leading bytes of a UTF-8 text, at most limit, that end on a character boundary.
size_t Utf8Cut(const std::string& text, size_t limit) {
    // A longer text has a byte at text[limit], so the loop's first look is within the text.
    if (text.size() <= limit) return text.size();
    // Steps back while the first byte left out is a continuation byte. With limit 5 and a two-byte
    // character at bytes 4 and 5, byte 5 is a continuation and byte 4 is not, so the cut is 4 and
    // the character is dropped whole.
    size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

// A name inside a quoted start-text value: its quotes doubled, so the value cannot end early.
std::string QuotedValue(const RdpString& value) {
    std::string out;
    // Working byte by byte is sound for UTF-8, because an ASCII quote never occurs inside a
    // multi-byte character. O'Neil becomes O''Neil.
    for (const char* p = value.ToUtf8(); *p; ++p) {
        out += *p;
        if (*p == '\'') out += '\'';
    }
    return out;
}

// Text as XML character data: markup characters become entities.
std::string XmlText(const RdpString& value) {
    std::string out;
    // Each source byte is looked at once, so the ampersand of an inserted entity is not escaped
    // again: a<b&c becomes a&lt;b&amp;c.
    for (const char* p = value.ToUtf8(); *p; ++p) {
        switch (*p) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += *p;
        }
    }
    return out;
}

}  // namespace

CSeamlessVChannel::CSeamlessVChannel(CRdpConnecter* connecter)
    : CVChannel(connecter), m_connecter(connecter), m_out(connecter), m_in(new CSeamlessInVChannel(connecter, this)) {
    CRdpAdvancedSettings& advanced = connecter->getRdpSettings().getRdpAdvancedSettings();
    // The start flags are chosen from the settings as they stand at construction. A desktop
    // application name wins over the desktop session setting, and a plain application is what
    // remains.
    if (advanced.getDesktopApp().Length() != 0)
        m_startFlags = kStartFlagsDesktopApp;
    else if (advanced.isDesktopSession())
        m_startFlags = kStartFlagsDesktopSession;
    else
        m_startFlags = kStartFlagsApplication;
}

// m_in holds a plain pointer back to this object, so it is destroyed before the other members are.
CSeamlessVChannel::~CSeamlessVChannel() { m_in.reset(); }

// Outgoing data leaves on "swout", not on this object's own CVChannel base.
int CSeamlessVChannel::Send(const RdpReader* pdu, unsigned length) { return m_out.Send(pdu, length); }

// Builds and sends one message: length is the whole size, including the 8 header bytes written
// here, and body must write exactly the rest. The send lock is held from taking the output buffer
// until it is freed, so messages from different threads do not mix. Returns 1 when sent, and 0
// when there is no buffer, the body does not fit its length or the send fails.
template <class Body>
int CSeamlessVChannel::SendMessage(uint32_t command, unsigned length, Body body) {
    CVChannel::SendScope lock(m_out);
    RdpBuffer* buffer = m_out.getOutBufferWithSize(length);
    if (!buffer) return 0;
    // This writer ends at length even if the buffer has more room, so a body that writes too much
    // shows up as a failure instead of extending the message.
    RdpBuffer out(buffer->out_ptr(), length);
    out.out_uint32_le(length);
    out.out_uint32_le(command);
    body(out);
    int sent = 0;
    // Empty means that no room is left. A body that is too short would otherwise send leftover
    // buffer bytes under a dwLen that covers them.
    if (out.ok() && out.empty()) {
        const RdpReader message(buffer->p, length);
        sent = m_out.Send(&message, length);
    } else {
        RdpTrace::print(0, "SWOUT message %u does not fill its %u bytes\n", command, length);
    }
    // The buffer goes back on both paths, sent or not, and still under the lock.
    m_out.FreeOutBuffer(buffer);
    return sent ? 1 : 0;
}

int CSeamlessVChannel::SendOneWord(uint32_t command, uint32_t value) {
    return SendMessage(command, 12, [&](RdpBuffer& out) { out.out_uint32_le(value); });
}

// 20 is the 8-byte header and three words; the callers' values go out in the order given,
// unchecked.
int CSeamlessVChannel::SendThreeWords(uint32_t command, unsigned a, unsigned b, unsigned c) {
    return SendMessage(command, 20, [&](RdpBuffer& out) {
        out.out_uint32_le(a);
        out.out_uint32_le(b);
        out.out_uint32_le(c);
    });
}

// 36 is the 8-byte header, three words and 16 zero bytes.
int CSeamlessVChannel::SendStartQuery(unsigned flags) {
    return SendMessage(SwCmd::StartQuery, 36, [&](RdpBuffer& out) {
        out.out_uint32_le(1);
        out.out_uint32_le(0);  // reserved
        out.out_uint32_le(flags);
        out.out_fill(0, 16);
    });
}

// A refusal echoes what is still unread in request, so the caller must leave the reader at the
// first byte to be echoed. A success echoes nothing and has a fixed length.
int CSeamlessVChannel::SendStartUrlReply(int ok, RdpReader& request) {
    if (ok) {
        return SendMessage(SwCmd::StartUrlReply, kUrlReplyOpenedLength, [&](RdpBuffer& out) {
            out.out_uint32_le(kUrlReplyOpened);
            out.out_fill(0, kUrlReplyOpenedLength - 12);
        });
    }
    const size_t echoed = request.remaining();
    // Keeps the sum below within 32 bits. The 16 are the header and two words, so 20 echoed bytes
    // make a message of 36.
    if (echoed > 0xFFFFFFFFu - 16) return 0;
    return SendMessage(SwCmd::StartUrlReply, static_cast<unsigned>(16 + echoed), [&](RdpBuffer& out) {
        out.out_uint32_le(kUrlReplyNotOpened);
        out.out_uint32_le(0xFFFFFFFF);
        out.out_copy(request.p, echoed);
    });
}

int CSeamlessVChannel::SendUrlCapabilities(unsigned bits) { return SendOneWord(SwCmd::UrlCaps, bits); }
int CSeamlessVChannel::SendRestoreWindow(unsigned window) { return SendOneWord(SwCmd::RestoreWnd, window); }
int CSeamlessVChannel::SendMinimizeWindow(unsigned window) { return SendOneWord(SwCmd::MinimizeWnd, window); }
int CSeamlessVChannel::SendMaximizeWindow(unsigned window) { return SendOneWord(SwCmd::MaximizeWnd, window); }
int CSeamlessVChannel::SendCloseWindow(unsigned window) { return SendOneWord(SwCmd::CloseWnd, window); }
int CSeamlessVChannel::SendActivateWindow(unsigned window) { return SendOneWord(SwCmd::ActivateWnd, window); }
int CSeamlessVChannel::SendMoveWindow(unsigned a, unsigned b, unsigned c) {
    return SendThreeWords(SwCmd::MoveWnd, a, b, c);
}
int CSeamlessVChannel::SendResizeWindow(unsigned a, unsigned b, unsigned c) {
    return SendThreeWords(SwCmd::ResizeWnd, a, b, c);
}
int CSeamlessVChannel::SendShowSystemMenu(unsigned a, unsigned b, unsigned c) {
    return SendThreeWords(SwCmd::ShowSysMenu, a, b, c);
}

// The request is noted before the message leaves, because the server may end the session as soon
// as it has it; noting it afterwards could come too late.
int CSeamlessVChannel::SendLogoff() {
    // The user ends the session from here: the server's end that follows is the one asked for.
    m_connecter->NoteDisconnectRequest();
    // Logoff has no payload: the header alone fills the length, so the body writes nothing.
    const int sent = SendMessage(SwCmd::Logoff, kSwHeaderSize, [](RdpBuffer&) {});
    // Not sent (a redirection replaces the connection, the next has not joined the channel): nothing
    // was asked, and a noted request would take the next connection's failures for the end asked for.
    if (!sent) m_connecter->WithdrawDisconnectRequest();
    return sent;
}

// The message takes 17 bytes besides the text: the header, two words and the NUL. The count on the
// wire includes the NUL, so "abc" is sent with count 4 in a message of 20 bytes. A text over
// kStartTextLimit is shortened, not refused.
int CSeamlessVChannel::SendStartText(uint32_t command, const RdpString& text) {
    const std::string bytes(text.ToUtf8());
    const size_t n = Utf8Cut(bytes, kStartTextLimit);
    return SendMessage(command, static_cast<unsigned>(17 + n), [&](RdpBuffer& out) {
        out.out_uint32_le(0);  // reserved
        out.out_uint32_le(static_cast<uint32_t>(n + 1));
        out.out_copy(bytes.data(), n);
        out.out_uint8(0);  // the text's terminating NUL
    });
}

int CSeamlessVChannel::SendStartAppNew(int reconnected, const RdpString& application, const RdpString& arguments,
                                       int newAuth) {
    RdpString text;
    // The strings from QuotedValue are temporaries that live until this call ends, so their c_str
    // pointers must not be kept beyond it. The flags are reduced to 0 or 1. Application calc
    // without arguments, on a first start with new authentication, gives a!='calc' p!='' c!='0'
    // n!='1'.
    if (!RdpString::StringWithFormat(text, "a!='%s' p!='%s' c!='%d' n!='%d'", QuotedValue(application).c_str(),
                                     QuotedValue(arguments).c_str(), reconnected != 0, newAuth != 0))
        return 0;
    return SendStartText(SwCmd::StartApp, text);
}

int CSeamlessVChannel::SendStartDeskApp(int reconnected, const RdpString& application, const RdpString& arguments) {
    RdpString text;
    // Same form as in SendStartAppNew, but the name goes under d and there is no n value.
    if (!RdpString::StringWithFormat(text, "d!='%s' p!='%s' c!='%d'", QuotedValue(application).c_str(),
                                     QuotedValue(arguments).c_str(), reconnected != 0))
        return 0;
    return SendStartText(SwCmd::StartDeskApp, text);
}

int CSeamlessVChannel::Sendq9RdpSettings() {
    const std::string text(m_connecter->getRdpSettings().getRdpAdvancedSettings().getRdpq9Settings().ToUtf8());
    // Keeps the 13 extra bytes (header, count and NUL) from wrapping the 32-bit length. Unlike a
    // start text, this one is refused when too long, not cut; an empty text is still sent, with
    // count 1.
    if (text.size() > 0xFFFF0000u) return 0;
    return SendMessage(SwCmd::Q9Settings, static_cast<unsigned>(13 + text.size()), [&](RdpBuffer& out) {
        out.out_uint32_le(static_cast<uint32_t>(text.size() + 1));
        out.out_copy(text.data(), text.size());
        out.out_uint8(0);  // the text's terminating NUL
    });
}

int CSeamlessVChannel::SendWorkArea(const CRdpRect& workArea, unsigned hasTaskbar, const CRdpRect& taskbar,
                                    unsigned position) {
    // In a session that is desktop only, the work area is not sent, and the 1 tells the caller
    // that nothing failed.
    if (m_connecter->getRdpSettings().getRdpAdvancedSettings().isDesktopSessionOnly()) return 1;
    RdpTrace::print(6, "workarea: l=%d, t=%d, r=%d, b=%d\n", workArea.x, workArea.y,
                    static_cast<int>(workArea.right()), static_cast<int>(workArea.bottom()));
    // 48 is the header, two rectangles of 16 bytes and two words.
    return SendMessage(SwCmd::WorkArea, 48, [&](RdpBuffer& out) {
        OutRect(out, workArea);
        out.out_uint32_le(hasTaskbar);
        OutRect(out, taskbar);
        out.out_uint32_le(position);
    });
}

// The fields are written one at a time, so the wire format depends neither on the padding of
// tagLOGFONT nor on the machine's byte order. SendSystemSettings counts on exactly 28 bytes for
// each font.
void CSeamlessVChannel::out_logfont(RdpBuffer* out, const tagLOGFONT& font) {
    out->out_uint32_le(static_cast<uint32_t>(font.height));
    out->out_uint32_le(static_cast<uint32_t>(font.width));
    out->out_uint32_le(static_cast<uint32_t>(font.escapement));
    out->out_uint32_le(static_cast<uint32_t>(font.orientation));
    out->out_uint32_le(static_cast<uint32_t>(font.weight));
    const uint8_t bytes[8] = {font.italic,       font.underline,     font.strikeOut, font.charSet,
                              font.outPrecision, font.clipPrecision, font.quality,   font.pitchAndFamily};
    out->out_copy(bytes, sizeof(bytes));
    static_assert(5 * 4 + sizeof(bytes) == kLogFontWireSize, "font record on the wire");
}

// The flags word both travels in the message and decides its length: 88 bytes without the
// extension, 272 with it. Both choices come from the same bit, so the length and the written
// fields agree.
int CSeamlessVChannel::SendSystemSettings(SwSystemSettings& s) {
    const bool extended = (s.flags & SwSystemSettings::kHasExtension) != 0;
    const unsigned length = kSysSettingsLength + (extended ? kSysSettingsExtension : 0);
    return SendMessage(SwCmd::SysSettings, length, [&](RdpBuffer& out) {
        out.out_uint32_le(s.flags);
        for (uint32_t v : s.base) out.out_uint32_le(v);
        // Leaves only the body; SendMessage then finds the shorter message full and sends it.
        if (!extended) return;
        for (uint32_t v : s.ext) out.out_uint32_le(v);
        out_logfont(&out, s.font1);
        for (uint32_t v : s.afterFont1) out.out_uint32_le(v);
        out_logfont(&out, s.font2);
        for (uint32_t v : s.afterFont2) out.out_uint32_le(v);
        out_logfont(&out, s.font3);
        out_logfont(&out, s.font4);
        out_logfont(&out, s.font5);
        out.out_uint32_le(s.afterFonts);
    });
}

int CSeamlessVChannel::SendSystemSettings2(SwSystemSettings& s) {
    // dwLen covers the whole message: the two words and zero bytes up to its end.
    return SendMessage(SwCmd::SysSettings2, kSysSettings2Length, [&](RdpBuffer& out) {
        out.out_uint32_le(s.value2);
        out.out_uint32_le(s.lastValue);
        // The 16 are the header and the two words, which leaves 36 zero bytes.
        out.out_fill(0, kSysSettings2Length - 16);
    });
}

int CSeamlessVChannel::SendTrayNotify(unsigned a, unsigned b, unsigned c, unsigned d) {
    return SendMessage(SwCmd::TrayNotify, 24, [&](RdpBuffer& out) {
        out.out_uint32_le(a);
        out.out_uint32_le(b);
        out.out_uint32_le(c);
        out.out_uint32_le(d);
    });
}

// The fixed 356 bytes are 36 for the header, count, reserved half word, taskbar fields and
// position, plus two tables of 16 bytes per monitor, so the layout holds only for kMaxMonitors 10.
// Note that second goes out before first.
int CSeamlessVChannel::SendMultiMonitorInfo(const CRdpRect* first, const CRdpRect* second, unsigned short count,
                                            unsigned hasTaskbar, const CRdpRect& taskbar, unsigned position) {
    // Only the count is limited here, so 12 monitors are reported as 10.
    const unsigned short sent = count > kMaxMonitors ? kMaxMonitors : count;
    return SendMessage(SwCmd::MultiMonitor, 356, [&](RdpBuffer& out) {
        out.out_uint16_le(sent);
        out.out_uint16_le(0);  // reserved
        // Every slot is written whatever the count is, so an array that is not null must have
        // kMaxMonitors entries; a null one sends default rectangles.
        for (unsigned i = 0; i < kMaxMonitors; ++i) OutRect(out, second ? second[i] : CRdpRect());
        for (unsigned i = 0; i < kMaxMonitors; ++i) OutRect(out, first ? first[i] : CRdpRect());
        out.out_uint32_le(hasTaskbar);
        OutRect(out, taskbar);
        out.out_uint32_le(position);
    });
}

int CSeamlessVChannel::SendLocalSize(unsigned a, tagSWRECT& rect) {
    return SendMessage(SwCmd::LocalSize, 28, [&](RdpBuffer& out) {
        out.out_uint32_le(a);
        out.out_uint32_le(static_cast<uint32_t>(rect.left));
        out.out_uint32_le(static_cast<uint32_t>(rect.top));
        out.out_uint32_le(static_cast<uint32_t>(rect.right));
        out.out_uint32_le(static_cast<uint32_t>(rect.bottom));
    });
}

int CSeamlessVChannel::SendShellVersion(unsigned short a, unsigned short b) {
    return SendMessage(SwCmd::ShellVersion, 12, [&](RdpBuffer& out) {
        out.out_uint16_le(a);
        out.out_uint16_le(b);
    });
}

// Sends at once without looking at m_keyboardReady; RequestKeyboardControl is the entry that waits
// for the server's side.
int CSeamlessVChannel::SendKeyboardControl(unsigned command) {
    RdpTrace::print(6, "Sending keyboard control command 0x%08x\n", command);
    return SendOneWord(SwCmd::KeyboardControl, command);
}

// Forgets a kept keyboard command as well, so that it is not sent after the next start. The
// keyboard flags change under the send lock, which also guards them in RequestKeyboardControl and
// SetKeyboardReady.
void CSeamlessVChannel::ResetStarted() {
    m_started = 0;
    CVChannel::SendScope lock(m_out);
    m_keyboardReady = false;
    m_keyboardKept = false;
}

// Sends the command when the server's side is ready, otherwise keeps it for SetKeyboardReady.
// There is one slot: if 1 and then 2 are requested too early, only 2 is sent later. Holding the
// lock over the test and the send stops readiness from changing in between; SendMessage takes the
// same lock again, so it must allow nesting on one thread.
int CSeamlessVChannel::RequestKeyboardControl(unsigned command) {
    CVChannel::SendScope lock(m_out);
    if (m_keyboardReady) return SendKeyboardControl(command);
    RdpTrace::print(6, "Keyboard control command 0x%08x kept until the server's seamless side starts\n", command);
    m_keyboardKept = true;
    m_keptKeyboardCommand = command;
    return kKeyboardControlKept;
}

// Turning ready on sends the kept command, if there is one, and returns that send's result.
// Turning it off leaves a kept command in place.
int CSeamlessVChannel::SetKeyboardReady(bool ready) {
    CVChannel::SendScope lock(m_out);
    m_keyboardReady = ready;
    if (!ready || !m_keyboardKept) return 1;
    // Cleared before the send, so a command that fails to go out is not tried again.
    m_keyboardKept = false;
    return SendKeyboardControl(m_keptKeyboardCommand);
}

int CSeamlessVChannel::SendDefaultPrinterInfo(const tagRdpDefaultPrinterInfo& info) {
    // Limits the length to the name array, so the copy below stays inside it.
    const unsigned nameLength =
        info.nameLength < tagRdpDefaultPrinterInfo::kNameSize ? info.nameLength : tagRdpDefaultPrinterInfo::kNameSize;
    const bool prefix = info.exactMatch == 0;
    // The count covers the name and the '*' that follows it when no exact match is wanted, with no
    // NUL. A 5-byte name then gives n 6 and a message of 26 bytes.
    const unsigned n = nameLength + (prefix ? 1 : 0);
    return SendMessage(SwCmd::SetDefaultPrinter, 20 + n, [&](RdpBuffer& out) {
        out.out_uint32_le(kPrinterInfoKind);
        out.out_uint32_le(n);
        out.out_uint32_le(info.value);
        out.out_copy(info.name, nameLength);
        if (prefix) out.out_uint8('*');
    });
}

// Describes the client to the server as one XML text. Without a socket, its address and name
// fields are empty and the port is 0; without a window, the monitor keeps its default values. Text
// values pass through XmlText, so a user name with markup characters cannot break the document.
int CSeamlessVChannel::SendIdentify() {
    CRdpSettings& settings = m_connecter->getRdpSettings();
    CRdpAdvancedSettings& advanced = settings.getRdpAdvancedSettings();
    IRdpSocket* socket = m_connecter->getSocket();
    CPrimaryMonitor monitor;
    if (window()) window()->GetPrimaryMonitorInfo(monitor);
    const RdpString none;
    RdpString text;
    // The arguments must match the placeholders in number, order and type, since they are paired
    // by position alone; a new element needs its value at the same place in the list.
    if (!RdpString::StringWithFormat(
            text,
            "<RootXML xmlns:dt=\"urn:schemas-microsoft-com:datatypes\">"
            "<Platform>%s</Platform><ProdCode>ZVPRN</ProdCode><MAC>%s</MAC><IP>%s</IP>"
            "<ConnMode>%u</ConnMode><LPort dt:dt=\"ui4\">%u</LPort><Lang>%s</Lang><Machine>%s</Machine>"
            "<Login>%s</Login><Ver></Ver><SessionID>%s</SessionID><SCardAuth dt:dt=\"ui4\">%u</SCardAuth>"
            "<Vendor>%s</Vendor><Model>%s</Model><MobileDev dt:dt=\"ui4\">7</MobileDev>"
            "<PriMonWidth dt:dt=\"ui4\">%u</PriMonWidth><PriMonHeight dt:dt=\"ui4\">%u</PriMonHeight>"
            "<PriMonDPI dt:dt=\"ui4\">%u</PriMonDPI></RootXML>",
            XmlText(RdpPlatformHelpers::GetPlatform()).c_str(),
            XmlText(socket ? socket->getMACAddress() : none).c_str(),
            XmlText(socket ? socket->getLocalIPString() : none).c_str(), settings.getConnectionMode(),
            static_cast<unsigned>(socket ? socket->getLocalPort() : 0), XmlText(advanced.getNALanguage()).c_str(),
            XmlText(socket ? socket->getLocalHostName() : none).c_str(), XmlText(settings.getUser()).c_str(),
            XmlText(settings.getNASessionID()).c_str(), advanced.isSmartCardLogonAllowed() ? 1u : 0u,
            XmlText(RdpPlatformHelpers::GetVendor()).c_str(), XmlText(RdpPlatformHelpers::GetModel()).c_str(),
            static_cast<unsigned>(monitor.width), static_cast<unsigned>(monitor.height),
            static_cast<unsigned>(monitor.dpi)))
        return 0;
    const std::string bytes(text.ToUtf8());
    if (bytes.size() > 0xFFFF0000u) return 0;
    // 12 is the header and the count. Here the count is the bare byte length and no NUL follows,
    // unlike in SendStartText and Sendq9RdpSettings.
    return SendMessage(SwCmd::Identify, static_cast<unsigned>(12 + bytes.size()), [&](RdpBuffer& out) {
        out.out_uint32_le(static_cast<uint32_t>(bytes.size()));
        out.out_copy(bytes.data(), bytes.size());
    });
}

}  // namespace VChannel
}  // namespace RDP
