// The universal-printer channels: replies byte for byte, the command table, a job's run of
// documents and the PDUs that end the connection.
#include <gtest/gtest.h>

#include <string>

#include "Session/CChannelManager.h"
#include "Session/SessionPdu_helpers.h"
#include "Utils/CEventLoopManager.h"
#include "VChannel/ChannelMessages.h"
#include "VChannel/UniversalPrinter/CUniversalPrinterInVChannel.h"
#include "VChannel/UniversalPrinter/CUniversalPrinterOutVChannel.h"
#include "VChannel/UniversalPrinter/FakePrintSpooler.h"

using namespace qeltest;
using RDP::VChannel::CUniversalPrinterInVChannel;
using RDP::VChannel::CUniversalPrinterOutVChannel;

namespace {

// A connection with both printer channels wired by hand, so a PDU goes straight into the receiving
// channel and its replies can be read from the socket's record. The spooler and the connection are
// declared before the channels that use them, so they are destroyed after them.
struct PrinterHarness {
    static const uint16_t kInId = 1012;
    static const uint16_t kOutId = 1013;
    ActiveConnection c;
    FakePrintSpooler spooler;
    CUniversalPrinterInVChannel in{&c.connecter};
    CUniversalPrinterOutVChannel out{&c.connecter};

    PrinterHarness() {
        in.setChannelId(kInId);
        out.setChannelId(kOutId);
        in.setSender(&out);
        in.SetPrintSpooler(spooler);
    }
    // Gives the PDU to the channel at once, on the calling thread, and returns its verdict: 1 to
    // go on, 0 to end the connection. The copy is there because the buffer wants writable bytes.
    int Deliver(const Bytes& pdu) {
        Bytes copy = pdu;
        RdpBuffer b(copy.data(), copy.size());
        return in.OnData(&b, static_cast<unsigned>(copy.size()));
    }
    // Everything sent on the reply channel since the harness was made, so indexes run across a
    // whole test and not from the last PDU.
    std::vector<Bytes> Replies() const { return ChannelMessages(c.sent(), kOutId); }
};

// The first word is the length of the whole PDU, its own 8 header bytes included: Command(1, {1,
// 0}) becomes the words 16, 1, 1, 0.
Bytes Command(uint32_t command, std::initializer_list<uint32_t> payload) {
    Bytes words = Words(payload);
    return Join({Words({static_cast<uint32_t>(8 + words.size()), command}), words});
}

// Here the length leaves out the header: Data(2, "two") becomes the words 2 and 3, then three
// bytes. Flag 2 marks the last piece of a document, 0 a piece with more to follow.
Bytes Data(uint32_t flags, const std::string& bytes) {
    return Join({Words({flags, static_cast<uint32_t>(bytes.size())}), Bytes(bytes.begin(), bytes.end())});
}

}  // namespace

// Each reply opens with its own size in bytes, so five words give 20 and three give 12. The
// argument of a send call ends up in the last word.
TEST(UniversalPrinterReplies, LayoutsAreByteExact) {
    PrinterHarness h;
    EXPECT_EQ(h.out.SendInitConfirm(32), 1);
    EXPECT_EQ(h.out.SendPrintReady(), 1);
    EXPECT_EQ(h.out.SendConfirmation(8), 1);
    EXPECT_EQ(h.out.SendInitConfirmEx(32), 1);
    const std::vector<Bytes> sent = h.Replies();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(ToHex(sent[0]), ToHex(Words({20, 10, 6, 0, 32})));
    EXPECT_EQ(ToHex(sent[1]), ToHex(Words({16, 11, 1024, 0})));
    EXPECT_EQ(ToHex(sent[2]), ToHex(Words({12, 12, 8})));
    EXPECT_EQ(ToHex(sent[3]), ToHex(Words({12, 13, 32})));
}

