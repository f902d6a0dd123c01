#pragma once
// The driver's command line. The password never comes from it: QEL_PASSWORD, or the prompt.
#include <string>
#include <vector>

namespace QelTools {

// The UTF-16 code units of UTF-8 text (pairs beyond the basic plane); false for malformed text.
bool Utf8ToUtf16(const std::string& text, std::vector<uint16_t>& out);

struct DriverOptions {
    bool help = false;  // --help or -h: the usage, nothing else
    std::string host = "127.0.0.1";  // brackets of an IPv6 literal taken off
    int port = 3389;
    std::string user = "qeluser";
    std::string domain;
    std::string security = "auto";  // auto | rdp | tls | nla
    int bpp = 32;
    unsigned width = 1024;
    unsigned height = 768;
    std::string codecs = "none";  // none | nsc | rfx
    bool compression = false;
    unsigned connectionType = 0;  // the core data's connection type: 0 none (not announced), 1..7
    double staySeconds = 2;
    int timeoutSec = 15;
    bool acceptCertificate = false;
    std::string pinSha256;
    std::string keys;  // UTF-8 text typed as Unicode key events
    // Scripted input (keys, mouse path) waits for the first drawn update after activation; a
    // non-negative value sends it that many milliseconds after activation instead.
    int inputDelayMs = -1;
    std::vector<std::pair<int, int>> mousePath;
    int mouseMoves = 0;  // extra generated moves, spread over the desktop and over the stay
    std::string pngPath;
    std::string recordPath;
    std::string recordSentPath;
    std::string replayPath;  // set: the session makes no disconnect request of its own
    bool prompt = false;  // ask on the terminal when the engine needs credentials
    std::string driveDir;            // a local directory shared as a drive, none when empty
    std::string driveName = "share"; // its DOS name (at most 7 characters)
    std::string leaveWhen;           // the stay ends early once this file exists
    // The clipboard channel runs when either is given: the UTF-8 text offered to the server, and the
    // file that receives (and is rewritten with) each text the server offers.
    std::string clipboardSendPath;
    std::string clipboardReceivePath;
    bool sound = false;   // the sound channel, played into a WAV file when wavPath is set
    std::string wavPath;
};

// Fills options from argv; false with a message for anything not understood.
bool ParseDriverOptions(int argc, char** argv, DriverOptions& options, std::string& error);
const char* DriverUsage();

}  // namespace QelTools
