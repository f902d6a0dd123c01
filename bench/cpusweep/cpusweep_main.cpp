// The CPU sweep: the most work one received byte can cause, for every kind of message a server
// sends, counted exactly on the target by the qcount plugin under qemu-mipsel (scripts/cpusweep.sh
// builds and runs it and prints the table). Each row builds the worst input its family allows and
// hands it to the engine's own reader or handler the way the server's bytes reach it: fast-path PDUs
// into the I/O channel of an active session, channel PDUs into the channel manager, connection PDUs
// into their readers. Runs on any host too (the marks are failing writes): that checks the rows
// without counting them.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "Sweep.h"

namespace sweep {

namespace {

std::string g_only;
unsigned g_region = 0;
bool g_failed = false;
// The run's share of the rows when several processes split them: row i is this one's when
// i % g_parts == g_part.
unsigned g_part = 0, g_parts = 1, g_next = 0;

// The plugin's region marks: a write to a descriptor that never exists, made as a raw system call.
void Mark(unsigned region, bool end) { syscall(SYS_write, 987654, 0, 2 * region + (end ? 1 : 0)); }

std::string Joined(std::string text) {
    std::replace(text.begin(), text.end(), ' ', '_');
    return text.empty() ? "-" : text;
}

}  // namespace

Bytes Utf16(const std::string& text, bool terminator) {
    Bytes b;
    for (char c : text) Put16(b, static_cast<unsigned char>(c));
    if (terminator) Put16(b, 0);
    return b;
}

bool Wanted(const char* group) { return g_only.empty() || g_only == group; }

bool LeavesNext() { return g_parts > 1 && g_next % g_parts != g_part; }

bool Count(const Row& row) {
    if (LeavesNext()) {
        ++g_next;
        return true;
    }
    ++g_next;
    const unsigned k = g_region++;
    bool ok = true;
    if (row.warm) {
        if (row.prepare) row.prepare();
        ok = row.run();
    }
    if (row.prepare) row.prepare();
    const uint64_t sentBefore = row.sentSoFar ? row.sentSoFar() : 0;
    Mark(k, false);
    ok = row.run() && ok;
    Mark(k, true);
    const uint64_t sent = row.sentSoFar ? row.sentSoFar() - sentBefore : 0;
    ok = ok && (!row.check || row.check());
    const double charged = row.charged ? row.charged() : 0;
    std::printf("ROW %u %s %.0f %.0f %s %.0f %s %s", k, row.name.c_str(), row.received, row.second,
                row.secondUnit.empty() ? "-" : row.secondUnit.c_str(), charged, ok ? "ok" : "FAIL",
                Joined(row.note).c_str());
    if (row.sentSoFar) std::printf(" %s=%llu", row.sentIsData ? "data" : "sent", static_cast<unsigned long long>(sent));
    std::printf("\n");
    std::fflush(stdout);
    g_failed = g_failed || !ok;
    return ok;
}

}  // namespace sweep

int main(int argc, char** argv) {
    // An argument limits the run to one group (orders, text, bitmaps, rfx, pointers, bulk, shapes or
    // one of its parts, chunks, clipboard, drive, sound, dynvc, seamless, printing, connection, answers). A
    // second one, "i/n", counts only every n-th row from the i-th on: n processes split a long group
    // between them.
    sweep::g_only = argc > 1 ? argv[1] : "";
    if (argc > 2 && (std::sscanf(argv[2], "%u/%u", &sweep::g_part, &sweep::g_parts) != 2 || sweep::g_parts == 0 ||
                     sweep::g_part >= sweep::g_parts)) {
        std::fprintf(stderr, "cpusweep: the share must read i/n with i < n, not %s\n", argv[2]);
        return 2;
    }
    sweep::GraphicsRows();
    sweep::ShapeRows();
    if (sweep::Wanted("shapes") || sweep::Wanted("shapes-codecs")) sweep::CodecShapeRows();
    sweep::ChannelRows();
    sweep::ConnectionRows();
    sweep::AnswerRows();
    return sweep::g_failed ? 1 : 0;
}