// The refused PDUs have a wrong value, a payload cut short or missing, or fewer than the 8 header
// bytes. Command 7 is unknown to the channel yet accepted without a reply, so it must not mark the
// channels as initialised.
TEST(UniversalPrinterCommands, InitialiseTable) {
    const struct {
        Bytes pdu;
        int result;
    } cases[] = {
        {Command(1, {1, 0}), 1}, {Command(1, {2, 0}), 0}, {Command(1, {1, 5}), 0},
        {Command(1, {1}), 0},    {Bytes{8, 0, 0, 0, 1}, 0}, {Command(7, {}), 1},
        {Command(2, {}), 0},     {Command(3, {}), 0},
    };
    for (const auto& c : cases) {
        PrinterHarness h;
        EXPECT_EQ(h.Deliver(c.pdu), c.result) << ToHex(c.pdu);
        // The result is tested first because the five-byte PDU has no full word at offset 4; its
        // result of 0 stops the read.
        const bool initialised = c.result && U32At(c.pdu, 4) == 1;
        EXPECT_EQ((h.in.getChannelDef().options & 0x80000000) != 0, initialised) << ToHex(c.pdu);
        EXPECT_EQ((h.out.getChannelDef().options & 0x80000000) != 0, initialised) << ToHex(c.pdu);
        EXPECT_EQ(h.Replies().size(), initialised ? 1u : 0u) << ToHex(c.pdu);
    }
}

// The count of 3 includes the job description, which goes to InitJobDetails; the two documents
// after it become PrintFile 1 and 2. Each piece flagged 2 closes one document and brings one
// reply, so with the ready reply there are four. The third document deletes the job and returns
// the channel to reading commands.
TEST(UniversalPrinterJob, ThreeDocumentsThenCommandsAgain) {
    PrinterHarness h;
    ASSERT_EQ(h.Deliver(Command(2, {3})), 1);
    EXPECT_EQ(h.Deliver(Data(0, "[Document]\n")), 1);
    EXPECT_EQ(h.Replies().size(), 1u) << "a document's middle gets no reply";
    EXPECT_EQ(h.Deliver(Data(2, "Name=x\n")), 1);
    EXPECT_EQ(h.Deliver(Data(2, "page one")), 1);
    EXPECT_EQ(h.Deliver(Data(0, "page ")), 1);
    EXPECT_EQ(h.Deliver(Data(2, "two")), 1);
    EXPECT_EQ(h.in.getCurrentJob(), nullptr);
    EXPECT_EQ(h.in.getState() & CUniversalPrinterInVChannel::State::Spooling, 0u);
    EXPECT_EQ(h.Deliver(Command(7, {})), 1) << "commands are read again";
    EXPECT_EQ(h.spooler.calls, (std::vector<std::string>{"CreatePrintJob 1", "InitJobDetails 1", "PrintFile 1 1",
                                                          "PrintFile 2 1", "DeletePrintJob"}));
    EXPECT_EQ(h.spooler.documents, (std::vector<std::string>{"[Document]\nName=x\n", "page one", "page two"}));
    const std::vector<Bytes> sent = h.Replies();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(ToHex(sent[0]), ToHex(Words({16, 11, 1024, 0})));
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(ToHex(sent[i]), ToHex(Words({12, 12, 1})));
}

// A document the job refuses gives status 8 instead of 1, but Deliver still returns 1. A failed
// write, in contrast, ends the connection.
TEST(UniversalPrinterJob, RefusedDocumentsAreReportedAndTheJobGoesOn) {
    PrinterHarness h;
    h.spooler.acceptDocuments = 0;
    ASSERT_EQ(h.Deliver(Command(2, {2})), 1);
    EXPECT_EQ(h.Deliver(Data(2, "desc")), 1);
    EXPECT_EQ(h.Deliver(Data(2, "doc")), 1);
    const std::vector<Bytes> sent = h.Replies();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(ToHex(sent[1]), ToHex(Words({12, 12, 8})));
    EXPECT_EQ(ToHex(sent[2]), ToHex(Words({12, 12, 8})));
}

