// qelrdp-connect: runs one RDP session with the engine on a host and reports it as one JSON line.
// Exit status 0 only for a session that went active and ended cleanly; 2 for a bad command line.
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "common/Digest.h"
#include "common/ErrorInfoText.h"
#include "Utils/ErrorInfo.h"
#include "common/ImageFiles.h"
#include "common/StreamRecord.h"
#include "qelrdp-connect/CDriverSession.h"
#include "qelrdp-connect/CHostRdpSocket.h"
#include "qelrdp-connect/CReplayRdpSocket.h"
#include "qelrdp-connect/DriverOptions.h"

using namespace QelTools;

namespace {

std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        // Where char is signed, a byte such as 0xC3 is negative and would pass a test for "below
        // 0x20"; the unsigned copy keeps it out of the escape branch.
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof(escape), "\\u%04x", u);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Eight digits at least, so the output has a fixed width: 16 gives 0x00000010. That is ten
// characters and the terminator, within the buffer.
std::string Hex32(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08x", value);
    return text;
}

// The codec bits the graphics dispatcher notes: classic bitmaps below and at 32 bits per pixel
// (interleaved RLE or raw, planar or raw), NSCodec, RemoteFX.
std::string CodecList(unsigned bits) {
    // Builds a JSON array in bit order: bits 5 (binary 101) gives ["bitmap","nsc"], and 0 gives
    // []. Bits above the fourth are ignored, so a new codec needs both a name here and a higher
    // loop limit.
    std::string out = "[";
    const char* names[] = {"bitmap", "bitmap32", "nsc", "rfx"};
    for (unsigned i = 0; i < 4; ++i) {
        if (!(bits & (1u << i))) continue;
        if (out.size() > 1) out += ",";
        out += Quoted(names[i]);
    }
    return out + "]";
}

struct Usage {
    // User plus system time of the process so far; main reports the difference between two of
    // these.
    double cpuSeconds = 0;
    long peakRssKb = 0;
};

// The highest resident set of this program, in KiB; -1 when the kernel does not say. Not ru_maxrss:
// an exec keeps the peak of the image it replaced there, so a driver started by a process that had
// touched 300 MiB would report that process's peak as its own.
long PeakResidentKb() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    long kb = -1;
    char line[256];
    while (std::fgets(line, sizeof(line), f)) {
        // The blank after the colon matches a run of whitespace, so the padding in the kernel's
        // line does not matter. One converted number is enough to stop; if no line matches, the
        // result stays -1.
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
        kb = -1;
    }
    std::fclose(f);
    return kb;
}

Usage ProcessUsage() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    Usage u;
    // Whole seconds and microseconds are summed apart and joined last, so no carry is needed: 1 s
    // + 0 s and 700000 us + 600000 us give 2.3.
    u.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    u.peakRssKb = PeakResidentKb();
    return u;
}

// The error info's meaning, said the way the attempt went where the code alone cannot.
std::string Meaning(const SessionReport& report, const CHostRdpSocket* host, bool opened) {
    // The order of the cases matters. Without a connection the report holds only its defaults, so
    // the socket's own account has to come first. In a replay host is null and opened stays true,
    // which is why the later cases test host again.
    if (!opened) return host ? host->openFailure() : "no connection attempted";
    // With error info 0 the code has nothing to tell, but a credential prompt in a session that
    // reached no stage does.
    if (report.errorInfo == 0 && report.credentialPrompts > 0 && report.reached == Reached::None)
        return "no password: set QEL_PASSWORD or use --prompt";
    const std::string meaning = ErrorInfoMeaning(report.errorInfo);
    const bool tlsUp = report.securityProtocol == 16 || report.securityProtocol == 32;
    // A refused certificate is left to its own meaning; the text built here would put the failure
    // down to the server.
    if (host && host->handshakeFailed() && report.errorInfo != RDP::ErrorInfo::CertificateRefused) {
        const std::string layer = SecurityName(report.securityProtocol);
        return std::string(host->timedOut() ? "TLS handshake timed out" : "TLS handshake cut or refused by the server") +
               " (setting up " + layer + ")";
    }
    // A timeout after the protocol was confirmed keeps the code's meaning and adds which security
    // layer was being set up.
    if (host && host->timedOut() && report.reached == Reached::Confirmed && tlsUp)
        return meaning + " (setting up " + SecurityName(report.securityProtocol) + ")";
    return meaning;
}

}  // namespace

