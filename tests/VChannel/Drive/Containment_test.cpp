// The drive as a boundary: every request that would name, change or reveal something outside the
// shared root is refused with an error status and leaves the file system outside it as it was. All
// of it runs on the real request path: scripted server PDUs into the channel, a temporary root.
#include <gtest/gtest.h>

#include <fcntl.h>

#include "VChannel/Device/NtStatus.h"
#include "VChannel/RdpdrHarness.h"

using namespace rdpdrtest;

namespace {

class Containment : public ::testing::Test {
protected:
    void SetUp() override {
        // Outside: a file and a directory a link inside the root points at.
        Write(tree.outside + "/secret", "secret");
        mkdir((tree.outside + "/dir").c_str(), 0755);
        Write(tree.outside + "/dir/inner", "inner");
        Write(tree.root + "/file", "file");
        mkdir((tree.root + "/sub").c_str(), 0755);
        ASSERT_EQ(symlink((tree.outside + "/secret").c_str(), (tree.root + "/link").c_str()), 0);
        ASSERT_EQ(symlink((tree.outside + "/dir").c_str(), (tree.root + "/linkdir").c_str()), 0);
        ASSERT_EQ(symlink("../outside/new", (tree.root + "/dangling").c_str()), 0);
        ASSERT_TRUE(r.Start());
        outsideBefore = Snapshot(tree.outside);
        rootBefore = Snapshot(tree.root);
    }
    static void Write(const std::string& path, const std::string& text) {
        const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
    }
    void ExpectNothingChanged(const std::string& what) {
        EXPECT_EQ(Snapshot(tree.outside), outsideBefore) << what;
        EXPECT_EQ(Snapshot(tree.root), rootBefore) << what;
    }

    TempTree tree;
    Rdpdr r{tree.root};
    std::map<std::string, std::string> outsideBefore, rootBefore;
};

Bytes Raw(std::initializer_list<uint16_t> units) {
    Bytes b;
    for (uint16_t u : units) Put16(b, u);
    return b;
}

}  // namespace

TEST_F(Containment, RefusesEveryPathThatLeavesOrBypassesTheRoot) {
    struct Case {
        const char* name;
        Bytes path;
    } cases[] = {
        {"leading ..", Utf16("\\..\\outside\\secret")},
        {"inner ..", Utf16("\\sub\\..\\..\\outside\\secret")},
        {"trailing ..", Utf16("\\sub\\..")},
        {"bare ..", Utf16("..")},
        {"dot", Utf16("\\.\\file")},
        // Every path is under the root: a host's absolute path names nothing there.
        {"absolute", Utf16(tree.outside + "/secret")},
        {"absolute in Windows form", Utf16("\\" + tree.outside.substr(1) + "\\secret")},
        {"absolute after the separator", Utf16("\\/etc/passwd")},
        {"forward slashes", Utf16("\\sub/../../outside/secret")},
        {"drive letter", Utf16("C:\\outside\\secret")},
        {"drive letter inside", Utf16("\\C:\\secret")},
        {"stream name", Utf16("\\file:stream")},
        {"UNC", Utf16("\\\\server\\share\\secret")},
        {"device namespace", Utf16("\\\\?\\C:\\secret")},
        {"empty component", Utf16("\\sub\\\\file")},
        {"NUL inside", Raw({'\\', 'f', 0, 'x', 0})},
        {"lone high surrogate", Raw({'\\', 0xD800, 'x', 0})},
        {"lone low surrogate", Raw({'\\', 0xDC00, 0})},
        {"surrogate at the end", Raw({'\\', 'a', 0xD800, 0})},
        {"odd length", Bytes{'\\', 0, 'a'}},
        {"converts to empty text", Raw({0})},
        {"link to a file outside", Utf16("\\link")},
        {"through a link to a directory outside", Utf16("\\linkdir\\inner")},
        {"link to a directory outside", Utf16("\\linkdir")},
        {"dangling link", Utf16("\\dangling")},
    };
    const uint32_t dispositions[] = {1, 2, 3, 5};
    for (const Case& c : cases) {
        for (uint32_t disposition : dispositions) {
            for (uint32_t options : {0u, 0x1u}) {
                const Completion done = r.CreateRaw(c.path, disposition, options);
                EXPECT_NE(done.status, 0u) << c.name << " disposition " << disposition << " options " << options;
                EXPECT_EQ(done.u32(), 0u) << c.name;
            }
        }
        ExpectNothingChanged(c.name);
    }
    EXPECT_EQ(r.manager.drive->getOpenEntryCount(), 0u);
}

