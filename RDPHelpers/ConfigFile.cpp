/*
 * Reads and rewrites text files made of bracketed sections and key = value lines. Reading goes
 * through ReadCfgFile: LineReader delivers lines, Classify sorts them, SplitCfgLine takes apart
 * the key lines of the wanted section, and Store converts the value for table entries whose key
 * matches. The ini_read_* functions use a one-entry table and fall back to their default unless
 * exactly one value was stored. The ini_write_* functions end in UpdateCfg, which copies the file
 * into a temporary one and renames that over the original only after writing, flushing and syncing
 * succeeded. chgext stands apart and edits a file name in memory.
 */
#include "RDPHelpers/ConfigFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A fixed set of characters, so the result depends neither on the locale nor on the sign of char;
// std::isspace is undefined for negative values other than EOF.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

void TrimRight(std::string& s) {
    while (!s.empty() && IsSpace(s.back())) s.pop_back();
}

// The lines of a stream, read in blocks. A line keeps at most kCfgMaxLine bytes and the rest of it
// is skipped, never stored: what a file of any shape costs is one block and one line buffer.
class LineReader {
public:
    explicit LineReader(FILE* file) : m_file(file) {}

    // The next line without its trailing CR and LF characters; false at the end of the stream. A
    // last line without a line end is still a line. cut: the line was longer than kCfgMaxLine.
    bool Next(std::string& line, bool& cut) {
        line.clear();
        cut = false;
        // Tells an empty line, which is a result, from the end of the stream, where not one byte
        // was left.
        bool any = false;
        for (;;) {
            // A line may span several blocks, so running out of block is not the end of the line;
            // only a failed Fill is.
            if (m_at == m_end && !Fill()) break;
            any = true;
            const char* start = m_block + m_at;
            const size_t available = m_end - m_at;
            const void* newline = std::memchr(start, '\n', available);
            const size_t n = newline ? static_cast<size_t>(static_cast<const char*>(newline) - start) : available;
            // Never negative, because the append below takes at most this many bytes. Once it is 0
            // the loop still consumes input up to the newline, so the next call starts on a fresh
            // line.
            const size_t room = kCfgMaxLine - line.size();
            if (n > room) cut = true;
            line.append(start, n < room ? n : room);
            // The newline is consumed but not stored. One that opens a new block gives n = 0 and
            // still ends the line begun in the block before.
            m_at += newline ? n + 1 : n;
            if (newline) break;
        }
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        return any;
    }

private:
    // Overwrites the block, so it may run only when m_at has reached m_end. End of stream and read
    // error both return false; callers tell them apart with ferror on the stream.
    bool Fill() {
        m_at = 0;
        m_end = std::fread(m_block, 1, sizeof(m_block), m_file);
        return m_end > 0;
    }

    // Borrowed: the caller closes it. Blocks are read ahead, so the stream's own position can lie
    // beyond the line last returned.
    FILE* m_file;
    char m_block[4096];
    // The bytes from m_at up to m_end are read but not yet handed out; both start at 0 so that the
    // first Next fills the block.
    size_t m_at = 0;
    size_t m_end = 0;
};

// Key is the catch-all: whatever is not empty, a comment or a header, including a line without
// '='.
enum class LineKind { Empty, Comment, Section, Key };

// Classifies a line; for a section header, text is the header from its '[' to the end of the line.
LineKind Classify(const std::string& line, std::string& text) {
    if (line.empty()) return LineKind::Empty;
    size_t at = 0;
    while (at < line.size() && IsSpace(line[at])) ++at;
    // Only blanks were found, so there is no first character to examine below.
    if (at == line.size()) return LineKind::Key;
    const char first = line[at];
    if (first == ';' || first == '%' || first == '#') return LineKind::Comment;
    if (first == '[') {
        // Leading blanks go, but trailing ones and any text after ']' stay. Headers are compared
        // whole, so "[a] ; note" does not match "[a]".
        text = line.substr(at);
        return LineKind::Section;
    }
    return LineKind::Key;
}