// The JSON line alone goes to stdout for a session run, while messages go to stderr, so a script
// can parse the output. Bad options, an unreadable recording or a record file that cannot be
// written return 2 before any JSON is printed.
int main(int argc, char** argv) {
    DriverOptions options;
    std::string error;
    if (!ParseDriverOptions(argc, argv, options, error)) {
        std::cerr << "qelrdp-connect: " << error << "\n" << DriverUsage();
        return 2;
    }
    if (options.help) {
        std::cout << DriverUsage();
        return 0;
    }
    // A server that goes away must show up as a failed write, not end the process.
    signal(SIGPIPE, SIG_IGN);
    // Taken before the recording is loaded or the connection opened, so cpu_seconds includes that
    // work. wall_seconds does not, as its clock starts later.
    const Usage atStart = ProcessUsage();

    // Just one of these two is filled, and transport points to it without owning it. Both are
    // declared outside the session's block so that they outlive the session that uses them.
    std::unique_ptr<CHostRdpSocket> host;
    std::unique_ptr<CReplayRdpSocket> replay;
    RDP::IRdpSocket* transport = nullptr;
    // Only a live connection can turn this false; a replay has nothing to open.
    bool opened = true;
    if (!options.replayPath.empty()) {
        std::vector<StreamRecord> records;
        if (!ReadStreamRecords(options.replayPath, records, error)) {
            std::cerr << "qelrdp-connect: " << error << "\n";
            return 2;
        }
        replay.reset(new CReplayRdpSocket(std::move(records)));
        transport = replay.get();
    } else {
        CHostRdpSocket::Options socketOptions;
        socketOptions.host = options.host;
        socketOptions.port = options.port;
        socketOptions.timeoutSec = options.timeoutSec;
        socketOptions.acceptAnyCertificate = options.acceptCertificate;
        socketOptions.pinnedSha256 = options.pinSha256;
        // Going without any certificate is allowed when plain "rdp" was asked for, or when "auto"
        // is combined with accepting certificates. With any other security setting this stays
        // false, even if certificates are accepted.
        socketOptions.acceptNoCertificate =
            options.security == "rdp" || (options.security == "auto" && options.acceptCertificate);
        host.reset(new CHostRdpSocket(socketOptions));
        // Both record files are set up before Open is called, so a bad path ends the program
        // first.
        if (!options.recordPath.empty() && !host->RecordReceived(options.recordPath)) {
            std::cerr << "qelrdp-connect: cannot write " << options.recordPath << "\n";
            return 2;
        }
        if (!options.recordSentPath.empty() && !host->RecordSent(options.recordSentPath)) {
            std::cerr << "qelrdp-connect: cannot write " << options.recordSentPath << "\n";
            return 2;
        }
        // A failed connection does not return here: the session is not run, but the JSON line
        // still goes out with status tcp_failed, and the exit status is 1.
        opened = host->Open();
        transport = host.get();
    }

    SessionReport report;
    std::string pngWritten, imageSha256;
    const auto started = std::chrono::steady_clock::now();
    {
        // The inner block ends the session before the closing time and usage are read, so its
        // teardown is counted in them.
        CDriverSession session(options, *transport);
        if (host) session.onDisconnectRequest = [&host] { host->NoteDisconnectRequest(); };
        // The replay's client asks to disconnect where the recorded one did.
        if (replay) replay->setDisconnectListener([&session] { session.RequestDisconnect(); });
        if (opened) report = session.Run();
        // The listener holds a reference to session, and replay lives longer than session, so it
        // is taken off before the block ends.
        if (replay) replay->setDisconnectListener(nullptr);
        RgbaImage image;
        // The hash stays empty when the surface has no pixels to copy.
        if (session.surface().CopyPixels(image.pixels, image.width, image.height)) imageSha256 = ImageSha256(image);
        if (!options.pngPath.empty()) {
            // A PNG that cannot be written leaves "png" empty and prints a message, but does not
            // change the exit status.
            if (WritePng(options.pngPath, image, error)) {
                pngWritten = options.pngPath;
            } else {
                std::cerr << "qelrdp-connect: no PNG: " << error << "\n";
            }
        }
    }
    // Covers the session, the image hash and the PNG writing, but not the time spent in Open.
    const double wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const Usage atEnd = ProcessUsage();

    // Decides both the "ok" field and the exit status. It also gates "timed_out": a timeout noted
    // by the socket is not reported for a session that ended well.
    const bool ok = report.reached == Reached::Active && report.endedCleanly;
    std::ostringstream json;
    json << "{\"status\":" << Quoted(opened ? ReachedName(report.reached) : "tcp_failed")
         << ",\"ok\":" << (ok ? "true" : "false")
         << ",\"error_info\":" << Quoted(Hex32(report.errorInfo))
         << ",\"error_meaning\":" << Quoted(Meaning(report, host.get(), opened))
         << ",\"error_reason\":" << Quoted(opened ? report.errorReason : host ? host->openFailureReason() : "")
         << ",\"credssp_error\":" << Quoted(Hex32(report.credSspError))
         << ",\"credential_prompts\":" << report.credentialPrompts
         << ",\"security\":" << Quoted(report.securityKnown ? SecurityName(report.securityProtocol) : "none")
         << ",\"desktop\":" << Quoted(std::to_string(report.desktopWidth) + "x" + std::to_string(report.desktopHeight))
         << ",\"bpp\":" << report.colorDepth
         << ",\"codecs\":" << CodecList(report.codecBits)
         << ",\"updates_drawn\":" << report.updatesDrawn
         << ",\"failed_updates\":" << report.failedUpdates
         << ",\"drawing_budget_peak\":" << report.drawingBudgetPeak
         << ",\"bytes_received\":" << (host ? host->bytesReceived() : replay ? replay->bytesReceived() : 0)
         << ",\"connect_to_active_ms\":" << report.connectToActiveMs
         << ",\"wall_seconds\":" << wallSeconds
         << ",\"cpu_seconds\":" << (atEnd.cpuSeconds - atStart.cpuSeconds)
         << ",\"peak_rss_kb_start\":" << atStart.peakRssKb
         << ",\"rss_kb_active\":" << report.rssKbAtActive
         << ",\"rss_kb_end\":" << report.rssKbAtEnd
         << ",\"peak_rss_kb_end\":" << atEnd.peakRssKb
         << ",\"timed_out\":" << (!ok && host && host->timedOut() ? "true" : "false")
         << ",\"certificate_sha256\":" << Quoted(host ? host->certificateSha256() : "")
         << ",\"certificate_rejected\":" << (host && host->certificateRejected() ? "true" : "false")
         << ",\"image_sha256\":" << Quoted(imageSha256)
         << ",\"clipboard_ready\":" << (report.clipboardReady ? "true" : "false")
         << ",\"clipboard_lists\":" << report.clipboardLists
         << ",\"clipboard_texts\":" << report.clipboardTexts
         << ",\"clipboard_received_bytes\":" << report.clipboardReceivedBytes
         << ",\"clipboard_served\":" << report.clipboardServed
         << ",\"sound_formats_offered\":" << report.soundFormatsOffered
         << ",\"sound_formats_accepted\":" << report.soundFormatsAccepted
         << ",\"sound_trainings\":" << report.soundTrainings
         << ",\"sound_waves\":" << report.soundWaves
         << ",\"sound_confirmed\":" << report.soundConfirmed
         << ",\"sound_stream\":" << Quoted(std::to_string(report.soundRate) + "x" + std::to_string(report.soundChannels))
         << ",\"mouse_moves_sent\":" << report.mouseMovesSent
         << ",\"mouse_moves_left\":" << report.mouseMovesLeft
         << ",\"png\":" << Quoted(pngWritten) << "}";
    std::cout << json.str() << std::endl;
    return ok ? 0 : 1;
}
