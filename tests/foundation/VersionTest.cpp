#include "foundation/Version.h"

#include <gtest/gtest.h>

// The two version texts differ only in the minor number.
TEST(Version, Texts)
{
    EXPECT_EQ(CQ::Version::schemaVersion(), 1);
    EXPECT_EQ(CQ::Version::clientVersion(), "CoreQuill Kernel 1.1");
    EXPECT_EQ(CQ::Version::kernelVersion(), "CoreQuill Kernel 1.2");
    EXPECT_EQ(CQ::Version::versionText(10, 0), "CoreQuill Kernel 10.0");
}
