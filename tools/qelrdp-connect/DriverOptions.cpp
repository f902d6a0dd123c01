/*
 * Turns the command line into a DriverOptions, walking argv once and checking the form and range
 * of most values as they are met. The small parsers in the unnamed namespace report bad text by
 * returning false, and ParseDriverOptions turns that into the message for the user. Fields are
 * written as arguments are read, so after a false return the options are partly filled and only
 * the error text should be used. Utf8ToUtf16 serves here as a test that typed text is well formed.
 */
#include "qelrdp-connect/DriverOptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Codecs/RdpImageLimits.h"

namespace QelTools {

namespace {

// Returns false so that a caller can set the message and leave in a single return statement.
bool Fail(std::string& error, const char* message) {
    error = message;
    return false;
}

// The whole text must be one decimal number within low..high, and out is written only on success.
// "42x" fails because strtol stops at the x and *end is not the terminator. Empty text is refused
// first, since strtol would give 0 for it with *end at the terminator, which would pass wherever 0
// is in range.
bool ToInt(const std::string& text, long low, long high, long& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value left here
    // would make a good number fail.
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno || *end || v < low || v > high) return false;
    out = v;
    return true;
}

bool ParseSize(const std::string& text, unsigned& width, unsigned& height, std::string& error) {
    const size_t x = text.find('x');
    long w = 0, h = 0;
    // The split is at the first x: "1024x768" gives "1024" and "768", while in "1024x768x2" the
    // height text is "768x2", which ToInt refuses.
    if (x == std::string::npos || !ToInt(text.substr(0, x), 200, 8192, w) || !ToInt(text.substr(x + 1), 200, 8192, h))
        return Fail(error, "bad --size (WxH, 200..8192)");
    // The surface holds the desktop in 4-byte pixels (its width rounded down to a multiple of 4),
    // within the engine's own cap on an image.
    const uint64_t bytes = uint64_t(w & ~3L) * uint64_t(h) * 4;
    // Limits on each side do not bound the product: 8192x8192 passes the range check yet needs 256
    // MiB, so the total is tested separately.
    if (!RDP::ImageFits(uint64_t(w & ~3L), uint64_t(h), 4, RDP::kMaxImageBytes)) {
        error = "bad --size: " + text + " needs " + std::to_string(bytes >> 20) + " MiB of 32-bit pixels; a desktop may take at most " +
                std::to_string(RDP::kMaxImageBytes >> 20) + " MiB (4096x4096)";
        return false;
    }
    // The width goes out as typed, not rounded: 1366 is counted as 1364 for the memory check but
    // stored as 1366.
    width = static_cast<unsigned>(w);
    height = static_cast<unsigned>(h);
    return true;
}

// A name, an address, or an IPv6 literal in brackets ("[::1]", as in URLs), taken without them.
bool ParseHost(const std::string& text, std::string& host) {
    if (text.empty()) return false;
    if (text.front() != '[') {
        host = text;
        // Only brackets are refused here, so an IPv6 address without them, such as "::1", is taken
        // as it stands.
        return text.find_first_of("[]") == std::string::npos;
    }
    if (text.size() < 3 || text.back() != ']') return false;
    const std::string inside = text.substr(1, text.size() - 2);
    // Brackets are for IPv6 alone: "[localhost]" has no colon inside and is refused.
    if (inside.find(':') == std::string::npos || inside.find_first_of("[]") != std::string::npos) return false;
    host = inside;
    return true;
}

// "x,y x,y ..." (spaces or semicolons between points).
bool ParsePath(const std::string& text, std::vector<std::pair<int, int>>& path) {
    // Points are appended to path, so a repeated --mouse extends the earlier one instead of
    // replacing it. "10,20;30,40" adds (10,20) and (30,40); text with no points adds nothing and
    // still succeeds.
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == ';')) ++at;
        // Trailing separators lead here with no point left to read.
        if (at >= text.size()) break;
        size_t end = text.find_first_of(" ;", at);
        if (end == std::string::npos) end = text.size();
        const std::string point = text.substr(at, end - at);
        const size_t comma = point.find(',');
        long x = 0, y = 0;
        if (comma == std::string::npos || !ToInt(point.substr(0, comma), 0, 8191, x) ||
            !ToInt(point.substr(comma + 1), 0, 8191, y))
            return false;
        path.emplace_back(static_cast<int>(x), static_cast<int>(y));
        at = end;
    }
    return true;
}