// With no documents to wait for, the channel must not stay in the spooling state, or it would read
// the next command as document data.
TEST(UniversalPrinterJob, AnEmptyJobEndsAtOnce) {
    PrinterHarness h;
    ASSERT_EQ(h.Deliver(Command(2, {0})), 1);
    EXPECT_EQ(h.in.getState() & CUniversalPrinterInVChannel::State::Spooling, 0u);
    EXPECT_EQ(h.Deliver(Command(1, {1, 0})), 1) << "the next PDU is a command";
    EXPECT_TRUE(h.spooler.calls.empty());
}

// Each pair of extended initialises leaves one job, and the second pair deletes the first pair's
// job before making its own. The 1 in "CreatePrintJob 1" is the job type, not a job number, so
// both creations look the same in the log.
TEST(UniversalPrinterJob, ExtendedInitialiseTwiceReplacesTheJob) {
    PrinterHarness g;
    ASSERT_EQ(g.Deliver(Command(3, {0})), 1);
    ASSERT_EQ(g.Deliver(Command(3, {0})), 1);
    EXPECT_EQ(g.spooler.calls, (std::vector<std::string>{"CreatePrintJob 1"}));
    EXPECT_NE(g.in.getCurrentJob(), nullptr);
    ASSERT_EQ(g.Deliver(Command(1, {1, 0})), 1);
    ASSERT_EQ(g.Deliver(Command(3, {0})), 1);
    ASSERT_EQ(g.Deliver(Command(3, {0})), 1);
    EXPECT_EQ(g.spooler.calls,
              (std::vector<std::string>{"CreatePrintJob 1", "DeletePrintJob", "CreatePrintJob 1"}));
    const std::vector<Bytes> sent = g.Replies();
    EXPECT_EQ(ToHex(sent.at(0)), ToHex(Words({12, 13, 32})));
}

// The print command succeeds even when the spooler makes no job; that failure shows at the first
// data PDU. The huge length guards against wrapping: 0xFFFFFFFF plus the 8 header bytes is 7 in 32
// bits, which would seem to fit the 12-byte PDU.
TEST(UniversalPrinterJob, SpoolFailuresEndTheConnection) {
    const struct {
        const char* name;
        Bytes pdu;
        bool createJobs;
        int acceptWrites;
    } cases[] = {
        {"length beyond the PDU", Join({Words({2, 10}), Bytes(9, 'x')}), true, 1},
        {"huge length", Join({Words({2, 0xFFFFFFFF}), Bytes(4, 'x')}), true, 1},
        {"no header", Bytes{2, 0, 0, 0, 1}, true, 1},
        {"no job", Data(2, "x"), false, 1},
        {"write failed", Data(0, "x"), true, 0},
    };
    for (const auto& c : cases) {
        PrinterHarness h;
        h.spooler.createJobs = c.createJobs;
        h.spooler.acceptWrites = c.acceptWrites;
        ASSERT_EQ(h.Deliver(Command(2, {1})), 1) << c.name;
        EXPECT_EQ(h.Deliver(c.pdu), 0) << c.name;
        // The fake counts a write before it answers, so the refused write counts as 1 while the
        // other cases leave 0.
        EXPECT_EQ(h.spooler.writes, c.acceptWrites ? 0 : 1) << c.name;
    }
}

// The same three PDUs return 1 in the tests above; the only difference here is the socket, whose
// writes fail when the reply goes out.
TEST(UniversalPrinterJob, AFailedReplyEndsTheConnection) {
    PrinterHarness h;
    h.c.socket.mode = FakeSocket::WriteFails;
    EXPECT_EQ(h.Deliver(Command(1, {1, 0})), 0);
    EXPECT_EQ(h.Deliver(Command(2, {1})), 0);
    EXPECT_EQ(h.Deliver(Command(3, {0})), 0);
}

