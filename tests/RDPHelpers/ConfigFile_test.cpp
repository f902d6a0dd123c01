// Typed INI files: reading values of every type, the line rules, rewriting a key, extension change.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "RDPHelpers/ConfigFile.h"

namespace {

// Gives its user a fresh directory and deletes it, with everything in it, when the object leaves
// scope. Tests can therefore reuse names such as t.ini, and can count directory entries to detect
// stray files.
class TempDir {
public:
    TempDir() {
        // mkdtemp overwrites the six X characters in place, so the template has to be a writable
        // array, not a pointer to a literal.
        char templ[] = "/tmp/qelcfgXXXXXX";
        m_dir = mkdtemp(templ) ? templ : "";
    }
    ~TempDir() { std::system(("rm -rf '" + m_dir + "'").c_str()); }
    // Without content this just builds a path and creates nothing, which is how a test names an
    // absent file. With content the temporary stream closes at the end of its statement, so the
    // bytes are on disk before the path is returned. An empty string still creates an empty file.
    std::string File(const std::string& name, const std::string* content = nullptr) const {
        const std::string path = m_dir + "/" + name;
        if (content) std::ofstream(path, std::ios::binary) << *content;
        return path;
    }
    std::string Dir() const { return m_dir; }

private:
    std::string m_dir;
};

// Reads in binary so that line ends are compared byte for byte. A file that cannot be opened gives
// an empty string, not an error.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(ConfigFileUpdate, AMissingFileIsWrittenWhole) {
    TempDir dir;
    const std::string path = dir.File("new.ini");
    EXPECT_EQ(UpdateCfg(path.c_str(), "S", "k", "new"), 0);
    EXPECT_EQ(Slurp(path), "[S]\nk = new\n");
}

TEST(ConfigFileRead, DefaultsOfTheSingleKeyReaders) {
    TempDir dir;
    const std::string text = "[S]\nk=1\nk=2\nonce=5\nflag=T\n";
    const std::string path = dir.File("t.ini", &text);
    EXPECT_EQ(ini_read_int("S", "k", -1, path.c_str()), -1) << "a key found twice gives the default";
    EXPECT_EQ(ini_read_int("S", "once", -1, path.c_str()), 5);
    EXPECT_EQ(ini_read_boolean("S", "flag", 0, path.c_str()), 1);
    EXPECT_EQ(ini_read_unsigned_long("S", "missing", 42, path.c_str()), 42u);
    // Four bytes hold three characters and the terminator, so the twelve-character default is cut
    // to "def" and the returned length is 3.
    char s[4];
    EXPECT_EQ(ini_read_string("S", "missing", "defaultvalue", s, sizeof(s), path.c_str()), 3);
    EXPECT_STREQ(s, "def");
    int i = 0;
    // The key exists in the file, so the lookup gets as far as the type, and 9 stands for a type
    // the reader does not know. The table is passed without a count; the entry with a null name
    // ends it.
    CfgStruct bad[] = {{"once", &i, static_cast<CfgTypes>(9), 0}, {nullptr, nullptr, CfgString, 0}};
    EXPECT_EQ(ReadCfg(path.c_str(), "S", bad), -1) << "an unknown type";
}

TEST(ConfigFileRead, AMissingFileIsNotCreated) {
    TempDir dir;
    const std::string path = dir.File("absent.ini");
    int v = 0;
    // -1 reports a file that could not be read. It differs from 0, which means that the file was
    // read and the key was not in it.
    EXPECT_EQ(SearchCfg(path.c_str(), "S", "k", &v, CfgInt), -1);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    // A read-only file reads.
    const std::string text = "[S]\nk=3\n";
    const std::string ro = dir.File("ro.ini", &text);
    // With mode 0444 an open for writing fails for an ordinary user, so the value 3 shows that the
    // reader asks for read access alone. Run as root, the mode does not hold the open back.
    chmod(ro.c_str(), 0444);
    EXPECT_EQ(ini_read_int("S", "k", 0, ro.c_str()), 3);
}

