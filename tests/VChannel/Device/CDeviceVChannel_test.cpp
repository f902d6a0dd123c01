// The device redirection channel: its initialisation sequence, the PDUs it sends, the dispatch of
// Device I/O Requests and the device table, against scripted server PDUs and the published vectors.
#include <gtest/gtest.h>

#include "PublishedVectors.h"
#include "VChannel/Device/CDeviceCollection.h"
#include "VChannel/Device/NtStatus.h"
#include "VChannel/RdpdrHarness.h"

using namespace rdpdrtest;
using RDP::VChannel::CDeviceVChannel;

namespace {

const char kVectors[] = "ms-rdpefs.md";

// The section number and title are joined to the fixed prefix, so the argument must match the rest
// of the document's heading exactly, as in "4.3 Server Announce Request".
Bytes Vector(const std::string& heading) { return PublishedVectors::HexBlock(kVectors, "## [MS-RDPEFS] " + heading); }

// Minimal device for the tests that need several devices or none of the harness's own. The
// constructor argument is the answer it gives when asked whether it must be announced before the
// user logs on; the default 0 makes it wait.
class Device : public RDP::IVDevice {
public:
    explicit Device(int beforeLogon = 0) : m_beforeLogon(beforeLogon) {}
    int ShouldBeConnectendBeforeUserLogin() override { return m_beforeLogon; }
    // The record is written under the id from GetID(), which is what lets a test tell from the
    // announced bytes which device was listed.
    int SerializeInfo(RdpBuffer* cursor, unsigned* size) override {
        return RDP::WriteDriveAnnounce(cursor, size, GetID(), "dev");
    }

private:
    int m_beforeLogon;
};

// The count follows the 4-byte header (component and packet id), hence offset 4. The argument must
// be a device list announce; other PDUs hold something else there.
uint32_t DeviceCount(const Bytes& listAnnounce) { return Get32(listAnnounce, 4); }

// Server capability request with a single general set, in which only extendedPdu varies. A value
// of 4 makes the channel wait for User Logged On, and 0 does not.
Bytes GeneralCaps(uint32_t extendedPdu) {
    Bytes body;
    Put16(body, 1);  // numCapabilities
    Put16(body, 0);
    Put16(body, 1);   // CAP_GENERAL_TYPE
    // The length counts the set's own 4-byte header: 2 + 2 for type and length, 4 for the version,
    // 20 for the five zero fields, 4 for extendedPdu and 12 for the last three give 44. Adding a
    // field means changing this number too.
    Put16(body, 44);  // CapabilityLength
    Put32(body, 2);   // Version
    for (int i = 0; i < 5; ++i) Put32(body, 0);  // osType to ioCode2
    Put32(body, extendedPdu);
    for (int i = 0; i < 3; ++i) Put32(body, 0);
    return Rdpdr::Core(0x5350, body);
}

}  // namespace

// The published examples, from the server's announce to the client name, and the fixed PDUs.
TEST(DeviceChannel, AnswersThePublishedAnnounceAndNamesTheClient) {
    TempTree tree;
    Rdpdr r("");
    r.connecter.getRdpSettings().setHostname(RDP::RdpString("TSDEV-SELFHOST"));
    const Bytes announce = Vector("4.3 Server Announce Request");
    // Stops here if the published block was not read as expected, before its bytes are fed to the
    // channel.
    ASSERT_EQ(announce.size(), 12u);
    ASSERT_EQ(r.Feed(announce), 1);
    const std::vector<Bytes> sent = r.channel.sent();
    ASSERT_EQ(sent.size(), 2u);
    // The reply carries our client id in place of the server's (0x00000001 in the example).
    Bytes reply = Vector("4.4 Client Announce Reply");
    // The client id starts at offset 8, after the 4-byte header and two 16-bit version fields.
    // Only its first and last bytes differ from the example: 7F 00 00 01 in place of 01 00 00 00,
    // which reads as 0x0100007F in little-endian order.
    reply[8] = 0x7F;
    reply[11] = 0x01;
    EXPECT_EQ(sent[0], reply);
    EXPECT_EQ(sent[1], Vector("4.5 Client Name Request"));
    EXPECT_EQ(r.channel.getPhase(), CDeviceVChannel::Phase::Named);

    // The published capability request announces User Logged On (extendedPDU 7).
    ASSERT_EQ(r.Feed(Vector("4.8 Server Core Capability Request")), 1);
    // 7 includes the bit 4, the one GeneralCaps(4) sets alone.
    EXPECT_EQ(r.channel.isUserLoggedOnExpected(), 1);
    EXPECT_EQ(r.Feed(Vector("4.6 Server User Logged On")), 1);
}

