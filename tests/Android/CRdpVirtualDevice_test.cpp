// The phone's device manager and drive with the device channel: what the server is announced, the
// drive's root, one drive per registration and a clean-up that lets the drive go.
#include <gtest/gtest.h>

#include <sstream>

#include "Android/CRdpVirtualDevice.h"
#include "VChannel/RdpdrHarness.h"

using namespace rdpdrtest;

namespace {

struct Phone {
    RDP::CRdpConnecter connecter;
    RecordingDeviceChannel channel{&connecter};
    RDP::CRdpVirtualDevice devices;
    explicit Phone(const std::string& root, bool drives) {
        devices.SetRootDir(RDP::RdpString(root.c_str()));
        devices.SetRedirectDrives(drives);
        channel.setPlatformManager(devices);
    }
    int Feed(const Bytes& pdu) {
        Bytes copy = pdu;
        RdpBuffer in(copy.data(), copy.size());
        return channel.OnData(&in, static_cast<unsigned>(copy.size()));
    }
    // Announce and confirm; the device list the client sent.
    Bytes Connect() {
        Feed(Rdpdr::Announce());
        Feed(Rdpdr::Confirm());
        return channel.sent().back();
    }
};

// The platform log's lines (priority/tag: text) among what the feed wrote to standard error.
std::vector<std::string> PlatformLogLines(const std::string& captured) {
    std::vector<std::string> lines;
    std::istringstream in(captured);
    for (std::string line; std::getline(in, line);) {
        if (line.find("/Trace: ") != std::string::npos) lines.push_back(line);
    }
    return lines;
}

}  // namespace

// Registration is told to the platform log: info, tag "Trace".
TEST(PhoneDrive, RegistrationGoesToThePlatformLog) {
    TempTree tree;
    for (bool drives : {true, false}) {
        Phone phone(tree.root, drives);
        testing::internal::CaptureStderr();
        phone.Feed(Rdpdr::Announce());
        phone.Feed(Rdpdr::Announce());
        const std::vector<std::string> lines = PlatformLogLines(testing::internal::GetCapturedStderr());
        std::vector<std::string> expected{"4/Trace: Registering redirected drives"};
        if (drives) expected.push_back("4/Trace:  CRdpVirtualDevice :: RegisterDrives");
        expected.push_back("4/Trace: Registering redirected drives");
        expected.push_back("4/Trace: Skip devices already performed registration");
        EXPECT_EQ(lines, expected) << "drives " << drives;
    }
}

TEST(PhoneDrive, WithoutDrivesNothingIsAnnounced) {
    TempTree tree;
    Phone phone(tree.root, false);
    EXPECT_EQ(Get32(phone.Connect(), 4), 0u);
    EXPECT_EQ(phone.devices.getDrive(), nullptr);
}

TEST(PhoneDrive, OneSdcardDriveOverTheRootTheJavaSideChose) {
    TempTree tree;
    Phone phone(tree.root, true);
    const Bytes list = phone.Connect();
    ASSERT_EQ(Get32(list, 4), 1u);
    RDP::CRdpFilesystem* drive = phone.devices.getDrive();
    ASSERT_NE(drive, nullptr);
    EXPECT_EQ(Bytes(list.begin() + 16, list.begin() + 24), (Bytes{'s', 'd', 'c', 'a', 'r', 'd', 0, 0}));
    EXPECT_EQ(Get32(list, 12), drive->GetID());

    // A create of \a.doc opens a.doc under the root.
    phone.Feed(Rdpdr::Reply(drive->GetID(), 0));
    Bytes req;
    Put32(req, drive->GetID());
    Put32(req, 0);
    Put32(req, 1);
    Put32(req, 0);  // CREATE
    Put32(req, 0);
    const Bytes path = Utf16("\\a.doc");
    Put32(req, 3);
    Put64(req, 0);
    Put32(req, 0);
    Put32(req, 7);
    Put32(req, 2);  // FILE_CREATE
    Put32(req, 0);
    Put32(req, static_cast<uint32_t>(path.size()));
    req.insert(req.end(), path.begin(), path.end());
    ASSERT_EQ(phone.Feed(Rdpdr::Core(0x4952, req)), 1);
    EXPECT_EQ(Get32(phone.channel.sent().back(), 12), 0u);
    EXPECT_EQ(access((tree.root + "/a.doc").c_str(), F_OK), 0);

    // A second announce on the same connection object creates no second drive.
    phone.Connect();
    EXPECT_EQ(phone.devices.getDrive(), drive);
}

TEST(PhoneDrive, AfterCleanUpANewDriveWithTheNextId) {
    TempTree tree;
    Phone phone(tree.root, true);
    phone.Connect();
    const uint32_t first = phone.devices.getDrive()->GetID();
    phone.devices.CleanUp();
    EXPECT_FALSE(phone.devices.isRegistered());
    EXPECT_EQ(phone.channel.GetDeviceWithID(first), nullptr) << "the old drive left the channel's table";
    phone.devices.SetRedirectDrives(true);
    phone.Connect();
    ASSERT_NE(phone.devices.getDrive(), nullptr);
    EXPECT_EQ(phone.devices.getDrive()->GetID(), first + 1);
}