// All six writers go to one file and the readers start after the last of them, so each rewrite has
// to carry over the keys that earlier calls stored. The first call also has to create the file.
TEST(ConfigFileUpdate, WritersRoundTripThroughTheReaders) {
    TempDir dir;
    const std::string path = dir.File("w.ini");
    ASSERT_EQ(ini_write_unsigned_char("S", "uc", 200, path.c_str()), 0);
    ASSERT_EQ(ini_write_int("S", "i", -5, path.c_str()), 0);
    ASSERT_EQ(ini_write_boolean("S", "b", 1, path.c_str()), 0);
    // 1.5 has an exact binary form and a short decimal one, so going through text loses nothing.
    ASSERT_EQ(ini_write_double("S", "d", 1.5, path.c_str()), 0);
    ASSERT_EQ(ini_write_string("S", "s", "text", path.c_str()), 0);
    ASSERT_EQ(ini_write_unsigned_long("S", "ul", ULONG_MAX, path.c_str()), 0);
    EXPECT_EQ(ini_read_unsigned_char("S", "uc", 0, path.c_str()), 200);
    EXPECT_EQ(ini_read_int("S", "i", 0, path.c_str()), -5);
    EXPECT_EQ(ini_read_boolean("S", "b", 0, path.c_str()), 1);
    EXPECT_DOUBLE_EQ(ini_read_double("S", "d", 0, path.c_str()), 1.5);
    char s[16];
    ini_read_string("S", "s", "", s, sizeof(s), path.c_str());
    EXPECT_STREQ(s, "text");
    // Looks at the raw text as well: the unsigned char must be stored as the number 200, not as
    // the single character with that code.
    EXPECT_NE(Slurp(path).find("uc = 200\n"), std::string::npos);
}