TEST(DeviceChannel, ConfirmIsAnsweredByTheCapabilityTableAndTheDeviceList) {
    Rdpdr r("");
    ASSERT_EQ(r.Feed(Rdpdr::Announce(5)), 1);
    EXPECT_EQ(Get32(r.channel.sent()[0], 8), 0x0100007Fu) << "ClientId 5 is answered with our own id";
    // Forgets the announce replies, so that the PDUs counted below come from the confirms alone.
    // As exactly two are found, the refused confirm has sent nothing.
    r.channel.clear();
    EXPECT_EQ(r.Feed(Rdpdr::Confirm(5)), 0) << "a confirm of another client id ends the channel";
    ASSERT_EQ(r.Feed(Rdpdr::Confirm()), 1);
    const std::vector<Bytes> sent = r.channel.sent();
    ASSERT_EQ(sent.size(), 2u);
    const Bytes& caps = sent[0];
    // 4 bytes of header, 4 of count and padding, 44 for the general set and 4 sets of 8 bytes make
    // 84.
    ASSERT_EQ(caps.size(), 84u);
    struct Field {
        size_t offset;
        uint32_t value;
        bool wide;
    };
    // The offsets run from 0 to 80 in steps of 4, so the 21 words cover the whole PDU. Where two
    // 16-bit fields share a word, the first is the low half: 0x002C0001 is type 1 with length
    // 0x2C, that is 44.
    const Field table[] = {
        {0, 0x43504472, true}, {4, 5, true},       {8, 0x002C0001, true},  {12, 2, true},
        {16, 2, true},         {20, 0x60000, true}, {24, 0x000C0001, true}, {28, 0x3FFF, true},
        {32, 0, true},         {36, 7, true},       {40, 0, true},          {44, 0, true},
        {48, 0, true},         {52, 0x00080002, true}, {56, 1, true},       {60, 0x00080003, true},
        {64, 1, true},         {68, 0x00080004, true}, {72, 1, true},       {76, 0x00080005, true},
        {80, 1, true},
    };
    for (const Field& f : table) EXPECT_EQ(Get32(caps, f.offset), f.value) << "offset " << f.offset;
    EXPECT_EQ(sent[1], Rdpdr::Core(0x4441, Bytes{0, 0, 0, 0})) << "no device: an 8-byte list";
}

// When the drive is announced, for each order the servers send their PDUs in.
TEST(DeviceChannel, AnnouncesTheDriveOnceWhateverTheLogonOrder) {
    // A list goes out at the confirm and also at a logon that follows the announce, and the drive
    // appears in the first one allowed to carry it. So {0, 1} means an empty list at the confirm
    // and the drive at logon, while {1, 0} means the logon carried it and the later list is empty.
    // A logon before the announce produces no list.
    struct Case {
        const char* name;
        std::vector<Bytes> script;
        std::vector<uint32_t> counts;  // DeviceCount of each list announce, in order
    } cases[] = {
        {"no logon support", {Rdpdr::Announce(), GeneralCaps(0), Rdpdr::Confirm()}, {1}},
        {"logon after confirm",
         {Rdpdr::Announce(), GeneralCaps(4), Rdpdr::Confirm(), Rdpdr::Core(0x554C)},
         {0, 1}},
        // One server sends User Logged On before the capability exchange.
        {"logon before confirm",
         {Rdpdr::Announce(), Rdpdr::Core(0x554C), GeneralCaps(4), Rdpdr::Confirm()},
         {1, 0}},
        {"logon twice", {Rdpdr::Announce(), Rdpdr::Core(0x554C), Rdpdr::Core(0x554C)}, {1, 0}},
        {"logon before announce", {Rdpdr::Core(0x554C), Rdpdr::Announce(), Rdpdr::Confirm()}, {1}},
    };
    for (const Case& c : cases) {
        TempTree tree;
        Rdpdr r(tree.root);
        for (const Bytes& pdu : c.script) ASSERT_EQ(r.Feed(pdu), 1) << c.name;
        std::vector<uint32_t> counts;
        for (const Bytes& pdu : r.channel.sent()) {
            // Component 0x4472 is in the low half and packet id 0x4441 in the high half, which
            // picks the list announces out of the other replies.
            if (Get32(pdu, 0) == 0x44414472u) counts.push_back(DeviceCount(pdu));
        }
        EXPECT_EQ(counts, c.counts) << c.name;
    }
}

