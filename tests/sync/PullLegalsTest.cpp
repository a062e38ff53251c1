#include "files/manager/FileManager.h"
#include "protocol/ProtoConversions.h"
#include "protocol/operations/ProtoKernel.h"
#include "session/LegalsStorageImpl.h"
#include "session/SessionImpl.h"
#include "support/ModelServerFixture.h"
#include "support/RecordingListener.h"
#include "sync/ProtoEventer.h"
#include "sync/RemoteEventer.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using CQ::Object;
using CQ::Result;
using CQ::Test::ProtocolPeer;
using ID = Object::ID;

constexpr const char* kAccountKey = "account-encryption-key";

// Signed in with an account key and the user's images loaded, the file
// server at hand; a RemoteEventer listener hears kinds 32 and 33.
class PullLegalsTest : public CQ::Test::ModelServerFixture
{
protected:
    void SetUp() override
    {
        ModelServerFixture::SetUp();
        if (HasFatalFailure())
            return;
        CQ::UserKeys keys = CQ::SessionImpl::getInstance()->userKeys();
        keys.accountEncryptionKey = kAccountKey;
        CQ::SessionImpl::getInstance()->setUserKeys(keys);
        store()->loadLegals(UserID);
        ASSERT_EQ(CQ::RemoteEventer::getInstance()->addListener(m_heard), Result::Ok);
    }

    void TearDown() override
    {
        (void)CQ::RemoteEventer::getInstance()->removeListener(m_heard);
        store()->clearLegals();
        ModelServerFixture::TearDown();
    }

    static std::shared_ptr<CQ::LegalsStorageImpl> store() { return CQ::LegalsStorageImpl::getInstance(); }

    // The next legals list answers these entries, in order.
    void serveList(const std::vector<std::pair<int, ID>>& entries)
    {
        ProtocolPeer::Response reply;
        reply.set_message_type(corequill::CQ_LEGALS_LIST);
        reply.set_error_code(CQ::ProtoKernel::StatusOk);
        reply.mutable_legals_list()->set_error_code(0);
        for (const auto& [type, file] : entries) {
            auto* entry = reply.mutable_legals_list()->add_files();
            entry->set_type(type);
            CQ::idToProto(file, *entry->mutable_file());
        }
        peer().queue(corequill::CQ_LEGALS_LIST, ProtocolPeer::Action::send(reply));
    }

    std::vector<int> heardSorted() const
    {
        std::vector<int> kinds = m_heard->received();
        std::sort(kinds.begin(), kinds.end());
        return kinds;
    }

private:
    std::shared_ptr<CQ::Test::RecordingListener> m_heard =
        std::make_shared<CQ::Test::RecordingListener>(std::vector<int>{32, 33});
};

// The list names an older and a newer signature and one initials image: the
// newer signature and the initials are downloaded, stored and announced once
// each; the older signature is never fetched. Pulling the same list again
// changes and announces nothing.
TEST_F(PullLegalsTest, LaterEntryWinsAndIsAnnouncedOnce)
{
    const ID olderSignature(1, 2, 3, 4);
    const ID newerSignature(5, 6, 7, 8);
    const ID initials(9, 10, 11, 12);
    for (const ID& file : {olderSignature, newerSignature, initials})
        fileServer().hold(file, "image bytes of " + file.toString());
    const std::vector<std::pair<int, ID>> list = {{corequill::LEGALS_SIGNATURE, olderSignature},
                                                  {corequill::LEGALS_INITIALS, initials},
                                                  {corequill::LEGALS_SIGNATURE, newerSignature}};

    serveList(list);
    EXPECT_TRUE(pump()->pullLegals());
    const auto files = CQ::FileManager::getInstance();
    EXPECT_TRUE(files->isFileAvailable(newerSignature));
    EXPECT_TRUE(files->isFileAvailable(initials));
    EXPECT_FALSE(files->isFileAvailable(olderSignature));
    EXPECT_EQ(store()->fileIDs().signatureFileID, newerSignature);
    EXPECT_EQ(store()->fileIDs().initialsFileID, initials);
    EXPECT_EQ(heardSorted(), (std::vector<int>{32, 33}));

    serveList(list);
    EXPECT_TRUE(pump()->pullLegals());
    EXPECT_EQ(store()->fileIDs().signatureFileID, newerSignature);
    EXPECT_EQ(heardSorted(), (std::vector<int>{32, 33}));
}

// An empty list, and a list the server refuses, give false and change and
// announce nothing.
TEST_F(PullLegalsTest, EmptyListGivesFalse)
{
    serveList({});
    EXPECT_FALSE(pump()->pullLegals());
    ProtocolPeer::Response refused;
    refused.set_message_type(corequill::CQ_LEGALS_LIST);
    refused.set_error_code(500);
    peer().queue(corequill::CQ_LEGALS_LIST, ProtocolPeer::Action::send(refused));
    EXPECT_FALSE(pump()->pullLegals());
    EXPECT_TRUE(store()->fileIDs().signatureFileID.isZero());
    EXPECT_TRUE(heardSorted().empty());
}

} // namespace