TEST(ConfigFileUpdate, AReadErrorLeavesTheOriginalAndNoTemporaryFile) {
    TempDir dir;
    const std::string sub = dir.File("sub.ini");
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);  // opens for reading, fails to read
    EXPECT_EQ(UpdateCfg(sub.c_str(), "S", "k", "2"), -1);
    struct stat st;
    ASSERT_EQ(stat(sub.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // ls -A also lists names that begin with a dot, so a hidden temporary file would be counted.
    // The one permitted entry is the directory sub.ini itself.
    EXPECT_EQ(std::system(("test $(ls -A '" + dir.Dir() + "' | wc -l) -eq 1").c_str()), 0);
    // The parent directory does not exist, so no file can be created there and the call has to
    // report failure.
    EXPECT_EQ(UpdateCfg((dir.Dir() + "/no/such/dir.ini").c_str(), "S", "k", "2"), -1);
}

namespace {

// What a row does with its file, as text the row's expectation can name.
using Operation = std::function<std::string(const std::string& path)>;

// The string value of key in section, or "(n)" when it was stored n times other than once.
Operation ReadString(const char* section, const char* key) {
    // The closure copies the two pointers, not the text, so section and key must outlive it. The
    // rows pass string literals, which do.
    return [=](const std::string& path) {
        char value[128];
        // The buffer size goes in with the call and limits the copy: a value of 500 characters
        // comes back as 127 and a terminator.
        const int n = SearchCfg(path.c_str(), section, key, value, CfgString, sizeof(value));
        return n == 1 ? std::string(value) : "(" + std::to_string(n) + ")";
    };
}

// Every typed key of section [T] as "name=value" words.
std::string ReadTypes(const std::string& path) {
    unsigned char uc = 0;
    unsigned ui = 0;
    // The booleans start at -1 so that one left unset differs from one read as false. The list has
    // a third element beyond the capacity of two given in the table; it must still be 0 after
    // reading "1, 2 3".
    int i = 0, b1 = -1, b2 = -1, b3 = -1, list[3] = {0, 0, 0};
    unsigned long ul = 0;
    long l = 0;
    double d = 0;
    CfgStruct table[] = {
        {"uc", &uc, CfgUnsignedChar, 0}, {"ui", &ui, CfgUnsignedInt, 0}, {"i", &i, CfgInt, 0},
        {"ul", &ul, CfgUnsignedLong, 0}, {"l", &l, CfgLong, 0},         {"d", &d, CfgDouble, 0},
        {"b1", &b1, CfgBoolean, 0},      {"b2", &b2, CfgBoolean, 0},    {"b3", &b3, CfgBoolean, 0},
        {"list", list, CfgIntList, 2},   {nullptr, nullptr, CfgString, 0},
    };
    // The result counts the stored values, with the list as one, so a section holding all ten keys
    // gives 10.
    const int n = ReadCfg(path.c_str(), "T", table);
    char out[256];
    // The three booleans print as adjacent digits: yes, True and 1 give 110, so the digit 1 does
    // not read as true. For uc the text 300 is reduced to a byte, 300 - 256 = 44.
    std::snprintf(out, sizeof(out), "%d: uc=%u ui=%u i=%d ul=%lu l=%ld d=%g b=%d%d%d list=%d,%d,%d", n, uc, ui, i, ul,
                  l, d, b1, b2, b3, list[0], list[1], list[2]);
    return out;
}

// The file after one key was set.
Operation Update(const char* section, const char* key) {
    return [=](const std::string& path) {
        // On failure the row yields a fixed word in place of the file's text, so a refused rewrite
        // cannot be mistaken for an unchanged file.
        const int r = UpdateCfg(path.c_str(), section, key, "new");
        return r == 0 ? Slurp(path) : "failed";
    };
}

// The name after an extension change, or "refused".
Operation ChangeExtension(const char* name, size_t size, const char* oldExt, const char* newExt) {
    return [=](const std::string&) {
        // Zero-filling and copying at most 31 characters keep the name terminated. The size handed
        // to chgext is the row's own and can be smaller than this buffer: "report.pdf" needs 11
        // bytes with its terminator, so a size of 10 is refused.
        char buffer[32] = {};
        std::strncpy(buffer, name, sizeof(buffer) - 1);
        char* r = chgext(buffer, size, oldExt, newExt);
        // A refusal must also leave the name as it was, so a null result with an altered buffer
        // gets a different text and fails the row.
        if (!r) return std::string(std::strcmp(buffer, name) == 0 ? "refused" : "refused, name changed");
        return std::string(r);
    };
}

}  // namespace

// One row per edge case: the file, what is done with it, what comes out.
TEST(ConfigFile, EdgeCasesTable) {
    struct Case {
        const char* name;
        std::string file;
        Operation operation;
        std::string expected;
    };
    // The rewriting rows fix how far a rewrite reaches. In the target section spacing becomes "key
    // = value", comments after values are dropped, and just the first of two equal keys changes:
    // k=old turns into new while k=dup keeps its value. Other sections are copied byte for byte,
    // so k=t in [T] keeps its spacing.
    const Case cases[] = {
        // reading: the line rules
        {"plain", "[S]\nk=v\n", ReadString("S", "k"), "v"},
        {"spacing and further '='", "[S]\n  k \t= == v  \n", ReadString("S", "k"), "v"},
        {"quoted", "[S]\nk=\"a b\"\n", ReadString("S", "k"), "a b"},
        {"lone quote", "[S]\nk=\"\n", ReadString("S", "k"), ""},
        {"comment after the value", "[S]\nk=a;b ; note\n", ReadString("S", "k"), "a;b"},
        {"semicolon inside quotes", "[S]\nk=\"a;b\"\n", ReadString("S", "k"), "a;b"},
        {"no '='", "[S]\nk\n", ReadString("S", "k"), ""},
        {"CR LF line ends", "[S]\r\nk=v\r\n", ReadString("S", "k"), "v"},
        {"last line without a line end", "[S]\nk=v", ReadString("S", "k"), "v"},
        {"comment lines", "[S]\n;k=a\n%k=b\n # k=c\nk=d\n", ReadString("S", "k"), "d"},
        {"keys before any header", "k=v\n[S]\n", ReadString("", "k"), "v"},
        {"header with spaces inside", "[ S ]\nk=v\n", ReadString("S", "k"), "(0)"},
        {"header followed by a comment", "[S] ; x\nk=v\n", ReadString("S", "k"), "(0)"},
        {"header case", "[s]\nk=v\n", ReadString("S", "k"), "(0)"},
        {"key case", "[S]\nK=v\n", ReadString("S", "k"), "(0)"},
        {"other section", "[T]\nk=v\n[S]\nj=w\n", ReadString("S", "k"), "(0)"},
        {"duplicate key", "[S]\nk=1\nk=2\n", ReadString("S", "k"), "(2)"},
        {"long line cut to the destination", "[S]\nk=" + std::string(500, 'z') + "\n", ReadString("S", "k"),
         std::string(127, 'z')},
        // reading: the types
        {"types, booleans and an integer list",
         "[T]\nuc=300\nui=4000000000\ni=-12\nul=77\nl=-77\nd=2.5e3\nb1=yes\nb2=True\nb3=1\nlist=1, 2 3\n",
         ReadTypes, "10: uc=44 ui=4000000000 i=-12 ul=77 l=-77 d=2500 b=110 list=1,2,0"},
        // rewriting
        {"rewrite, normalising the section", "; top\n[S]\nKey=Value ; note\nk=old\nk=dup\n\n[T]\nk=t\n",
         Update("S", "k"), "; top\n[S]\nKey = Value\nk = new\nk = dup\n\n[T]\nk=t\n"},
        {"append to the last section, no line end", "[S]\na=1", Update("S", "k"), "[S]\na = 1\nk = new\n"},
        {"append at the end of an earlier section", "[S]\na=1\n[T]\nb=2\n", Update("S", "k"),
         "[S]\na = 1\nk = new\n[T]\nb=2\n"},
        {"append a new section", "[T]\nb=2\n", Update("S", "k"), "[T]\nb=2\n[S]\nk = new\n"},
        {"a line too long to copy whole", "[S]\nlong=" + std::string(kCfgMaxLine, 'z') + "\n", Update("S", "k"),
         "failed"},
        // extension change
        {"extension: old one differs", "", ChangeExtension("report.doc", 32, "pdf", "txt"), "refused"},
        {"extension: old one matches", "", ChangeExtension("report.doc", 32, "doc", "pdf"), "report.pdf"},
        {"extension: three characters", "", ChangeExtension("report.doc", 32, nullptr, ".jpeg"), "report.jpe"},
        {"extension: dot in a directory", "", ChangeExtension("dir.d/report", 32, nullptr, "ps"), "dir.d/report.ps"},
        {"extension: none yet", "", ChangeExtension("report", 32, "", "ps"), "report.ps"},
        {"extension: no room", "", ChangeExtension("report", 10, nullptr, "pdf"), "refused"},
        {"extension: emptied", "", ChangeExtension("a.b", 32, nullptr, ""), "a."},
    };
    for (const Case& c : cases) {
        // A new directory per row keeps the entry count at the end meaningful: the one file
        // expected there is this row's t.ini. That holds for rows whose update fails too.
        TempDir dir;
        const std::string path = dir.File("t.ini", &c.file);
        EXPECT_EQ(c.operation(path), c.expected) << c.name;
        // A rewrite leaves nothing beside the file.
        EXPECT_EQ(std::system(("test $(ls -A '" + dir.Dir() + "' | wc -l) -eq 1").c_str()), 0) << c.name;
    }
}