TEST(DeviceChannel, TheDriveRecordNamesSdcard) {
    TempTree tree;
    Rdpdr r(tree.root);
    r.Feed(Rdpdr::Announce());
    r.Feed(Rdpdr::Confirm());
    const Bytes list = r.channel.sent().back();
    Bytes expected = Rdpdr::Core(0x4441);
    Put32(expected, 1);
    Put32(expected, 8);  // RDPDR_DTYP_FILESYSTEM
    Put32(expected, r.deviceId());
    // The explicit length 8 keeps the two trailing zeros, which a string built from the bare
    // literal would lose. The name field has a fixed width of 8 bytes.
    for (char ch : std::string("sdcard\0\0", 8)) expected.push_back(static_cast<uint8_t>(ch));
    // Length of the device data: the drive sends none after its name.
    Put32(expected, 0);
    EXPECT_EQ(list, expected);
}

TEST(DeviceChannel, ARefusedDeviceIsNotConnectedAndEveryAnnounceStartsOver) {
    TempTree tree;
    Rdpdr r(tree.root);
    r.Feed(Rdpdr::Announce());
    r.Feed(Rdpdr::Confirm());
    EXPECT_EQ(r.Feed(Rdpdr::Reply(r.deviceId(), RDP::NtStatus::Unsuccessful)), 1);
    EXPECT_EQ(r.manager.drive->IsConnected(), 0);
    // A later reply with status 0 still connects the drive, so a refusal leaves it known to the
    // channel.
    r.Feed(Rdpdr::Reply(r.deviceId(), 0));
    EXPECT_EQ(r.manager.drive->IsConnected(), 1);
    EXPECT_EQ(r.Feed(Rdpdr::Reply(r.deviceId() + 100, 0)), 1) << "an unknown device is ignored";

    // A redirection or a reconnect in place: the same drive is announced to the new server.
    r.channel.clear();
    r.Feed(Rdpdr::Announce());
    r.Feed(Rdpdr::Confirm());
    EXPECT_EQ(r.manager.registrations, 2);
    // The drive was already announced and accepted on the first round. Being counted again shows
    // that a new announce clears that state, without which the second list would be empty.
    EXPECT_EQ(DeviceCount(r.channel.sent().back()), 1u);
}