// key = text up to the first '=' without surrounding blanks; value = after the '=' (blanks and
// further '=' skipped), cut at the last ';' unless a double quote follows it, trailing blanks removed.
void SplitCfgLine(const std::string& line, std::string& key, std::string& value) {
    size_t at = 0;
    while (at < line.size() && IsSpace(line[at])) ++at;
    const size_t eq = line.find('=', at);
    key = line.substr(at, eq == std::string::npos ? std::string::npos : eq - at);
    TrimRight(key);
    value.clear();
    // Without '=' the whole trimmed line is the key and the value stays empty.
    if (eq == std::string::npos) return;
    size_t v = eq + 1;
    while (v < line.size() && (IsSpace(line[v]) || line[v] == '=')) ++v;
    value = line.substr(v);
    const size_t semicolon = value.rfind(';');
    // For x = "a;b" ; note the last ';' has no quote after it, so the value becomes "a;b" with its
    // quotes. In x = "a;b" alone a quote follows the ';' and nothing is cut.
    if (semicolon != std::string::npos && value.find('"', semicolon) == std::string::npos) value.erase(semicolon);
    TrimRight(value);
}

// Copies text into a buffer of size bytes, cut on a UTF-8 character boundary to leave room for the NUL.
void CopyBounded(char* out, size_t size, const std::string& text) {
    if (!out || size == 0) return;
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    // text[n] is the first byte left out. If it is a UTF-8 continuation byte, the cut would split
    // a character, so n moves back to that character's lead byte. With size 4 and "ab" plus a
    // two-byte character, n goes from 3 to 2 and "ab" is copied.
    if (n < text.size()) {
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

// The leading decimal number of a value, like atoi and atol but defined for any text: an out-of-range
// number saturates at 64 bits, and each type keeps the low bits of that, on every target alike.
long long Integer(const std::string& value) { return std::strtoll(value.c_str(), nullptr, 10); }

// Converts value by the entry's type and writes it through the untyped destination, which must
// therefore really point to that type. False means nothing was stored, and ReadCfgFile then does
// not count the entry. Text without a leading number stores 0 in a numeric type.
bool Store(const CfgStruct& entry, const std::string& value) {
    void* dst = entry.destination;
    if (!dst) return false;
    switch (entry.type) {
        case CfgString: {
            std::string text = value;
            // A lone quote character gives an empty string; the length test keeps size() - 2 from
            // wrapping around.
            if (!text.empty() && text[0] == '"') text = text.size() >= 2 ? text.substr(1, text.size() - 2) : "";
            CopyBounded(static_cast<char*>(dst), entry.size, text);
            return true;
        }
        // Out-of-range numbers wrap to the low byte: 300 is stored as 44.
        case CfgUnsignedChar:
            *static_cast<unsigned char*>(dst) = static_cast<unsigned char>(Integer(value));
            return true;
        case CfgUnsignedInt:
            *static_cast<unsigned int*>(dst) = static_cast<unsigned int>(Integer(value));
            return true;
        case CfgInt:
            *static_cast<int*>(dst) = static_cast<int>(Integer(value));
            return true;
        case CfgUnsignedLong:
            *static_cast<unsigned long*>(dst) = static_cast<unsigned long>(Integer(value));
            return true;
        case CfgLong:
            *static_cast<long*>(dst) = static_cast<long>(Integer(value));
            return true;
        case CfgDouble:
            *static_cast<double*>(dst) = std::strtod(value.c_str(), nullptr);
            return true;
        // Only the first letter counts, so "1" and "on" give 0, as does an empty value. The
        // destination is a whole int, not a bool.
        case CfgBoolean: {
            const char c = value.empty() ? 0 : value[0];
            *static_cast<int*>(dst) = (c == 'y' || c == 'Y' || c == 't' || c == 'T') ? 1 : 0;
            return true;
        }
        case CfgIntList: {
            int* out = static_cast<int*>(dst);
            size_t n = 0;
            size_t at = 0;
            // With size 2, "10, 20,30" stores 10 and 20 and drops 30. Elements for which there is
            // no token keep their old content, and the number filled is not reported.
            while (at < value.size() && n < entry.size) {
                const size_t start = value.find_first_not_of(" ,\t", at);
                if (start == std::string::npos) break;
                size_t stop = value.find_first_of(" ,\t", start);
                if (stop == std::string::npos) stop = value.size();
                out[n++] = static_cast<int>(Integer(value.substr(start, stop - start)));
                at = stop;
            }
            return true;
        }
    }
    return false;
}

std::string SectionHeader(const char* section) { return std::string("[") + (section ? section : "") + "]"; }

// Checked before any line is read, so a bad entry late in the table cannot leave the earlier ones
// half updated. The unsigned cast makes a negative type fail the same comparison. A type added
// after CfgIntList needs this bound raised as well as a case in Store.
bool ValidTable(const CfgStruct* table) {
    for (const CfgStruct* e = table; e && e->key; ++e) {
        if (static_cast<unsigned>(e->type) > CfgIntList) return false;
    }
    return table != nullptr;
}

}  // namespace

int ReadCfg(const char* path, const char* section, CfgStruct* table) {
    if (!path || !ValidTable(table)) return -1;
    FILE* file = std::fopen(path, "r");
    if (!file) return -1;
    const int result = ReadCfgFile(file, section, table);
    std::fclose(file);
    return result;
}

int ReadCfgFile(FILE* file, const char* section, CfgStruct* table) {
    if (!file || !ValidTable(table)) return -1;
    const std::string wanted = SectionHeader(section);
    // Keys ahead of the first header belong to the section "[]", which is also what SectionHeader
    // makes of a null or empty name.
    std::string current = "[]";
    std::string line, header, key, value;
    LineReader lines(file);
    bool cut = false;
    int count = 0;
    while (lines.Next(line, cut)) {
        switch (Classify(line, header)) {
            case LineKind::Empty:
            case LineKind::Comment:
                break;
            case LineKind::Section:
                current = header;
                break;
            case LineKind::Key:
                if (current != wanted) break;
                SplitCfgLine(line, key, value);
                // There is no early exit: several entries may share a key, and a key repeated in
                // the file is stored again, so the last one wins and count rises each time.
                // Sections that occur twice are both read.
                for (CfgStruct* e = table; e->key; ++e) {
                    if (key == e->key && Store(*e, value)) ++count;
                }
                break;
        }
    }
    // A read error ends the loop just as the end of file does. Values stored before it remain in
    // their destinations even though -2 is returned.
    return std::ferror(file) ? -2 : count;
}

int SearchCfg(const char* path, const char* section, const char* key, void* destination, CfgTypes type, size_t size) {
    // The second entry is the terminator. A null key makes the first entry the terminator, so
    // nothing is stored and the result is 0.
    CfgStruct table[2] = {{key, destination, type, size}, {nullptr, nullptr, CfgString, 0}};
    return ReadCfg(path, section, table);
}

int ini_read_string(const char* section, const char* key, const char* defaultValue, char* destination, int size,
                    const char* path) {
    // Tested before the cast to size_t, which would turn a negative size into a huge one.
    if (!destination || size <= 0) return 0;
    // A repeated key has already written into destination by now; the default then overwrites it,
    // as it does after an error or a missing key.
    if (SearchCfg(path, section, key, destination, CfgString, static_cast<size_t>(size)) != 1)
        CopyBounded(destination, static_cast<size_t>(size), defaultValue ? defaultValue : "");
    return static_cast<int>(std::strlen(destination));
}

namespace {

// T must be the exact type Store writes for type, since only its address is passed on; for
// CfgBoolean that is int.
template <class T>
T ReadOne(const char* section, const char* key, T defaultValue, const char* path, CfgTypes type) {
    T value = defaultValue;
    // value cannot be returned unconditionally: a key found twice has changed it, yet counts as 2
    // and must give the default.
    return SearchCfg(path, section, key, &value, type) == 1 ? value : defaultValue;
}

}  // namespace

unsigned char ini_read_unsigned_char(const char* section, const char* key, unsigned char defaultValue,
                                     const char* path) {
    return ReadOne(section, key, defaultValue, path, CfgUnsignedChar);
}
unsigned int ini_read_unsigned_int(const char* section, const char* key, unsigned int defaultValue, const char* path) {
    return ReadOne(section, key, defaultValue, path, CfgUnsignedInt);
}
int ini_read_int(const char* section, const char* key, int defaultValue, const char* path) {
    return ReadOne(section, key, defaultValue, path, CfgInt);
}
unsigned long ini_read_unsigned_long(const char* section, const char* key, unsigned long defaultValue,
                                     const char* path) {
    return ReadOne(section, key, defaultValue, path, CfgUnsignedLong);
}
long ini_read_long(const char* section, const char* key, long defaultValue, const char* path) {
    return ReadOne(section, key, defaultValue, path, CfgLong);
}
double ini_read_double(const char* section, const char* key, double defaultValue, const char* path) {
    return ReadOne(section, key, defaultValue, path, CfgDouble);
}
int ini_read_boolean(const char* section, const char* key, int defaultValue, const char* path) {
    return ReadOne(section, key, defaultValue, path, CfgBoolean);
}

int UpdateCfg(const char* path, const char* section, const char* key, const char* value) {
    if (!path || !key || !value) return -1;
    FILE* in = std::fopen(path, "r");
    struct stat original;
    const bool existed = in && fstat(fileno(in), &original) == 0;
    // When fopen failed, the && above skipped fstat, so errno still comes from fopen. A file that
    // does not exist is fine and gets created; one that exists but cannot be opened is not
    // replaced.
    if (!in && errno != ENOENT) return -1;

    std::string tempName = std::string(path) + ".XXXXXX";
    // mkstemp puts the final name into tempName in place, and the later unlink and rename rely on
    // that. Sharing the directory with path keeps the rename within one file system.
    const int fd = mkstemp(&tempName[0]);
    if (fd < 0) {
        if (in) std::fclose(in);
        return -1;
    }
    // mkstemp creates the file for its owner only, so the original's permission bits are carried
    // over. A newly created file keeps the owner-only mode.
    if (existed) fchmod(fd, original.st_mode & 07777);
    FILE* out = fdopen(fd, "w");
    if (!out) {
        // A failed fdopen leaves the descriptor with this function; after a successful one,
        // fclose(out) closes it.
        close(fd);
        unlink(tempName.c_str());
        if (in) std::fclose(in);
        return -1;
    }

    const std::string wanted = SectionHeader(section);
    const std::string keyLine = std::string(key) + " = " + value;
    std::string current = "[]";
    std::string line, header, k, v;
    bool written = false;
    bool ok = true;
    // in may be null here; the reader only stores the pointer, and the loop tests in before it
    // calls Next.
    LineReader lines(in);
    bool cut = false;
    while (in && ok && lines.Next(line, cut)) {
        if (cut) {  // copying it would lose its end
            ok = false;
            break;
        }
        switch (Classify(line, header)) {
            case LineKind::Empty:
            case LineKind::Comment:
                ok = std::fprintf(out, "%s\n", line.c_str()) >= 0;
                break;
            case LineKind::Section:
                // The wanted section ends without the key, so the key goes in just before the next
                // header, while the output is still inside that section.
                if (current == wanted && !written) {
                    ok = std::fprintf(out, "%s\n", keyLine.c_str()) >= 0;
                    written = true;
                }
                current = header;
                ok = ok && std::fprintf(out, "%s\n", line.c_str()) >= 0;
                break;
            case LineKind::Key:
                if (current != wanted) {
                    ok = std::fprintf(out, "%s\n", line.c_str()) >= 0;
                } else {
                    SplitCfgLine(line, k, v);
                    // Only the first match is replaced; a later line with the same key is kept
                    // with its own value.
                    if (!written && k == key) {
                        ok = std::fprintf(out, "%s\n", keyLine.c_str()) >= 0;
                        written = true;
                    } else {
                        // Other keys of this section are written back from their split parts, so
                        // spacing around '=' becomes uniform and text cut off as a comment is not
                        // kept. Lines of other sections are copied as read, apart from their line
                        // ends.
                        ok = std::fprintf(out, "%s = %s\n", k.c_str(), v.c_str()) >= 0;
                    }
                }
                break;
        }
    }
    // Without this, a read error would pass for the end of the file and a shortened copy would
    // replace the original.
    if (in && std::ferror(in)) ok = false;
    if (ok && !written) {
        // If the wanted section was the last one, or the section is "[]" in a file without
        // headers, the key line alone is enough; otherwise a new header precedes it.
        if (current != wanted) ok = std::fprintf(out, "%s\n", wanted.c_str()) >= 0;
        ok = ok && std::fprintf(out, "%s\n", keyLine.c_str()) >= 0;
    }
    if (in) std::fclose(in);
    if (std::fflush(out) != 0 || std::ferror(out)) ok = false;
    // The data must reach the disk before the rename, or a crash could leave the new name on
    // incomplete content.
    if (ok && fsync(fileno(out)) != 0) ok = false;
    if (std::fclose(out) != 0) ok = false;
    // The rename is tried only when every step before it succeeded; otherwise the temporary file
    // is removed.
    if (!ok || std::rename(tempName.c_str(), path) != 0) {
        unlink(tempName.c_str());
        return -1;
    }
    return 0;
}

namespace {

// The format must match T exactly, as snprintf cannot check it here.
template <class T>
int WriteFormatted(const char* section, const char* key, const char* format, T value, const char* path) {
    char text[64];
    std::snprintf(text, sizeof(text), format, value);
    return UpdateCfg(path, section, key, text);
}

}  // namespace

// The value is written as given. One that contains ';' has to arrive in double quotes to be read
// back whole.
int ini_write_string(const char* section, const char* key, const char* value, const char* path) {
    return UpdateCfg(path, section, key, value);
}
int ini_write_double(const char* section, const char* key, double value, const char* path) {
    // Six digits follow the decimal point, so 0.1234567 is stored as 0.123457.
    return WriteFormatted(section, key, "%f", value, path);
}
int ini_write_boolean(const char* section, const char* key, int value, const char* path) {
    // These letters match the first-letter test in Store; any nonzero value reads back as 1.
    return UpdateCfg(path, section, key, value ? "T" : "F");
}
int ini_write_long(const char* section, const char* key, long value, const char* path) {
    return WriteFormatted(section, key, "%ld", value, path);
}
int ini_write_unsigned_long(const char* section, const char* key, unsigned long value, const char* path) {
    return WriteFormatted(section, key, "%lu", value, path);
}
int ini_write_unsigned_int(const char* section, const char* key, unsigned int value, const char* path) {
    return WriteFormatted(section, key, "%u", value, path);
}
int ini_write_unsigned_char(const char* section, const char* key, unsigned char value, const char* path) {
    return WriteFormatted(section, key, "%u", static_cast<unsigned>(value), path);
}
int ini_write_int(const char* section, const char* key, int value, const char* path) {
    return WriteFormatted(section, key, "%d", value, path);
}

char* chgext(char* name, size_t size, const char* oldExt, const char* newExt) {
    if (!name || size == 0) return nullptr;
    const size_t length = strnlen(name, size);
    // No NUL within size bytes, so the strrchr calls below would run past the buffer.
    if (length == size) return nullptr;
    const char* slash = std::strrchr(name, '/');
    char* dot = std::strrchr(name, '.');
    // A dot before the last slash belongs to a directory: "conf.d/main" has no extension.
    if (dot && slash && dot < slash) dot = nullptr;
    const char* current = dot ? dot + 1 : "";
    if (oldExt) {
        while (*oldExt == '.') ++oldExt;
        // The comparison is case-sensitive, and an empty oldExt matches a name without an
        // extension.
        if (std::strcmp(oldExt, current) != 0) return nullptr;
    }
    const char* ext = newExt ? newExt : "";
    while (*ext == '.') ++ext;
    const size_t extLength = strnlen(ext, 3);
    const size_t stem = dot ? static_cast<size_t>(dot - name) : length;
    // Counts the dot and the NUL. For "a/log.text" in 11 bytes with ".json", stem is 5 and
    // extLength 3, so 10 bytes suffice and the result is "a/log.jso". Nothing has been modified
    // before this test.
    if (stem + 1 + extLength + 1 > size) return nullptr;
    name[stem] = '.';
    std::memcpy(name + stem + 1, ext, extLength);
    name[stem + 1 + extLength] = 0;
    return name;
}