// Names in the order of their values in the core data.
bool ParseConnectionType(const std::string& text, unsigned& type) {
    static const char* const kNames[] = {"none", "modem",          "broadband-low", "satellite",
                                         "broadband-high", "wan", "lan",           "auto-detect"};
    // The index is the result, so reordering the names would change the value announced: "lan"
    // gives 6.
    for (unsigned i = 0; i < sizeof(kNames) / sizeof(kNames[0]); ++i) {
        if (text == kNames[i]) {
            type = i;
            return true;
        }
    }
    return false;
}

}  // namespace

const char* DriverUsage() {
    return "usage: qelrdp-connect --host H|[IPv6] [--port P] [--user U] [--domain D]\n"
           "         [--security auto|rdp|tls|nla] [--bpp 8|15|16|24|32] [--size WxH]\n"
           "         [--codecs none|nsc|rfx] [--compression on|off] [--connection-type NAME]\n"
           "         [--stay SECONDS] [--timeout SECONDS]\n"
           "         [--accept-certificate | --pin-sha256 HEX] [--keys TEXT] [--mouse \"x,y x,y\"] [--input-delay MS]\n"
           "         [--mouse-moves N] [--png OUT] [--record FILE] [--record-sent FILE] [--replay FILE]\n"
           "         [--prompt] [--drive DIR [--drive-name NAME]] [--leave-when FILE]\n"
           "         [--clipboard-send FILE] [--clipboard-receive FILE] [--sound] [--wav FILE]\n"
           "       qelrdp-connect --help | -h\n"
           "The password comes from the environment variable QEL_PASSWORD (or the terminal with --prompt).\n"
           "A --record-sent recording holds the credentials as sent (the Client Info, or the NLA response).\n";
}

