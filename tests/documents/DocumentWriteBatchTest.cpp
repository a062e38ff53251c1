#include "documents/DocumentWriteBatch.h"

#include "documents/DocumentCache.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/ManagerInstances.h"
#include "storage/DocumentsStorage.h"
#include "storage/Storage.h"
#include "support/DocumentFixture.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace CQ::Test {

namespace {

// What the documents storage holds for the document, read past the cache.
std::string storedName(const Object::ID& id)
{
    DocumentsStorage::Records records;
    const auto documents = Storage::getInstance()->documentsStorage();
    if (!documents || documents->loadDocument(id, records) != Result::Ok)
        return "(no row)";
    return records.document.name;
}

// Renames the document as the event pump does: a kernel-side setter, then
// marked changed and, once handed over, the flag cleared.
void rename(const std::shared_ptr<DocumentImpl>& document, const std::string& name)
{
    document->setName(name);
    document->setChanged(true);
    document->setChanged(false);
}

} // namespace

class DocumentWriteBatchTest : public DocumentFixture
{
protected:
    // A draft of the signed-in user named `name`, written and cached.
    std::shared_ptr<DocumentImpl> stored(const std::string& name)
    {
        const auto document = newDocument();
        if (!document)
            return nullptr;
        document->setName(name);
        EXPECT_EQ(manager()->markDirty(document), Result::Ok);
        return document;
    }
};

// Changes made while a batch is open reach the storage only at its flush,
// each document once; a second batch on the thread passes everything to the
// first, and a new document is found in the batch until the flush caches
// it.
TEST_F(DocumentWriteBatchTest, ChangesWaitForTheFlush)
{
    const auto first = stored("First");
    const auto second = stored("Second");
    const auto fresh = newDocumentBy(UserID);
    ASSERT_TRUE(first && second && fresh);
    fresh->setName("Fresh");
    {
        DocumentWriteBatch batch;
        EXPECT_EQ(DocumentWriteBatch::current(), &batch);
        rename(first, "First 1");
        rename(second, "Second 1");
        rename(first, "First 2");
        {
            DocumentWriteBatch inner;
            EXPECT_EQ(DocumentWriteBatch::current(), &batch);
            rename(fresh, "Fresh 1");
            EXPECT_EQ(inner.find(fresh->getID()).get(), fresh.get());
            EXPECT_EQ(inner.flush(), Result::Ok);
        }
        EXPECT_EQ(DocumentWriteBatch::current(), &batch);
        EXPECT_EQ(batch.size(), 3u);
        EXPECT_EQ(batch.find(second->getID()).get(), second.get());
        EXPECT_EQ(storedName(first->getID()), "First");
        EXPECT_EQ(storedName(second->getID()), "Second");
        EXPECT_EQ(storedName(fresh->getID()), "(no row)");
        EXPECT_EQ(manager()->findCachedDocument(fresh->getID()), nullptr);

        EXPECT_EQ(batch.flush(), Result::Ok);
        EXPECT_EQ(batch.size(), 0u);
        EXPECT_EQ(storedName(first->getID()), "First 2");
        EXPECT_EQ(storedName(second->getID()), "Second 1");
        EXPECT_EQ(storedName(fresh->getID()), "Fresh 1");
        EXPECT_EQ(manager()->findCachedDocument(fresh->getID()).get(), fresh.get());

        // Kept again after the flush: written by the closing one.
        rename(second, "Second 2");
        EXPECT_EQ(storedName(second->getID()), "Second 1");
    }
    EXPECT_EQ(DocumentWriteBatch::current(), nullptr);
    EXPECT_EQ(storedName(second->getID()), "Second 2");
    // Without a batch a change is written at once again.
    rename(first, "First 3");
    EXPECT_EQ(storedName(first->getID()), "First 3");
}

// A document removed while kept is not written back; a document that
// cannot be written does not keep the others from being written, and it
// alone keeps its changed flag.
TEST_F(DocumentWriteBatchTest, RemovalsAndFailuresStayWithTheirDocument)
{
    const auto good = stored("Good");
    const auto broken = stored("Broken");
    const auto removed = stored("Removed");
    ASSERT_TRUE(good && broken && removed);
    {
        DocumentWriteBatch batch;
        rename(good, "Good 1");
        rename(removed, "Removed 1");
        ASSERT_EQ(manager()->cache().remove(removed->getID()), Result::Ok);
        EXPECT_EQ(batch.flush(), Result::Ok);
    }
    EXPECT_EQ(storedName(good->getID()), "Good 1");
    EXPECT_EQ(storedName(removed->getID()), "(no row)");
    {
        DocumentWriteBatch batch;
        rename(good, "Good 2");
        rename(broken, "Broken 1");
        // An author of neither participant kind cannot be stored.
        DocumentParticipant author = broken->getAuthor();
        author.id = DocumentParticipant::ID(0, {}, 0);
        broken->setAuthor(author);
        // Together they are one transaction: nothing of it is written.
        EXPECT_NE(manager()->cache().storeAll({good, broken}), Result::Ok);
        EXPECT_EQ(storedName(good->getID()), "Good 1");

        EXPECT_NE(batch.flush(), Result::Ok);
        EXPECT_EQ(batch.size(), 0u);
    }
    EXPECT_EQ(storedName(good->getID()), "Good 2");
    EXPECT_FALSE(good->hasChanges());
    EXPECT_EQ(storedName(broken->getID()), "Broken");
    EXPECT_TRUE(broken->hasChanges());
}

} // namespace CQ::Test