TEST_F(Containment, ListingNeverLooksThroughALink) {
    // A listing of the root reports the links as themselves, never what they point at.
    const uint32_t rootId = r.Open("\\");
    ASSERT_NE(rootId, 0u);
    Completion c = r.QueryDirectory(rootId, 1, true, Utf16("\\linkdir"));
    ASSERT_EQ(c.status, 0u);
    const Bytes d = c.data();
    EXPECT_EQ(Get32(d, 56) & 0x10, 0u) << "not reported as a directory";
    // A pattern is a name, not a path to somewhere else.
    EXPECT_NE(r.QueryDirectory(rootId, 1, true, Utf16("\\..\\outside\\*")).status, 0u);
    EXPECT_NE(r.QueryDirectory(rootId, 1, true, Raw({'*', 0, 'x', 0})).status, 0u);
    EXPECT_NE(r.Create("\\linkdir", 1, 0x1).status, 0u) << "the linked directory cannot be opened to list";
    r.Close(rootId);
    ExpectNothingChanged("listing");
}

TEST_F(Containment, RenameStaysInsideAndNeverOntoALink) {
    const uint32_t file = r.Open("\\file");
    ASSERT_NE(file, 0u);
    struct Case {
        const char* name;
        std::string target;
        uint8_t replace;
    } cases[] = {
        {"outside by ..", "\\..\\outside\\moved", 1},
        {"through a linked directory", "\\linkdir\\moved", 1},
        {"onto a link", "\\link", 1},
        {"onto a dangling link", "\\dangling", 1},
        {"drive letter", "C:\\moved", 1},
        {"UNC", "\\\\server\\share\\moved", 1},
        {"the root", "\\", 1},
        {"empty text", "", 1},
        {"onto an existing file without ReplaceIfExists", "\\sub", 0},
    };
    for (const Case& c : cases) {
        EXPECT_NE(r.Rename(file, c.target, c.replace).status, 0u) << c.name;
        ExpectNothingChanged(c.name);
    }
    const Bytes nul = Raw({'\\', 'a', 0, 'b', 0});
    Bytes info{1, 0};
    Put32(info, static_cast<uint32_t>(nul.size()));
    info.insert(info.end(), nul.begin(), nul.end());
    EXPECT_NE(r.SetInformation(file, 10, info).status, 0u);
    // A hard link would join a file to a name anywhere: link information stays refused.
    EXPECT_NE(r.SetInformation(file, 11, Rdpdr::RenameInfo("\\..\\outside\\hard", 1)).status, 0u);
    EXPECT_NE(r.SetInformation(file, 11, Rdpdr::RenameInfo("\\hard", 1)).status, 0u);
    r.Close(file);
    ExpectNothingChanged("rename");
}

TEST_F(Containment, TheRootCanBeNeitherDeletedNorRenamed) {
    EXPECT_NE(r.Create("\\", 1, 0x1001).status, 0u) << "delete-on-close of the root";
    EXPECT_NE(r.Create("", 1, 0x1001).status, 0u);
    const uint32_t rootId = r.Open("\\");
    ASSERT_NE(rootId, 0u);
    EXPECT_NE(r.SetInformation(rootId, 13, Bytes{1}).status, 0u);
    EXPECT_NE(r.SetInformation(rootId, 13, Bytes()).status, 0u);
    EXPECT_NE(r.Rename(rootId, "\\elsewhere", 1).status, 0u);
    EXPECT_EQ(r.Close(rootId).status, 0u);
    EXPECT_EQ(access(tree.root.c_str(), F_OK), 0);
    ExpectNothingChanged("root");
}

// A name swapped for a link after the open: deleting or renaming the entry never reaches the
// link's target, and never removes the link someone else put there.
TEST_F(Containment, AnEntryNeverActsOnANameThatChangedHands) {
    const uint32_t file = r.Open("\\file");
    ASSERT_NE(file, 0u);
    ASSERT_EQ(r.SetInformation(file, 13, Bytes{1}).status, 0u);
    ASSERT_EQ(rename((tree.root + "/file").c_str(), (tree.root + "/sub/file").c_str()), 0);
    ASSERT_EQ(symlink((tree.outside + "/secret").c_str(), (tree.root + "/file").c_str()), 0);
    rootBefore = Snapshot(tree.root);
    EXPECT_NE(r.Close(file).status, 0u);
    ExpectNothingChanged("swapped name");
}
