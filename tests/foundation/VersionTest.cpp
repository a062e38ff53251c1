#include "foundation/Version.h"

#include <string>

#include <gtest/gtest.h>

// The two version texts differ only in the minor number.
TEST(Version, Texts)
{
    EXPECT_EQ(CQ::Version::schemaVersion(), 1);
    EXPECT_EQ(CQ::Version::clientVersion(), "CoreQuill Kernel 1.1");
    EXPECT_EQ(CQ::Version::kernelVersion(), "CoreQuill Kernel 1.2");
    EXPECT_EQ(CQ::Version::versionText(10, 0), "CoreQuill Kernel 10.0");
}

// Pairs of texts and the order between them, each pair also asked the other
// way round: numbers after a shared prefix compare by value, everything else
// (and numbers of equal value) byte by byte.
TEST(Version, CompareTable)
{
    struct Case
    {
        std::string a;
        std::string b;
        int sign;
    };
    const std::string k = "CoreQuill Kernel ";
    const Case cases[] = {
        {k + "1.1", k + "1.2", -1},
        {k + "1.10", k + "1.2", 1},
        {k + "1.9", k + "1.10", -1},
        {k + "2.0", k + "10.0", -1},
        {k + "1.2", k + "1.2", 0},
        {"", "", 0},
        {"", k + "1.1", -1},
        {"", "x", -1},
        // A list that begins the other is below it.
        {k + "1.2.1", k + "1.2", 1},
        {k + "1", k + "1.0", -1},
        // Equal values, different texts: bytes decide, so 0 means equal texts.
        {k + "1.02", k + "1.2", -1},
        {k + "01.1", k + "1.1", -1},
        {k + "1.002", k + "1.2", -1},
        // Components beyond any integer type.
        {k + "1.99999999999999999999", k + "1.100000000000000000000", -1},
        {k + "1.18446744073709551617", k + "1.18446744073709551616", 1},
        // Another prefix, or a text without a trailing number: bytes, unsigned.
        {"A 1.10", "B 1.2", -1},
        {"a 1.2", "A 1.10", 1},
        {k + "1.10", "CoreQuill Kernel-1.2", -1},
        {k + "1.10 beta", k + "1.2 beta", -1},
        {k + "1.10.", k + "1.2.", -1},
        {std::string("a\xE9") + "1.1", "ab1.1", 1},
        // The number is the trailing digit groups joined by single dots.
        {"build 7.1.10", "build 7.1.9", 1},
        {"x1.10", "x1.9", 1},
        {"v1..10", "v1..2", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.a + "\" against \"" + c.b + "\"");
        const int forward = CQ::Version::compare(c.a, c.b);
        const int backward = CQ::Version::compare(c.b, c.a);
        EXPECT_EQ((forward > 0) - (forward < 0), c.sign);
        EXPECT_EQ((backward > 0) - (backward < 0), -c.sign);
    }
}