TEST(UniversalPrinterJob, ANewSpoolerOrReinitEndsTheCurrentJob) {
    PrinterHarness h;
    ASSERT_EQ(h.Deliver(Command(2, {2})), 1);
    FakePrintSpooler other;
    // The return value is the new spooler's file types. The job goes back to the spooler that
    // created it, which is why the deletion is looked for in the first one's log.
    EXPECT_EQ(h.in.SetPrintSpooler(other), 32u);
    EXPECT_EQ(h.spooler.calls, (std::vector<std::string>{"CreatePrintJob 1", "DeletePrintJob"}));
    EXPECT_EQ(h.in.getCurrentJob(), nullptr);
    h.in.Reinit();
    EXPECT_EQ(h.in.getState(), 0u);
    EXPECT_EQ(h.Deliver(Command(1, {1, 0})), 1);
    EXPECT_EQ(ToHex(h.Replies().back()), ToHex(Words({20, 10, 6, 0, 0}))) << "file types come with the next spooler";
}

TEST(UniversalPrinterConnection, ChannelsComeWithASpoolerAndTheSwitch) {
    ActiveConnection c;
    FakePrintSpooler spooler;
    // Position of a channel in the manager by name, or -1 when it is not there.
    auto slotOf = [&](const char* name) {
        RDP::CChannelManager* m = c.connecter.getChannelManager();
        for (unsigned i = 0; i < m->getCount(); ++i) {
            if (std::string(m->getChannel(i)->getChannelDef().name) == name) return static_cast<int>(i);
        }
        return -1;
    };
    c.connecter.InitChannels();
    c.connecter.getEventLoopManager()->ClearAll();
    EXPECT_EQ(slotOf("ppout"), -1) << "no printer channels without a spooler";
    c.advanced().setUniversalPrinting(1, &spooler);
    c.connecter.InitChannels();
    c.connecter.getEventLoopManager()->ClearAll();
    const unsigned count = c.connecter.getChannelManager()->getCount();
    c.connecter.InitChannels();  // the next connection reuses them
    c.connecter.getEventLoopManager()->ClearAll();
    EXPECT_EQ(c.connecter.getChannelManager()->getCount(), count);
    // The names are crossed: the client receives on "ppout" and replies on "ppin".
    const int in = slotOf("ppout"), out = slotOf("ppin");
    ASSERT_GE(in, 0);
    EXPECT_EQ(out, in + 1);
    RdpReader none;
    EXPECT_EQ(c.connecter.getChannelManager()->getChannel(static_cast<unsigned>(out))->OnData(&none, 0), 0)
        << "nothing may arrive on ppin";
}

// Every channel on: the client network data names them in their table order, the device channel
// before the printer pair, and the server's ids are assigned in that order.
TEST(UniversalPrinterConnection, ChannelsFollowTheTableOrder) {
    ActiveConnection c;
    FakePrintSpooler spooler;
    RDP::CRdpAdvancedSettings& a = c.advanced();
    // Passing 0 to a Disable call switches that channel on.
    a.DisableSeamlessRedirection(0);
    a.DisableClipboardRedirection(0);
    a.DisableSoundRedirection(0);
    a.DisableDeviceRedirection(0);
    a.setUniversalPrinting(1, &spooler);
    c.connecter.InitChannels();
    c.connecter.getEventLoopManager()->ClearAll();
    RDP::tagCHANNEL_DEF defs[30];
    const int count = c.connecter.getStaticChannelsInfo(defs);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.emplace_back(defs[i].name);
    EXPECT_EQ(names, (std::vector<std::string>{"swin", "swout", "cliprdr", "rdpsnd", "rdpdr", "ppout", "ppin"}));
    const uint16_t ids[] = {1004, 1005, 1006, 1007, 1008, 1009, 1010};
    // Ids go by position: "rdpdr" is fifth in the list, so it gets the fifth id, 1008.
    c.connecter.getChannelManager()->setStaticChannelIds(ids, static_cast<uint16_t>(count));
    EXPECT_EQ(c.connecter.getChannelManager()->getChannelById(1008)->getChannelDef().name, std::string("rdpdr"));
}
