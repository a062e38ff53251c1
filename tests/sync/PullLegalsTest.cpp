#include "files/manager/FileManager.h"
#include "protocol/ProtoConversions.h"
#include "protocol/operations/ProtoKernel.h"
#include "session/LegalsStorageImpl.h"
#include "session/SessionImpl.h"
#include "storage/EventFilters.h"
#include "storage/EventsStorage.h"
#include "support/ModelServerFixture.h"
#include "support/RecordingListener.h"
#include "sync/ProtoEventer.h"
#include "sync/RemoteEventer.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using CQ::Object;
using CQ::Result;
using CQ::Test::ProtocolPeer;
using ID = Object::ID;
using Sent = std::pair<int, ID>;

constexpr const char* kAccountKey = "account-encryption-key";

// Signed in with an account key and the user's images loaded, the file
// server at hand; a RemoteEventer listener hears InitialsChanged and SignatureChanged.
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
    void serveList(const std::vector<Sent>& entries)
    {
        ProtocolPeer::Response reply;
        reply.set_message_type(corequill::CQ_LEGALS_LIST);
        reply.set_error_code(CQ::ReplyStatus::Ok);
        reply.mutable_legals_list()->set_error_code(0);
        for (const auto& [type, file] : entries) {
            auto* entry = reply.mutable_legals_list()->add_files();
            entry->set_type(type);
            CQ::idToProto(file, *entry->mutable_file());
        }
        peer().queue(corequill::CQ_LEGALS_LIST, ProtocolPeer::Action::send(reply));
    }

    // A new signature image from a file written in the session's folder;
    // its identifier.
    ID setSignature(const std::string& name)
    {
        const std::string path = kernel().folder() / name;
        std::ofstream(path, std::ios::binary) << "image bytes of " << name;
        EXPECT_EQ(store()->setSignature(path, ""), Result::Ok);
        return store()->fileIDs().signatureFileID;
    }

    // The signature updates and file deletions the server received, in
    // order, as (message type, file).
    std::vector<Sent> legalsTraffic()
    {
        std::vector<Sent> sent;
        for (const auto& received : peer().received()) {
            const ProtocolPeer::Request& request = received.request;
            if (request.message_type() == corequill::CQ_LEGALS_UPDATE)
                sent.emplace_back(request.message_type(), CQ::idFromProto(request.legals_update().file()));
            else if (request.message_type() == corequill::CQ_FILE_DELETE)
                sent.emplace_back(request.message_type(),
                                  CQ::idFromProto(request.file_delete().files(0).file_id()));
        }
        return sent;
    }

    // Pushes until a pass delivers nothing, parked rows included.
    static bool pushEverything()
    {
        pump()->pushBy(CQ::EventsStorage::Request::allEvents(), 0, {});
        return drain();
    }

    std::vector<int> heardSorted() const
    {
        std::vector<int> kinds = m_heard->received();
        std::sort(kinds.begin(), kinds.end());
        return kinds;
    }

private:
    std::shared_ptr<CQ::Test::RecordingListener> m_heard = std::make_shared<CQ::Test::RecordingListener>(
        std::vector<int>{CQ::EventKind::InitialsChanged, CQ::EventKind::SignatureChanged});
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
    const std::vector<Sent> list = {{corequill::LEGALS_SIGNATURE, olderSignature},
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
    EXPECT_EQ(heardSorted(),
              (std::vector<int>{CQ::EventKind::InitialsChanged, CQ::EventKind::SignatureChanged}));

    serveList(list);
    EXPECT_TRUE(pump()->pullLegals());
    EXPECT_EQ(store()->fileIDs().signatureFileID, newerSignature);
    EXPECT_EQ(heardSorted(),
              (std::vector<int>{CQ::EventKind::InitialsChanged, CQ::EventKind::SignatureChanged}));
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

// A new signature whose upload fails once: the server is told of it only
// once it holds its file, and the old image's file goes only after the
// server names the new one.
TEST_F(PullLegalsTest, SignatureUpdateWaitsForItsUpload)
{
    const ID first = setSignature("S1");
    ASSERT_TRUE(drain());
    ASSERT_TRUE(fileServer().uploaded(first).has_value());

    fileServer().setUploadCode(500);
    const ID second = setSignature("S2");
    ASSERT_TRUE(drain());
    const std::vector<Sent> before = legalsTraffic();
    EXPECT_EQ(std::count(before.begin(), before.end(), Sent(corequill::CQ_LEGALS_UPDATE, second)), 0);
    EXPECT_EQ(std::count(before.begin(), before.end(), Sent(corequill::CQ_FILE_DELETE, first)), 0);

    fileServer().setUploadCode(200);
    ASSERT_TRUE(pushEverything());
    EXPECT_TRUE(fileServer().uploaded(second).has_value());
    const std::vector<Sent> after = legalsTraffic();
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ(after[after.size() - 2], Sent(corequill::CQ_LEGALS_UPDATE, second));
    EXPECT_EQ(after.back(), Sent(corequill::CQ_FILE_DELETE, first));
}

// A pull while the new signature is not yet on the server (its upload
// failed) keeps the new image here; the next push tells the server of it.
TEST_F(PullLegalsTest, PullKeepsASignatureNotYetSent)
{
    const ID first = setSignature("S1");
    ASSERT_TRUE(drain());
    fileServer().hold(first, storedBytes(first));

    fileServer().setUploadCode(500);
    const ID second = setSignature("S2");
    ASSERT_TRUE(drain());
    serveList({{corequill::LEGALS_SIGNATURE, first}});
    EXPECT_TRUE(pump()->pullLegals());
    EXPECT_EQ(store()->fileIDs().signatureFileID, second);
    EXPECT_TRUE(CQ::FileManager::getInstance()->isFileAvailable(second));

    fileServer().setUploadCode(200);
    ASSERT_TRUE(pushEverything());
    EXPECT_EQ(store()->fileIDs().signatureFileID, second);
    EXPECT_TRUE(fileServer().uploaded(second).has_value());
    const std::vector<Sent> sent = legalsTraffic();
    const auto lastUpdate = std::find_if(sent.rbegin(), sent.rend(), [](const auto& entry) {
        return entry.first == corequill::CQ_LEGALS_UPDATE;
    });
    ASSERT_NE(lastUpdate, sent.rend());
    EXPECT_EQ(lastUpdate->second, second);
}

} // namespace
