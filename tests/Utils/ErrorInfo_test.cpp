// The error-info table: one name and one meaning per value, and the ranges explained outside it.
#include "Utils/ErrorInfo.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

TEST(ErrorInfo, EveryValueHasOneNameAndAMeaning) {
    struct Row {
        uint32_t code;
        const char* name;
    };
// Expands a table entry to {value, "name"} and drops the meaning, so an entry added to the table
// is tested without a change here.
#define QEL_ROW(name, value, meaning) {value, #name},
    const Row rows[] = {QEL_ERROR_INFO_TABLE(QEL_ROW)};
#undef QEL_ROW
    std::set<uint32_t> codes;
    std::set<std::string> names;
    for (const Row& r : rows) {
        // insert().second is false when the key was already in the set, which is how a duplicate
        // code or name shows up.
        EXPECT_TRUE(codes.insert(r.code).second) << "two names for 0x" << std::hex << r.code;
        EXPECT_TRUE(names.insert(r.name).second) << r.name;
        EXPECT_STREQ(RDP::ErrorInfoName(r.code), r.name);
        EXPECT_STRNE(RDP::ErrorInfoMeaning(r.code), "unknown") << r.name;
    }
}

TEST(ErrorInfo, RangesOutsideTheTable) {
    struct Case {
        uint32_t code;
        const char* meaning;
    } cases[] = {
        {0xC0000005, "X.224 negotiation failed"},
        {0x10C9, "unknown"},
        {0x100, "server: licensing or protocol error"},
        {0x20003, "unknown"},
    };
    // A code can have a meaning through its range and still have no name: 0x100 is explained as a
    // licensing or protocol error, yet its name is null.
    for (const Case& c : cases) {
        EXPECT_STREQ(RDP::ErrorInfoMeaning(c.code), c.meaning) << std::hex << c.code;
        EXPECT_EQ(RDP::ErrorInfoName(c.code), nullptr);
    }
    EXPECT_STREQ(RDP::ErrorInfoMeaning(RDP::ErrorInfo::MalformedPdu),
                 "malformed PDU, or a PDU that does not belong to the connection's phase");
}