bool ParseDriverOptions(int argc, char** argv, DriverOptions& o, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        const bool hasValue = i + 1 < argc;
        // An empty string stands in for a missing value; hasValue is what tells it from an
        // argument that was given empty.
        const std::string value = hasValue ? argv[i + 1] : "";
        long n = 0;
        auto need = [&]() {
            if (!hasValue) error = name + " needs a value";
            return hasValue;
        };
        if (name == "--help" || name == "-h") {
            // Ends the parse at once: arguments after --help are not looked at, but a bad one
            // before it has already failed.
            o.help = true;
            return true;
        }
        if (name == "--accept-certificate") {
            o.acceptCertificate = true;
            continue;
        }
        if (name == "--prompt") {
            o.prompt = true;
            continue;
        }
        if (name == "--sound") {
            o.sound = true;
            continue;
        }
        if (name == "--password") {
            error = "the password is read from QEL_PASSWORD, never from the command line";
            return false;
        }
        // Options without a value must be handled above this point, because from here on each name
        // consumes the next argument, even one that begins with dashes.
        if (!need()) return false;
        ++i;
        if (name == "--host") {
            if (!ParseHost(value, o.host)) return Fail(error, "bad --host (a name, an address, or [IPv6])");
        } else if (name == "--port") {
            if (!ToInt(value, 1, 65535, n)) return Fail(error, "bad --port");
            o.port = static_cast<int>(n);
        } else if (name == "--user") {
            o.user = value;
        } else if (name == "--domain") {
            o.domain = value;
        } else if (name == "--security") {
            if (value != "auto" && value != "rdp" && value != "tls" && value != "nla") return Fail(error, "bad --security");
            o.security = value;
        } else if (name == "--bpp") {
            if (!ToInt(value, 8, 32, n) || (n != 8 && n != 15 && n != 16 && n != 24 && n != 32))
                return Fail(error, "bad --bpp");
            o.bpp = static_cast<int>(n);
        } else if (name == "--size") {
            if (!ParseSize(value, o.width, o.height, error)) return false;
        } else if (name == "--codecs") {
            if (value != "none" && value != "nsc" && value != "rfx") return Fail(error, "bad --codecs");
            o.codecs = value;
        } else if (name == "--compression") {
            if (value != "on" && value != "off") return Fail(error, "bad --compression");
            o.compression = value == "on";
        } else if (name == "--connection-type") {
            if (!ParseConnectionType(value, o.connectionType)) {
                return Fail(error, "bad --connection-type (none modem broadband-low satellite broadband-high wan lan "
                                   "auto-detect)");
            }
        } else if (name == "--stay") {
            // Parsed as a double so that fractions work: "0.5" stays half a second. The upper
            // limit is one day.
            char* end = nullptr;
            o.staySeconds = std::strtod(value.c_str(), &end);
            if (*end || o.staySeconds < 0 || o.staySeconds > 86400) return Fail(error, "bad --stay");
        } else if (name == "--timeout") {
            if (!ToInt(value, 1, 3600, n)) return Fail(error, "bad --timeout");
            o.timeoutSec = static_cast<int>(n);
        } else if (name == "--pin-sha256") {
            o.pinSha256 = value;
        } else if (name == "--keys") {
            // The converted units are dropped; the conversion runs only to refuse malformed text
            // early, and the options keep the UTF-8.
            std::vector<uint16_t> units;
            if (!Utf8ToUtf16(value, units)) return Fail(error, "--keys is not UTF-8 text");
            o.keys = value;
        } else if (name == "--input-delay") {
            // The range starts at 0, so the default of -1, which means waiting for the first drawn
            // update, can't be typed.
            if (!ToInt(value, 0, 600000, n)) return Fail(error, "bad --input-delay (milliseconds)");
            o.inputDelayMs = static_cast<int>(n);
        } else if (name == "--mouse") {
            if (!ParsePath(value, o.mousePath)) return Fail(error, "bad --mouse (\"x,y x,y ...\")");
        } else if (name == "--mouse-moves") {
            if (!ToInt(value, 0, 10000000, n)) return Fail(error, "bad --mouse-moves");
            o.mouseMoves = static_cast<int>(n);
        } else if (name == "--png") {
            o.pngPath = value;
        } else if (name == "--record") {
            o.recordPath = value;
        } else if (name == "--record-sent") {
            o.recordSentPath = value;
        } else if (name == "--replay") {
            o.replayPath = value;
        } else if (name == "--leave-when") {
            o.leaveWhen = value;
        } else if (name == "--drive") {
            o.driveDir = value;
        } else if (name == "--drive-name") {
            if (value.empty() || value.size() > 7) return Fail(error, "--drive-name takes 1 to 7 characters");
            o.driveName = value;
        } else if (name == "--clipboard-send") {
            o.clipboardSendPath = value;
        } else if (name == "--clipboard-receive") {
            o.clipboardReceivePath = value;
        } else if (name == "--wav") {
            o.wavPath = value;
            // A WAV file needs the sound channel, so --wav turns it on without --sound.
            o.sound = true;
        } else {
            error = "unknown option " + name;
            return false;
        }
    }
    return true;
}

// Decodes one sequence per turn. On failure out keeps the units decoded before the bad sequence,
// so the return value must be checked first.
bool Utf8ToUtf16(const std::string& text, std::vector<uint16_t>& out) {
    out.clear();
    size_t at = 0;
    while (at < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[at]);
        // Length 0 marks a byte that cannot start a sequence: a continuation byte (0x80..0xBF) or
        // 0xF8 and above.
        unsigned length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
        // A sequence cut off by the end of the text is refused here, which keeps the loop below
        // within the string.
        if (length == 0 || at + length > text.size()) return false;
        // The mask strips the length bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. A single
        // byte is taken whole, as the shift would give 0x3F and lose a bit. For C3 A9, 0xC3 leaves
        // 3, and the loop makes 3 << 6 | 0x29 = 0xE9.
        uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (unsigned i = 1; i < length; ++i) {
            const unsigned char next = static_cast<unsigned char>(text[at + i]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values beyond Unicode are not text.
        static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // kSmallest is indexed by sequence length: C0 80 decodes to 0, below the 0x80 that two
        // bytes must reach, and is refused.
        if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        if (code >= 0x10000) {
            // The 20 bits above 0x10000 are split in two halves of ten: 0x1F600 leaves 0xF600,
            // giving 0xD83D and then 0xDE00.
            out.push_back(static_cast<uint16_t>(0xD800 + ((code - 0x10000) >> 10)));
            out.push_back(static_cast<uint16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<uint16_t>(code));
        }
        at += length;
    }
    return true;
}

}  // namespace QelTools
