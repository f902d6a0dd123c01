#pragma once
// The CPU sweep's counting rows: each row hands one hostile input to the engine's own reader or
// handler between the qcount plugin's region marks and prints how many bytes the server sent for it,
// so scripts/cpusweep.sh can divide the exact mipsel instruction count by them. Rows of one family
// at several sizes ("name@size") show whether the work per byte stays flat as the input grows.
//
// Output, one line per row on stdout:
//   "ROW <k> <name> <received bytes> <second measure> <its unit> <budget units> <ok|FAIL> <note>"
// Rows that count what the client sends add "sent=<bytes>" (an answer to the server's bytes) or
// "data=<bytes>" (content the server asked for). The plugin prints "QC <k> <instructions>" and "QY <k> <system calls>" on stderr for the same k.
// The second measure is what the bytes turned into where that is the point (decompressed bytes,
// pixels drawn, tiles decoded), "-" when there is none. The budget units are what the counted
// update charged to its drawing budget (0 for work the budget does not count), so the script can
// show how many instructions a unit costs on each path that charges it.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace sweep {

using Bytes = std::vector<uint8_t>;

inline void Put8(Bytes& b, unsigned v) { b.push_back(uint8_t(v)); }
inline void Put16(Bytes& b, unsigned v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
inline void Put32(Bytes& b, uint32_t v) { Put16(b, v & 0xFFFF), Put16(b, v >> 16); }
inline void Put64(Bytes& b, uint64_t v) { Put32(b, uint32_t(v)), Put32(b, uint32_t(v >> 32)); }
inline void Put16Be(Bytes& b, unsigned v) { b.push_back(uint8_t(v >> 8)), b.push_back(uint8_t(v)); }
inline void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
// UTF-16LE of ASCII text, with a terminator when asked.
Bytes Utf16(const std::string& text, bool terminator);

struct Row {
    std::string name;
    double received = 0;       // bytes the server sent for the counted work
    double second = 0;         // the second measure, 0 for none
    std::string secondUnit;    // its unit
    std::string note;          // a few words on the input (no spaces: joined with '_')
    bool warm = true;          // run once before the counted run (buffers allocated, tables built)
    std::function<void()> prepare;   // before each run, outside the count: state the input needs
    std::function<bool()> run;       // the counted work; false when the engine refused the input
    std::function<bool()> check;     // after the counted run, outside the count; true when it did its work
    std::function<double()> charged;  // after the counted run: the drawing budget's units it charged
    // The bytes the client's transport has taken so far: the row then also prints what the counted
    // run made the client send. sentIsData: what is sent is content the server asked for (a file's
    // bytes), reported but not bounded by what was received.
    std::function<uint64_t()> sentSoFar;
    bool sentIsData = false;
};

// Runs and prints one row. Returns whether it was ok. A row of another process's share is skipped
// (and counts as ok).
bool Count(const Row& row);
// Whether the next row Count is given belongs to another process's share: its caller may skip what
// it would prepare for it, and hands Count any row.
bool LeavesNext();

// Whether a group was asked for ("" runs all).
bool Wanted(const char* group);

void GraphicsRows();    // groups: orders, text, bitmaps, rfx, pointers, bulk
void ShapeRows();       // groups: shapes, or one part: shapes-orders, shapes-text, shapes-bitmaps, shapes-rfx
void CodecShapeRows();  // part of shapes, alone as shapes-codecs
void ChannelRows();     // groups: chunks, clipboard, drive, sound, dynvc, seamless, printing
void ConnectionRows();  // group: connection
void AnswerRows();      // group: answers (what the client sends in answer to the server's bytes)

}  // namespace sweep