// A result of 0 means the PDU is refused, and 1 that it is accepted, even if only to be ignored as
// with the two printer packets. The lengths sit just off the limit: a capability set of 9 bytes
// where 8 remain, one of 4 bytes where type, length and version need 8, and 19 bytes of an I/O
// request header that takes 20.
TEST(DeviceChannel, RefusesMalformedAndForeignPdus) {
    struct Case {
        const char* name;
        Bytes pdu;
        int result;
    } cases[] = {
        {"short header", Bytes{0x72, 0x44, 0x6E}, 0},
        {"short announce", Rdpdr::Core(0x496E, Bytes{1, 0, 12, 0}), 0},
        {"short device reply", Rdpdr::Core(0x6472, Bytes{1, 0, 0, 0}), 0},
        {"completion from the server", Rdpdr::Core(0x4943, Bytes(16, 0)), 0},
        {"unknown core packet", Rdpdr::Core(0x1234), 0},
        {"unknown component", Bytes{0x11, 0x11, 0x6E, 0x49}, 0},
        {"printer cache data", Bytes{0x52, 0x50, 0x43, 0x50}, 1},
        {"printer using XPS", Bytes{0x52, 0x50, 0x43, 0x55}, 1},
        {"other printer packet", Bytes{0x52, 0x50, 0x00, 0x00}, 0},
        {"capability count beyond the PDU", Rdpdr::Core(0x5350, Bytes{2, 0, 0, 0, 2, 0, 8, 0, 1, 0, 0, 0}), 0},
        {"capability shorter than its header", Rdpdr::Core(0x5350, Bytes{1, 0, 0, 0, 2, 0, 4, 0, 1, 0, 0, 0}), 0},
        {"capability longer than the PDU", Rdpdr::Core(0x5350, Bytes{1, 0, 0, 0, 2, 0, 9, 0, 1, 0, 0, 0}), 0},
        {"I/O request header cut", Rdpdr::Core(0x4952, Bytes(19, 0)), 0},
    };
    for (const Case& c : cases) {
        // A new channel for each row, so that no PDU is judged by the state an earlier one left
        // behind.
        Rdpdr r("");
        EXPECT_EQ(r.Feed(c.pdu), c.result) << c.name;
    }
}

// Capability sets are walked by their own length: a drive set of 12 bytes hides nothing after it.
TEST(DeviceChannel, WalksCapabilitySetsByTheirOwnLength) {
    Bytes body;
    Put16(body, 2);
    Put16(body, 0);
    Put16(body, 4);   // drive
    Put16(body, 12);  // with 4 bytes of data
    Put32(body, 2);
    Put32(body, 0x01000000);
    const Bytes general = GeneralCaps(4);
    // Skips the 4-byte header and the 4 bytes of count and padding, leaving the bare 44-byte
    // general set. It starts 12 bytes after the drive set; a walk that assumed 8 bytes per set
    // would land on the drive's extra data and miss the logon flag.
    body.insert(body.end(), general.begin() + 8, general.end());
    Rdpdr r("");
    ASSERT_EQ(r.Feed(Rdpdr::Core(0x5350, body)), 1);
    EXPECT_EQ(r.channel.isUserLoggedOnExpected(), 1);
}

// Three outcomes are told apart: a completion with a status, a request accepted but left without
// completion (result 1, status 0xFFFFFFFF), and a function the channel refuses (result 0, no
// completion).
TEST(DeviceChannel, DispatchesEveryMajorFunction) {
    struct Case {
        uint32_t major, minor;
        int result;
        uint32_t status;  // 0xFFFFFFFF: no completion
    } cases[] = {
        {9, 0, 1, RDP::NtStatus::Success},        // flush
        {16, 0, 1, RDP::NtStatus::Success},       // shutdown
        {18, 0, 1, RDP::NtStatus::Success},       // cleanup
        {20, 0, 1, RDP::NtStatus::NotSupported},  // query security
        {21, 0, 1, RDP::NtStatus::NotSupported},  // set security
        {17, 0, 1, RDP::NtStatus::Success},       // lock: nothing is locked
        {11, 0, 1, RDP::NtStatus::AccessDenied},  // set volume information
        {12, 2, 1, 0xFFFFFFFF},                   // change notification stays pending
        {1, 0, 0, 0xFFFFFFFF},
        {7, 0, 0, 0xFFFFFFFF},
        {13, 0, 0, 0xFFFFFFFF},
        {22, 0, 0, 0xFFFFFFFF},
        {12, 3, 0, 0xFFFFFFFF},
    };
    TempTree tree;
    Rdpdr r(tree.root);
    ASSERT_TRUE(r.Start());
    for (const Case& c : cases) {
        const Completion done = r.Request(0, c.major, c.minor, Bytes(32, 0));
        EXPECT_EQ(r.lastResult, c.result) << "major " << c.major << " minor " << c.minor;
        EXPECT_EQ(done.status, c.status) << "major " << c.major << " minor " << c.minor;
    }
    // A request too short for its fields is answered with an error; one for no device is dropped.
    const Completion shortRead = r.Request(0, 3, 0, Bytes(10, 0));
    EXPECT_EQ(r.lastResult, 1);
    EXPECT_EQ(shortRead.status, RDP::NtStatus::InvalidParameter);
    Bytes req;
    Put32(req, r.deviceId() + 1);
    // Exactly the 20 bytes of a full request header, so the request passes the length check and is
    // dropped for its unknown device id instead.
    req.resize(20, 0);
    r.channel.clear();
    EXPECT_EQ(r.Feed(Rdpdr::Core(0x4952, req)), 1);
    EXPECT_TRUE(r.channel.sent().empty());
}

