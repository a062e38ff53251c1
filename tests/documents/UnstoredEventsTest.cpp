#include "documents/DocumentImpl.h"
#include "documents/DocumentManager.h"
#include "documents/DocumentManagerImpl.h"
#include "protocol/ProtoConversions.h"
#include "storage/Storage.h"
#include "support/LogCapture.h"
#include "support/ModelServerFixture.h"
#include "support/RawDatabase.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using CQ::DocumentManager;
using CQ::DocumentManagerImpl;
using CQ::Result;
using CQ::Test::RawDatabase;
using ID = CQ::Object::ID;

// Events the events queue cannot take: what the user hears of them and what
// the next sign-in sends again.
class UnstoredEventsTest : public CQ::Test::ModelServerFixture
{
protected:
    std::string eventsFile()
    {
        return kernel().config().dataFolder + "/" + CQ::Storage::DatabaseFolderName + "/e";
    }
};

TEST_F(UnstoredEventsTest, ACreationWhoseEventIsNotStoredIsToldAndQueuedAgainAtSignIn)
{
    // With the queue refusing rows (as a full disk would), a new document's
    // creation is logged and announced as failed (78) and nothing is sent.
    // Once rows are taken again, the sign-in's re-queue sends the creation,
    // and a second one finds nothing left to send.
    CQ::Test::LogCapture log;
    RawDatabase(eventsFile())
        .exec("CREATE TRIGGER refuse BEFORE INSERT ON Events BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    ID id;
    ASSERT_EQ(DocumentManager::getInstance()->createDocument({dataPath("three-pages.pdf"), {}}, 3, ID(), id),
              Result::Ok);
    ASSERT_TRUE(drain());
    const std::vector<int> heard = modelEvents().received();
    EXPECT_NE(std::find(heard.begin(), heard.end(), 78), heard.end());
    EXPECT_EQ(log.count("event 64 of document " + id.toString() + " could not be stored"), 1) << log.text();
    EXPECT_EQ(requestsOf(corequill::CQ_DOCUMENT_CREATE), 0u);

    RawDatabase(eventsFile()).exec("DROP TRIGGER refuse");
    const auto manager = DocumentManagerImpl::getInstance();
    EXPECT_EQ(manager->requeueUnsentCreations(), 1);
    ASSERT_TRUE(drain());
    EXPECT_EQ(requestsOf(corequill::CQ_DOCUMENT_CREATE), 1u);
    EXPECT_EQ(log.count("document " + id.toString() + " never reached the server"), 1) << log.text();
    EXPECT_EQ(manager->requeueUnsentCreations(), 0);
}

} // namespace
