// The end's record: which end replaces which, by whose it is and where in the stream it came, and a
// code never seen with another end's reason, however two threads race to write it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "Session/CSessionEnd.h"

using RDP::CSessionEnd;
using Whose = CSessionEnd::Whose;

namespace {

CSessionEnd::Record At(Whose whose, uint32_t code, const char* reason, uint32_t position) {
    return {code, reason, position, whose};
}

}  // namespace

TEST(SessionEndRecord, WhatReplacesWhat) {
    const struct {
        const char* what;
        CSessionEnd::Record first;
        CSessionEnd::Record next;
        bool taken;
    } cases[] = {
        {"a failure after nothing", At(Whose::Nobody, 0, nullptr, 1), At(Whose::Failure, 0x10004, "a", 5), true},
        {"a second failure, even an earlier one", At(Whose::Failure, 0x10004, "a", 9),
         At(Whose::Failure, 0x20001, "b", 3), false},
        {"the server's code after a failure", At(Whose::Failure, 0x10004, "a", 3), At(Whose::Server, 0xC, "c", 9),
         false},
        {"a failure before the server's code", At(Whose::Server, 0xC, "c", 10), At(Whose::Failure, 0x10004, "a", 9),
         true},
        {"a failure after the server's code", At(Whose::Server, 0xC, "c", 10), At(Whose::Failure, 0x10004, "a", 11),
         false},
        {"the server's later code", At(Whose::Server, 0xC, "c", 10), At(Whose::Server, 0x5, "d", 11), true},
        {"the server's end after its code", At(Whose::Server, 0xC, "c", 10), At(Whose::ServerEnd, 0x20040, "e", 11),
         false},
        {"a failure before the server's end", At(Whose::ServerEnd, 0x20040, "e", 10),
         At(Whose::Failure, 0x20010, "f", 4), true},
        {"a failure before the answer to the client", At(Whose::Client, 0, "g", 10),
         At(Whose::Failure, 0x20010, "f", 4), true},
        {"this side's end after the answer to the client", At(Whose::Client, 0, "g", 10),
         At(Whose::ThisSide, 0, "h", 11), false},
        {"a failure after this side's end", At(Whose::ThisSide, 0, "h", 10), At(Whose::Failure, 0x10004, "a", 4),
         false},
        {"the stream position wrapped", At(Whose::Server, 0xC, "c", 2), At(Whose::Failure, 0x10004, "a", 0xFFFFFFF0u),
         true},
    };
    for (const auto& c : cases) {
        CSessionEnd end;
        ASSERT_TRUE(end.Write(c.first, CSessionEnd::Rule::Overwrite));
        EXPECT_EQ(end.Write(c.next), c.taken) << c.what;
        const CSessionEnd::Record now = end.Get();
        const CSessionEnd::Record& expected = c.taken ? c.next : c.first;
        EXPECT_EQ(now.code, expected.code) << c.what;
        EXPECT_EQ(now.reason, expected.reason) << c.what;
    }
    // Before the first connection nothing but an overwrite is taken.
    CSessionEnd fresh;
    EXPECT_FALSE(fresh.Write(At(Whose::Failure, 0x10004, "a", 1)));
    EXPECT_EQ(fresh.getCode(), CSessionEnd::kUnset);
}

TEST(SessionEndRecord, ThisSidesEndOverWhatItCutShortKeepsAFailure) {
    // A forced close during a redirection ends the attempt as the platform asked, over how the old
    // connection ended, but never over a failure of what it sent.
    const CSessionEnd::Record settled = At(Whose::ThisSide, 0, "the client closed the connection", 12);
    const struct {
        const char* what;
        CSessionEnd::Record first;
        bool taken;
    } cases[] = {
        {"the server's end that caused the reconnect", At(Whose::ServerEnd, 0x20040, "e", 10), true},
        {"the server's code", At(Whose::Server, 0xC, "c", 10), true},
        {"a failed reconnect the close caused", At(Whose::ThisSide, 0x10006, "r", 11), true},
        {"a failure of the old connection's bytes", At(Whose::Failure, 0x10004, "a", 9), false},
    };
    for (const auto& c : cases) {
        CSessionEnd end;
        ASSERT_TRUE(end.Write(c.first, CSessionEnd::Rule::Overwrite));
        EXPECT_EQ(end.Write(settled, CSessionEnd::Rule::Settle), c.taken) << c.what;
        EXPECT_EQ(end.Get().code, c.taken ? 0u : c.first.code) << c.what;
    }
}

TEST(SessionEndRecord, ACodeIsNeverSeenWithAnotherEndsReason) {
    // A loop's failure of an earlier PDU races the receive thread's clean end: whichever writes first,
    // the failure is the end, and no reader ever sees a code with the other's reason.
    static const char* const kClean = "the end the client asked for";
    static const char* const kFailure = "rdpsnd: SNDPROLOG: BodySize cut short";
    for (int round = 0; round < 2000; ++round) {
        CSessionEnd end;
        end.Write(At(Whose::Nobody, 0, nullptr, 0), CSessionEnd::Rule::Overwrite);
        std::atomic<bool> go{false};
        std::atomic<int> mixed{0};
        std::thread clean([&] {
            while (!go.load()) {
            }
            end.Write(At(Whose::Client, 0, kClean, 100));
        });
        std::thread failure([&] {
            while (!go.load()) {
            }
            end.Write(At(Whose::Failure, 0x20010, kFailure, 50));
        });
        std::thread reader([&] {
            while (!go.load()) {
            }
            for (int i = 0; i < 50; ++i) {
                const CSessionEnd::Record r = end.Get();
                if ((r.code == 0 && r.reason == kFailure) || (r.code == 0x20010 && r.reason != kFailure)) ++mixed;
            }
        });
        go = true;
        clean.join();
        failure.join();
        reader.join();
        ASSERT_EQ(mixed.load(), 0) << "round " << round;
        const CSessionEnd::Record r = end.Get();
        ASSERT_EQ(r.code, 0x20010u) << "round " << round;
        ASSERT_STREQ(r.reason, kFailure) << "round " << round;
    }
}