// The completion layouts of each sender: fixed part, value or data, padding.
TEST(DeviceChannel, CompletionLayouts) {
    TempTree tree;
    Rdpdr r(tree.root);
    ASSERT_TRUE(r.Start());
    RDP::IVirtualDevice& m = r.manager;
    unsigned char data[] = {0xAA, 0xBB, 0xCC};
    RdpBuffer d(data, sizeof(data));
    // The sends happen while the table is being initialised. A braced list is evaluated from left
    // to right, so the PDU at index i of the recorded ones belongs to row i.
    struct Case {
        const char* name;
        int sent;
        Bytes tail;  // after DeviceId, CompletionId, IoStatus
    } cases[] = {
        {"create", m.SendCreateCompletion(3, 1, 0, 0x55), Bytes{0x55, 0, 0, 0}},
        {"close", m.SendCloseCompletion(3, 1, 0, 1), Bytes{0, 0, 0, 0, 0}},
        {"read", m.SendReadCompletion(3, 1, 0, 3, &d), Bytes{3, 0, 0, 0, 0xAA, 0xBB, 0xCC}},
        {"empty read", m.SendReadCompletion(3, 1, 0, 0, &d), Bytes{0, 0, 0, 0}},
        {"write", m.SendWriteCompletion(3, 1, 0, 7, 1), Bytes{7, 0, 0, 0, 0}},
        {"set information", m.SendDriveSetInformationCompletion(3, 1, 0, 36), Bytes{36, 0, 0, 0, 0}},
        {"empty directory answer", m.SendDriveQueryDirectoryCompletion(3, 1, 0x80000006, 0, nullptr),
         Bytes{0, 0, 0, 0, 0}},
        {"lock", m.SendDriveLockCompletion(3, 1, 0), Bytes{0, 0, 0, 0, 0}},
        {"set volume", m.SendDriveSetVolumeInformationCompletion(3, 1, 0, 0), Bytes{0, 0, 0, 0}},
    };
    const std::vector<Bytes> sent = r.channel.sent();
    // The loop indexes both lists with the same i, so a send that recorded nothing or too much has
    // to stop the test here.
    ASSERT_EQ(sent.size(), sizeof(cases) / sizeof(cases[0]));
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(cases[i].sent, 1) << cases[i].name;
        Bytes expected = Rdpdr::Core(0x4943);
        Put32(expected, 3);
        Put32(expected, 1);
        // Row 6 is the empty directory answer, the one row sent with a status other than 0.
        // Inserting or moving rows above it means changing this index.
        Put32(expected, i == 6 ? 0x80000006 : 0);
        expected.insert(expected.end(), cases[i].tail.begin(), cases[i].tail.end());
        EXPECT_EQ(sent[i], expected) << cases[i].name;
    }
    // A completion over the chunk size is built in a buffer of its own.
    std::vector<unsigned char> big(5000, 0x5A);
    RdpBuffer bigData(big.data(), big.size());
    r.channel.clear();
    EXPECT_EQ(m.SendReadCompletion(3, 2, 0, 5000, &bigData), 1);
    ASSERT_EQ(r.channel.sent().size(), 1u);
    // 4 bytes of header, 12 for device id, completion id and status, 4 for the length and 5000 of
    // data.
    EXPECT_EQ(r.channel.sent()[0].size(), 5020u);
    // A length beyond the data given is refused, not read past.
    RdpBuffer small(data, 2);
    EXPECT_EQ(m.SendReadCompletion(3, 3, 0, 3, &small), 0);
    // A failed send is reported.
    r.channel.failSends = true;
    EXPECT_EQ(m.SendCloseCompletion(3, 1, 0, 1), 0);
}

