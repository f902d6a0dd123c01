/*
 * Carries one text each way between host and server. Outgoing, the format list announces the
 * offered text and GetClientSelection converts it when the server asks for a format. Incoming,
 * OnFormatList picks a format and requests it, and OnSelection decodes the reply by the format
 * remembered in m_requested, then stores it under m_mutex for the getter.
 */
#include "qelrdp-connect/CDriverClipboard.h"

#include <vector>

#include "Utils/RdpUnicode.h"

namespace QelTools {

namespace {

// A short-name format list entry: formatId and 32 bytes of (empty) name.
void AppendFormat(std::vector<unsigned char>& list, uint32_t id) {
    // Least significant byte first: id 13 goes out as 0D 00 00 00.
    for (int i = 0; i < 4; ++i) list.push_back(static_cast<unsigned char>(id >> (8 * i)));
    list.insert(list.end(), 32, 0);
}

}  // namespace

// Measures first, then fills. The bytes 41 00 42 00 00 00 are 3 units, cut to 2 at the zero,
// giving "AB"; an odd last byte is dropped.
std::string CDriverClipboard::Utf16ToUtf8(const unsigned char* data, size_t bytes) {
    size_t units = bytes / 2;
    // The text ends at its terminator.
    for (size_t i = 0; i < units; ++i) {
        if (RDP::Utf16LEUnitAt(data, i) == 0) {
            units = i;
            break;
        }
    }
    std::string out(RDP::Utf16LEToUtf8(data, units, nullptr, 0), '\0');
    RDP::Utf16LEToUtf8(data, units, &out[0], out.size());
    return out;
}

std::string CDriverClipboard::Utf8ToUtf16(const std::string& utf8) {
    const unsigned char* src = reinterpret_cast<const unsigned char*>(utf8.data());
    const size_t units = RDP::Utf8ToUtf16LE(src, utf8.size(), nullptr, 0);
    // The last two bytes stay zero as the terminator: "AB" takes 2 units, so 6 bytes.
    std::string out(2 * units + 2, '\0');
    RDP::Utf8ToUtf16LE(src, utf8.size(), reinterpret_cast<unsigned char*>(&out[0]), units);
    return out;
}

int CDriverClipboard::OnMonitorReady() {
    SetClientCapabilities(0);  // short format names
    m_ready = true;
    return 1;
}

int CDriverClipboard::OnInitiallFormats() {
    std::vector<unsigned char> bytes;
    if (!m_offered.empty()) {
        AppendFormat(bytes, CF_UNICODETEXT);
        AppendFormat(bytes, CF_TEXT);
    }
    RdpBuffer source(bytes.data(), bytes.size());
    RDP::CClipboardFormats list;
    // With nothing offered, an empty list is still sent.
    list.setNew(bytes.empty() ? nullptr : &source, static_cast<unsigned>(bytes.size()));
    return SendFormatList(list);
}

int CDriverClipboard::OnFormatList(RDP::CClipboardFormats& serverList) {
    ++m_lists;
    unsigned chosen = 0;
    serverList.IteratorBegin();
    // An id of 0 ends the walk.
    while (uint32_t id = serverList.IteratorNext()) {
        if (id == CF_UNICODETEXT) {
            chosen = id;
            break;
        }
        if (id == CF_TEXT) chosen = id;
    }
    if (!chosen) return 1;
    // Set before the request goes out, since OnSelection isn't told the format.
    m_requested = chosen;
    return GetServerSelection(chosen);
}

int CDriverClipboard::GetClientSelection(unsigned formatId) {
    std::string bytes;
    if (formatId == CF_UNICODETEXT) bytes = Utf8ToUtf16(m_offered);
    if (formatId == CF_TEXT) bytes = m_offered + '\0';
    // An unknown format leaves bytes empty; an empty offer needs its own test, as its terminator
    // makes bytes non-empty.
    if (bytes.empty() || m_offered.empty()) return SendSelectionFailed() ? 1 : 0;
    RdpBuffer data(reinterpret_cast<unsigned char*>(&bytes[0]), bytes.size());
    const int sent = SendSelection(&data, static_cast<unsigned>(bytes.size()));
    if (sent) ++m_served;
    return sent;
}

int CDriverClipboard::OnSelection(const RdpReader* data, unsigned length) {
    if (!data || !data->has(length)) return 0;
    std::string text;
    if (m_requested == CF_UNICODETEXT) {
        text = Utf16ToUtf8(data->p, length);
    } else {
        text.assign(reinterpret_cast<const char*>(data->p), length);
        const size_t end = text.find('\0');
        if (end != std::string::npos) text.resize(end);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.swap(text);
    }
    // Counted after the store, so whoever sees the new count finds that text or a later one.
    ++m_texts;
    return 1;
}

int CDriverClipboard::OnSelectionFailed() { return 1; }

std::string CDriverClipboard::receivedText() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

}  // namespace QelTools
