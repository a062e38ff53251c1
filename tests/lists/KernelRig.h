#pragma once

#include "documents/DocumentImpl.h"
#include "documents/DocumentManager.h"
#include "documents/PDF.h"
#include "support/ModelServerFixture.h"

#include <memory>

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

    /// A draft of three-pages.pdf with its PDF stored locally, made by the document manager;
    /// null on failure.
    [[nodiscard]] static std::shared_ptr<DocumentImpl> newDraft()
    {
        Document::ID id;
        const PDF pdf{dataPath("three-pages.pdf"), {}};
        const auto manager = DocumentManager::getInstance();
        std::shared_ptr<Document> document;
        if (manager->createDocument(pdf, 3, {}, id) != Result::Ok ||
            manager->getDocument(id, document) != Result::Ok)
            return nullptr;
        return std::dynamic_pointer_cast<DocumentImpl>(document);
    }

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
