/*
 * Gives each document test a signed-in session with open storage and freshly reset managers, and
 * helpers to make documents and inspect the queued events. The managers are process-wide
 * singletons, so SetUp and TearDown both reset them to keep one test's state out of the next.
 */
#include "support/DocumentFixture.h"

#include "documents/ContactDirectory.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/EventRecorder.h"
#include "files/manager/FileManager.h"
#include "storage/EventFilters.h"
#include "storage/Storage.h"
#include "support/TestKeys.h"

namespace CQ::Test {

void DocumentFixture::SetUp()
{
    KernelSessionFixture::Options options;
    options.userID = UserID;
    // The session is signed in by the explicit call below, which passes the user's keys.
    options.signIn = false;
    m_kernel.emplace(options);
    m_kernel->signIn(TestKeys::userWith(UserID), userKeys());
    m_kernel->openStorage();
    FileManager::getInstance()->setRootPath(m_kernel->config().dataFolder);
    // A failure here ends SetUp; the test body is then skipped, but TearDown still runs.
    ASSERT_TRUE(FileManager::getInstance()->isReady());
    DocumentManagerImpl::getInstance()->reset();
    setEventRecorder({});
    setContactDirectory({});
}

void DocumentFixture::TearDown()
{
    DocumentManagerImpl::getInstance()->reset();
    setEventRecorder({});
    setContactDirectory({});
    FileManager::getInstance()->reset();
    // Destroyed last, after the managers that were set up on top of the session have been reset.
    m_kernel.reset();
}

KernelSessionFixture& DocumentFixture::kernel()
{
    // Valid only between SetUp and TearDown, while the optional holds a value.
    return *m_kernel;
}

UserKeys DocumentFixture::userKeys()
{
    const TestKeyPair& pair = TestKeys::user();
    UserKeys keys;
    keys.accountPassword = pair.password;
    keys.accountPublicKey = pair.publicKey;
    keys.accountPrivateKey = pair.privateKey;
    keys.accountPrivateKeySalt = pair.privateKeySalt;
    return keys;
}

// May return null: ADD_FAILURE marks the test as failed but does not stop it, so callers must
// check before using the result.
std::shared_ptr<DocumentImpl> newDocumentBy(std::int64_t author, const Document::ID& parent)
{
    std::shared_ptr<DocumentImpl> document = DocumentImpl::create(parent);
    if (!document) {
        ADD_FAILURE() << "DocumentImpl::create gave no document";
        return document;
    }
    DocumentParticipant record;
    record.id = DocumentParticipant::ID::fromUser(author);
    record.role = DocumentParticipant::RoleAuthor;
    record.status = DocumentParticipant::StatusUnread;
    document->setAuthor(record);
    return document;
}

std::shared_ptr<DocumentImpl> DocumentFixture::newDocument(const Document::ID& parent)
{
    return newDocumentBy(UserID, parent);
}

std::vector<EventsStorage::EventRow> DocumentFixture::eventRows()
{
    const auto events = Storage::getInstance()->eventsStorage();
    // Without an events storage the result is empty, just as for an empty queue.
    if (!events)
        return {};
    return events->getEventRows(SQLRequestFilters<SelectEvents>::allEvents());
}

std::vector<int> DocumentFixture::eventKinds()
{
    std::vector<int> kinds;
    for (const EventsStorage::EventRow& row : eventRows())
        kinds.push_back(std::get<0>(row).eventType);
    return kinds;
}

void DocumentFixture::clearEvents()
{
    const auto events = Storage::getInstance()->eventsStorage();
    ASSERT_TRUE(events);
    ASSERT_EQ(events->trim(0), Result::Ok);
}

} // namespace CQ::Test
