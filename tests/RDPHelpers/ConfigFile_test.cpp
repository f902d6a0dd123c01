// Typed INI files: reading values of every type, the line rules, rewriting a key, extension change.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "RDPHelpers/ConfigFile.h"

namespace {

class TempDir {
public:
    TempDir() {
        char templ[] = "/tmp/qelcfgXXXXXX";
        m_dir = mkdtemp(templ) ? templ : "";
    }
    ~TempDir() { std::system(("rm -rf '" + m_dir + "'").c_str()); }
    std::string File(const std::string& name, const std::string* content = nullptr) const {
        const std::string path = m_dir + "/" + name;
        if (content) std::ofstream(path, std::ios::binary) << *content;
        return path;
    }
    std::string Dir() const { return m_dir; }

private:
    std::string m_dir;
};

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(ConfigFileRead, ValueRulesTable) {
    struct Case {
        const char* name;
        std::string file;
        const char* section;
        const char* key;
        const char* value;  // the string read, or null when the key must not be found
    };
    const Case cases[] = {
        {"plain", "[S]\nk=v\n", "S", "k", "v"},
        {"spacing and further '='", "[S]\n  k \t= == v  \n", "S", "k", "v"},
        {"quoted", "[S]\nk=\"a b\"\n", "S", "k", "a b"},
        {"lone quote", "[S]\nk=\"\n", "S", "k", ""},
        {"comment after value", "[S]\nk=a;b ; note\n", "S", "k", "a;b"},
        {"semicolon inside quotes", "[S]\nk=\"a;b\"\n", "S", "k", "a;b"},
        {"no '='", "[S]\nk\n", "S", "k", ""},
        {"CR LF line ends", "[S]\r\nk=v\r\n", "S", "k", "v"},
        {"last line without line end", "[S]\nk=v", "S", "k", "v"},
        {"comment lines", "[S]\n;k=a\n%k=b\n # k=c\nk=d\n", "S", "k", "d"},
        {"keys before any header", "k=v\n[S]\n", "", "k", "v"},
        {"header with spaces inside", "[ S ]\nk=v\n", "S", "k", nullptr},
        {"header followed by a comment", "[S] ; x\nk=v\n", "S", "k", nullptr},
        {"header case", "[s]\nk=v\n", "S", "k", nullptr},
        {"key case", "[S]\nK=v\n", "S", "k", nullptr},
        {"other section", "[T]\nk=v\n[S]\nj=w\n", "S", "k", nullptr},
        {"long line", "[S]\nk=" + std::string(500, 'z') + "\n", "S", "k", nullptr},  // checked below: cut to the buffer
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string path = dir.File("t.ini", &c.file);
        char value[128];
        std::memset(value, '#', sizeof(value));
        const int n = SearchCfg(path.c_str(), c.section, c.key, value, CfgString, sizeof(value));
        if (std::string(c.name) == "long line") {
            EXPECT_EQ(n, 1);
            EXPECT_EQ(std::string(value), std::string(127, 'z')) << "cut to the destination with its NUL";
            continue;
        }
        if (c.value) {
            EXPECT_EQ(n, 1) << c.name;
            EXPECT_EQ(std::string(value), c.value) << c.name;
        } else {
            EXPECT_EQ(n, 0) << c.name;
        }
    }
}

TEST(ConfigFileRead, TypesTable) {
    TempDir dir;
    const std::string text =
        "[T]\nuc=300\nui=4000000000\ni=-12\nul=77\nl=-77\nd=2.5e3\nb1=yes\nb2=True\nb3=1\nb4=false\n"
        "list=1, 2 3\t4,,5\n";
    const std::string path = dir.File("t.ini", &text);
    unsigned char uc = 0;
    unsigned ui = 0;
    int i = 0, b1 = -1, b2 = -1, b3 = -1, b4 = -1;
    unsigned long ul = 0;
    long l = 0;
    double d = 0;
    int list[4] = {0, 0, 0, 9};
    CfgStruct table[] = {
        {"uc", &uc, CfgUnsignedChar, 0}, {"ui", &ui, CfgUnsignedInt, 0}, {"i", &i, CfgInt, 0},
        {"ul", &ul, CfgUnsignedLong, 0}, {"l", &l, CfgLong, 0},         {"d", &d, CfgDouble, 0},
        {"b1", &b1, CfgBoolean, 0},      {"b2", &b2, CfgBoolean, 0},    {"b3", &b3, CfgBoolean, 0},
        {"b4", &b4, CfgBoolean, 0},      {"list", list, CfgIntList, 3}, {nullptr, nullptr, CfgString, 0},
    };
    EXPECT_EQ(ReadCfg(path.c_str(), "T", table), 11);
    EXPECT_EQ(uc, 300 & 0xFF);
    EXPECT_EQ(i, -12);
    EXPECT_EQ(ul, 77u);
    EXPECT_EQ(l, -77);
    EXPECT_DOUBLE_EQ(d, 2500.0);
    EXPECT_EQ(b1, 1);
    EXPECT_EQ(b2, 1);
    EXPECT_EQ(b3, 0) << "a 1 is not a true value";
    EXPECT_EQ(b4, 0);
    EXPECT_EQ(list[0], 1);
    EXPECT_EQ(list[1], 2);
    EXPECT_EQ(list[2], 3);
    EXPECT_EQ(list[3], 9) << "the list stops at its size";

    CfgStruct bad[] = {{"i", &i, static_cast<CfgTypes>(9), 0}, {nullptr, nullptr, CfgString, 0}};
    EXPECT_EQ(ReadCfg(path.c_str(), "T", bad), -1);
}

TEST(ConfigFileRead, DuplicatesAndDefaults) {
    TempDir dir;
    const std::string text = "[S]\nk=1\nk=2\nonce=5\nflag=T\n";
    const std::string path = dir.File("t.ini", &text);
    int k = 0;
    EXPECT_EQ(SearchCfg(path.c_str(), "S", "k", &k, CfgInt), 2);
    EXPECT_EQ(k, 2) << "the last occurrence wins";
    EXPECT_EQ(ini_read_int("S", "k", -1, path.c_str()), -1) << "a key found twice gives the default";
    EXPECT_EQ(ini_read_int("S", "once", -1, path.c_str()), 5);
    EXPECT_EQ(ini_read_boolean("S", "flag", 0, path.c_str()), 1);
    EXPECT_EQ(ini_read_unsigned_long("S", "missing", 42, path.c_str()), 42u);
    char s[4];
    EXPECT_EQ(ini_read_string("S", "missing", "defaultvalue", s, sizeof(s), path.c_str()), 3);
    EXPECT_STREQ(s, "def");
}

TEST(ConfigFileRead, AMissingFileIsNotCreated) {
    TempDir dir;
    const std::string path = dir.File("absent.ini");
    int v = 0;
    EXPECT_EQ(SearchCfg(path.c_str(), "S", "k", &v, CfgInt), -1);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    // A read-only file reads.
    const std::string text = "[S]\nk=3\n";
    const std::string ro = dir.File("ro.ini", &text);
    chmod(ro.c_str(), 0444);
    EXPECT_EQ(ini_read_int("S", "k", 0, ro.c_str()), 3);
}

TEST(ConfigFileUpdate, RewriteTable) {
    struct Case {
        const char* name;
        std::string before;
        const char* section;
        const char* key;
        std::string after;
    };
    const Case cases[] = {
        {"replace, normalising the section", "; top\n[S]\nKey=Value ; note\nk=old\nk=dup\n\n[T]\nk=t\n", "S", "k",
         "; top\n[S]\nKey = Value\nk = new\nk = dup\n\n[T]\nk=t\n"},
        {"append to the last section", "[S]\na=1", "S", "k", "[S]\na = 1\nk = new\n"},
        {"append at the end of an earlier section", "[S]\na=1\n[T]\nb=2\n", "S", "k", "[S]\na = 1\nk = new\n[T]\nb=2\n"},
        {"new section", "[T]\nb=2\n", "S", "k", "[T]\nb=2\n[S]\nk = new\n"},
        {"missing file", "", "S", "k", "[S]\nk = new\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path =
            std::string(c.name) == "missing file" ? dir.File("t.ini") : dir.File("t.ini", &c.before);
        EXPECT_EQ(UpdateCfg(path.c_str(), c.section, c.key, "new"), 0) << c.name;
        EXPECT_EQ(Slurp(path), c.after) << c.name;
        // Nothing is left beside it.
        EXPECT_EQ(std::system(("test $(ls -A '" + dir.Dir() + "' | wc -l) -eq 1").c_str()), 0) << c.name;
    }
}

TEST(ConfigFileUpdate, WritersRoundTripThroughTheReaders) {
    TempDir dir;
    const std::string path = dir.File("w.ini");
    ASSERT_EQ(ini_write_unsigned_char("S", "uc", 200, path.c_str()), 0);
    ASSERT_EQ(ini_write_int("S", "i", -5, path.c_str()), 0);
    ASSERT_EQ(ini_write_boolean("S", "b", 1, path.c_str()), 0);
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
    EXPECT_EQ(std::system(("test $(ls -A '" + dir.Dir() + "' | wc -l) -eq 1").c_str()), 0);
    EXPECT_EQ(UpdateCfg((dir.Dir() + "/no/such/dir.ini").c_str(), "S", "k", "2"), -1);
}

TEST(ConfigFileExtension, ChangeTable) {
    struct Case {
        const char* name;
        const char* oldExt;
        const char* newExt;
        size_t size;
        const char* result;  // null: refused, name unchanged
    };
    const Case cases[] = {
        {"report.doc", "pdf", "txt", 32, nullptr},
        {"report.doc", "doc", "pdf", 32, "report.pdf"},
        {"report.doc", nullptr, ".jpeg", 32, "report.jpe"},
        {"dir.d/report", nullptr, "ps", 32, "dir.d/report.ps"},
        {"report", "", "ps", 32, "report.ps"},
        {"report", nullptr, "pdf", 10, nullptr},  // "report.pdf" and its NUL need 11 bytes
        {"a.b", nullptr, "", 32, "a."},
    };
    for (const Case& c : cases) {
        char name[32] = {};
        std::strncpy(name, c.name, sizeof(name) - 1);
        char* r = chgext(name, c.size, c.oldExt, c.newExt);
        if (c.result) {
            EXPECT_EQ(r, name) << c.name;
            EXPECT_STREQ(name, c.result) << c.name;
        } else {
            EXPECT_EQ(r, nullptr) << c.name;
            EXPECT_STREQ(name, c.name) << c.name;
        }
    }
}
