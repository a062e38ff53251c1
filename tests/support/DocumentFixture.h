#pragma once

#include "records/Document.h"
#include "session/UserKeys.h"
#include "storage/EventsStorage.h"
#include "support/KernelSessionFixture.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace CQ {
class DocumentImpl;
}

namespace CQ::Test {

/// DocumentImpl::create(parent) whose author is user `author` (kind 1,
/// role 1, status 1); a failure is added to the running test when there is
/// no document.
std::shared_ptr<DocumentImpl> newDocumentBy(std::int64_t author, const Document::ID& parent = {});

/// Base of the document model's tests: user 42 signed in through the
/// session's test hook with the keys of TestKeys::user() (public and private
/// key, salt and password in the UserKeys, so content keys can be wrapped),
/// the six storages open on plain files (empty key) in the fixture's
/// temporary folder, the file store rooted in the session's data folder, the
/// manager's cache reset, the default event recorder and contact directory
/// in place. TearDown resets the cache, uninstalls any recorder or directory,
/// resets the file store and lets the session fixture reset the singletons.
///
/// Cases that need "signed out" or "another user" make their own
/// KernelSessionFixture (one at a time per process) instead of deriving.
class DocumentFixture : public ::testing::Test
{
protected:
    static constexpr std::int64_t UserID = 42;

    void SetUp() override;
    void TearDown() override;

    KernelSessionFixture& kernel();
    /// UserKeys carrying TestKeys::user()'s key pair and password.
    static UserKeys userKeys();
    /// DocumentImpl::create(parent) whose author is the signed-in user
    /// (kind 1, UserID, role 1, status 1).
    std::shared_ptr<DocumentImpl> newDocument(const Document::ID& parent = {});
    /// The events queue's rows, oldest first, and their kinds.
    std::vector<EventsStorage::EventRow> eventRows();
    std::vector<int> eventKinds();
    void clearEvents();

private:
    std::optional<KernelSessionFixture> m_kernel;
};

} // namespace CQ::Test
