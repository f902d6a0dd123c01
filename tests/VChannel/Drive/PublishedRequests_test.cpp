// The published drive requests, read by the channel and answered by the drive: each vector gets
// the id of our drive and of an entry opened for it, and its completion carries the request's
// CompletionId with the status and data the request asks for.
#include <gtest/gtest.h>

#include "PublishedVectors.h"
#include "VChannel/Device/NtStatus.h"
#include "VChannel/RdpdrHarness.h"

using namespace rdpdrtest;

TEST(PublishedRequests, EachIsReadAndAnswered) {
    enum Opened { None, File, Directory };
    struct Case {
        const char* heading;
        Opened opened;
        uint32_t status;      // 0xFFFFFFFF: no completion
        size_t tailBytes;     // bytes after IoStatus
    } cases[] = {
        // Its bytes (the annotation beside them is one field off) ask for FILE_OPEN of the root as
        // a directory: SharedAccess 7, Disposition 1, CreateOptions 1, PathLength 0.
        {"4.12 Server Create Drive Request", None, RDP::NtStatus::Success, 4},
        {"4.14 Server Close Drive Request", File, RDP::NtStatus::Success, 5},
        // 1536 bytes at 0x2C00 of a 0x3000-byte file: the last 1024 come back.
        {"4.16 Server Drive Read Request", File, RDP::NtStatus::Success, 4 + 1024},
        {"4.18 Server Drive Write Request", File, RDP::NtStatus::Success, 5},
        {"4.20 Server Drive Control Request", File, RDP::NtStatus::InvalidParameter, 4},
        {"4.22 Drive Query Volume Information Request", Directory, RDP::NtStatus::Success, 4 + 22},
        {"4.24 Server Drive Set Volume Information Request", Directory, RDP::NtStatus::AccessDenied, 4},
        {"4.26 Server Drive Query Information Request", File, RDP::NtStatus::Success, 4 + 36},
        {"4.28 Server Drive Set Information Request", File, RDP::NtStatus::Success, 5},
        {"4.30 Server Drive Query Directory Request", Directory, RDP::NtStatus::Success, 4 + 93 + 2 * 9},
        {"4.32 Server Drive NotifyChange Directory Request", Directory, 0xFFFFFFFF, 0},
        {"4.34 Server Drive Lock Control Request", File, RDP::NtStatus::Success, 5},
    };
    for (const Case& c : cases) {
        TempTree tree;
        {
            FILE* f = fopen((tree.root + "/data.bin").c_str(), "wb");
            for (int i = 0; i < 0x3000; ++i) fputc(i & 0xFF, f);
            fclose(f);
        }
        Rdpdr r(tree.root);
        ASSERT_TRUE(r.Start());
        const uint32_t fileId = c.opened == File ? r.Open("\\data.bin") : c.opened == Directory ? r.Open("\\", 1, 1) : 0;
        Bytes pdu = PublishedVectors::HexBlock("ms-rdpefs.md", std::string("## [MS-RDPEFS] ") + c.heading);
        ASSERT_GE(pdu.size(), 56u) << c.heading;
        const uint32_t completionId = Get32(pdu, 12);
        for (int i = 0; i < 4; ++i) pdu[4 + i] = static_cast<uint8_t>(r.deviceId() >> (8 * i));
        if (c.opened != None) {
            for (int i = 0; i < 4; ++i) pdu[8 + i] = static_cast<uint8_t>(fileId >> (8 * i));
        }
        r.channel.clear();
        ASSERT_EQ(r.Feed(pdu), 1) << c.heading;
        const std::vector<Bytes> sent = r.channel.sent();
        if (c.status == 0xFFFFFFFF) {
            EXPECT_TRUE(sent.empty()) << c.heading;
            continue;
        }
        ASSERT_EQ(sent.size(), 1u) << c.heading;
        EXPECT_EQ(Get32(sent[0], 4), r.deviceId()) << c.heading;
        EXPECT_EQ(Get32(sent[0], 8), completionId) << c.heading;
        EXPECT_EQ(Get32(sent[0], 12), c.status) << c.heading;
        EXPECT_EQ(sent[0].size(), 16 + c.tailBytes) << c.heading;
        if (std::string(c.heading).find("Read") != std::string::npos) {
            EXPECT_EQ(sent[0][20], 0x2C00 & 0xFF);
            EXPECT_EQ(sent[0].back(), 0x2FFF & 0xFF);
        }
        if (std::string(c.heading).find("Write") != std::string::npos) {
            EXPECT_EQ(Get32(sent[0], 16), 9u) << "all nine bytes written";
        }
    }
}