TEST(DeviceChannel, ConnectAndDisconnectDevices) {
    Rdpdr r("");
    Device a;
    EXPECT_EQ(r.channel.ConnectDevice(&a), 1);
    EXPECT_EQ(r.channel.ConnectDevice(&a), 0) << "the same id twice";
    EXPECT_EQ(r.channel.ConnectDevice(nullptr), 0);
    EXPECT_EQ(r.channel.GetDeviceWithID(a.GetID()), &a);
    EXPECT_EQ(r.channel.DisconnectDevice(&a), 0) << "never accepted: nothing to remove";
    EXPECT_TRUE(r.channel.sent().empty());

    Device b;
    r.channel.ConnectDevice(&b);
    // Takes the place of the server's accepting reply. Only a connected device is worth a remove
    // PDU, as the refused disconnect of the first device shows.
    b.SetConnected(1);
    EXPECT_EQ(r.channel.DisconnectDevice(&b), 1);
    Bytes remove = Vector("4.11 Client Drive Device List Remove");
    ASSERT_EQ(remove.size(), 12u);
    // Keeps the header and the count of 1 from the example and drops its device id, which is then
    // replaced by the id of this device.
    remove.resize(8);
    Put32(remove, b.GetID());
    EXPECT_EQ(r.channel.sent().back(), remove);
    EXPECT_EQ(r.channel.GetDeviceWithID(b.GetID()), nullptr);
}

TEST(DeviceChannel, OnlyDevicesThatAskAreAnnouncedBeforeLogon) {
    Rdpdr r("");
    Device early(1), late(0);
    r.Feed(Rdpdr::Announce());
    r.channel.ConnectDevice(&early);
    r.channel.ConnectDevice(&late);
    r.Feed(GeneralCaps(4));
    // Logon is expected but has not come, so this list may hold only the device that asked to be
    // early.
    r.Feed(Rdpdr::Confirm());
    const Bytes first = r.channel.sent().back();
    ASSERT_EQ(DeviceCount(first), 1u);
    // The id is at offset 12: 4 bytes of header, 4 of count and 4 of device type come before it.
    EXPECT_EQ(Get32(first, 12), early.GetID());
    r.Feed(Rdpdr::Core(0x554C));
    const Bytes second = r.channel.sent().back();
    // A count of 1 also shows that the early device is not announced a second time.
    ASSERT_EQ(DeviceCount(second), 1u);
    EXPECT_EQ(Get32(second, 12), late.GetID());
}

TEST(DeviceCollection, GrowsByDoublingAndKeepsFirstComer) {
    RDP::CDeviceCollection table;
    EXPECT_EQ(table.Capacity(), 16u);
    // An id far beyond the capacity is looked up as absent, without growing the table.
    EXPECT_EQ(table.Get(1000), nullptr);
    while (RDP::IVDevice::sDeviceCount.load() < 40) Device skipped;
    // Ids come from a counter shared by the whole process, so tests run earlier can push this one
    // past 40. The checks below therefore work from the actual id.
    Device d40;  // id 40 when this test runs alone
    const unsigned id = d40.GetID();
    // Ids index the table directly, so the capacity must exceed the id: 40 takes it from 16
    // through 32 to 64, and an id of 64 would need 128.
    unsigned capacity = 16;
    while (capacity <= id) capacity *= 2;
    EXPECT_EQ(table.Add(d40), 1);
    EXPECT_EQ(table.Capacity(), capacity);
    // Slots gained by growing must read as empty, not as leftover memory.
    for (unsigned below = 0; below < id; ++below) EXPECT_EQ(table.Get(below), nullptr);
    // The slot is taken, so the second add is refused and the entry already there stays.
    EXPECT_EQ(table.Add(d40), 0);
    EXPECT_EQ(table.Get(id), &d40);
    EXPECT_EQ(table.Remove(id), 1);
    EXPECT_EQ(table.Remove(id), 0);
    Device next;
    EXPECT_EQ(next.GetID(), id + 1) << "ids are never reused";
}
