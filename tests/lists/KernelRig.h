#pragma once

#include "support/ModelServerFixture.h"

#include <gtest/gtest.h>

namespace CQ::Test {

/// The document model's server fixture for Qt Test binaries: user 42 signed
/// in, storages open, the event pump pushing to a protocol peer with a file
/// storage peer (ModelServerFixture). start() and stop() run its SetUp and
/// TearDown; GoogleTest's assertions inside them land in its ad-hoc result,
/// which failed() reads. One rig at a time per process.
///
///     CQ::Test::KernelRig m_kernel;                  // in the test object
///     m_kernel.start(); QVERIFY(!m_kernel.failed()); // initTestCase
///     m_kernel.stop();                               // cleanupTestCase
class KernelRig final : public ModelServerFixture
{
public:
    void start() { SetUp(); }
    void stop() { TearDown(); }
    [[nodiscard]] static bool failed() { return ::testing::Test::HasFailure(); }

    using ModelServerFixture::dataPath;
    using ModelServerFixture::drain;
    using ModelServerFixture::fileServer;
    using ModelServerFixture::LockedPassword;
    using ModelServerFixture::peer;
    using ModelServerFixture::placeField;
    using ModelServerFixture::pump;
    using ModelServerFixture::storedBytes;
    using ModelServerFixture::UserID;

private:
    void TestBody() override {}
};

} // namespace CQ::Test
