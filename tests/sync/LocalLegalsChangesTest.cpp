// A signature or initials image set here is held against other devices'
// changes of it until the server's event for this device's own change is
// back: the row leaves the queue as soon as the server answers, and an older
// change another device made, heard by the push channel after that answer
// and before this device's own event, would otherwise put the older image
// back here while the server keeps the new one.
#include "protocol/ProtoConversions.h"
#include "protocol/ReplyStatus.h"
#include "protocol/ServerEventType.h"
#include "session/LegalsStorageImpl.h"
#include "support/Eventually.h"
#include "sync/ServerEventFixture.h"

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace CQ::Test {

namespace {

// The field types the server names the images by.
constexpr std::int32_t kInitialsImage = corequill::LEGALS_INITIALS;
constexpr std::int32_t kSignatureImage = corequill::LEGALS_SIGNATURE;

} // namespace

class LocalLegalsChangesTest : public ServerEventFixture
{
protected:
    void SetUp() override
    {
        ServerEventFixture::SetUp();
        if (HasFatalFailure())
            return;
        loadAccountImages();
        setPosition(kStart, true);
        // The server takes every image it is told of.
        peer().setHandler(corequill::CQ_LEGALS_UPDATE, [](const ProtocolPeer::Request& request) {
            ProtocolPeer::Response reply = ProtocolPeer::replyTo(request);
            reply.mutable_legals_update()->set_error_code(0);
            return ProtocolPeer::Action::send(reply);
        });
    }

    void TearDown() override
    {
        store()->clearLegals();
        ServerEventFixture::TearDown();
    }

    static std::shared_ptr<LegalsStorageImpl> store() { return LegalsStorageImpl::getInstance(); }

    // Sets the image (initials or signature) here from a new file; its
    // identifier.
    Object::ID setHere(bool signature, const std::string& name)
    {
        const std::string path = kernel().folder() / name;
        std::ofstream(path, std::ios::binary) << "image bytes of " << name;
        EXPECT_EQ(signature ? store()->setSignature(path, "") : store()->setInitials(path, ""), Result::Ok);
        return current(signature);
    }

    // From now on the server's account record names `file` as the signature
    // (else the initials).
    void serverRecordNames(bool signature, const Object::ID& file)
    {
        peer().setHandler(corequill::CQ_LEGALS_LIST, [file, signature](const ProtocolPeer::Request& request) {
            ProtocolPeer::Response reply = ProtocolPeer::replyTo(request);
            auto* entry = reply.mutable_legals_list()->add_files();
            entry->set_type(signature ? kSignatureImage : kInitialsImage);
            idToProto(file, *entry->mutable_file());
            return ProtocolPeer::Action::send(reply);
        });
    }

    static Object::ID current(bool signature)
    {
        const auto ids = store()->fileIDs();
        return signature ? ids.signatureFileID : ids.initialsFileID;
    }

    // The server's event of the image change to `file`: made on another of
    // the account's devices, or with `own` on this one. The file server holds
    // the file.
    EventInfo legalsEvent(std::int64_t id, bool signature, const Object::ID& file, bool own)
    {
        fileServer().hold(file, "image bytes of " + file.toString());
        EventInfo info = own ? ownDeviceEvent(id, ServerEventType::LegalsChanged, {})
                             : event(id, ServerEventType::LegalsChanged);
        if (!own)
            info.set_user_id(UserID);
        info.mutable_field()->set_field_type(signature ? kSignatureImage : kInitialsImage);
        idToProto(file, *info.mutable_field()->mutable_file_id());
        info.mutable_user()->set_user_id(UserID);
        return info;
    }

    void deliver(const EventInfo& info, bool pushed)
    {
        if (pushed) {
            pump()->queueEvent(info);
        } else {
            queuePage({info});
            pump()->pullLast();
        }
        ASSERT_TRUE(pullDone());
    }
};

// Set here and delivered: another device's older image, heard by the push
// channel before this device's own change is back, does not replace it; once
// the own change is back (pushed, or in a pull), a newer image of another
// device is taken. (A pull's page that reaches the server's end holds this
// device's own change too, and the collapse of the page drops the older one.)
TEST_F(LocalLegalsChangesTest, AnImageSetHereKeepsItAgainstOlderOnesUntilItsOwnEventIsBack)
{
    withoutPullsAfterDelivery(); // Each page comes with a pull the test starts.
    struct Case
    {
        const char* scenario;
        bool signature;
        bool backByPull; // the own change and the newer one come by pull, else pushed
    };
    std::int64_t next = kStart;
    for (const Case& c :
         {Case{"signature, back pushed", true, false}, Case{"signature, back by pull", true, true},
          Case{"initials, back pushed", false, false}, Case{"initials, back by pull", false, true}}) {
        SCOPED_TRACE(c.scenario);
        const std::size_t told = requestsOf(corequill::CQ_LEGALS_UPDATE);
        const Object::ID mine = setHere(c.signature, std::string("mine-") + c.scenario);
        ASSERT_TRUE(drain());
        ASSERT_EQ(requestsOf(corequill::CQ_LEGALS_UPDATE), told + 1);

        const Object::ID older(7, 7, 7, static_cast<std::uint32_t>(next));
        deliver(legalsEvent(++next, c.signature, older, false), true);
        EXPECT_EQ(current(c.signature), mine);

        deliver(legalsEvent(++next, c.signature, mine, true), c.backByPull);
        EXPECT_EQ(current(c.signature), mine);

        const Object::ID newer(8, 8, 8, static_cast<std::uint32_t>(next));
        deliver(legalsEvent(++next, c.signature, newer, false), c.backByPull);
        EXPECT_EQ(current(c.signature), newer);
    }
}

// Another device's image, pushed, is still being fetched when the user sets
// one here: the one set here is the newer, and the fetched one, once it
// comes, does not replace it.
TEST_F(LocalLegalsChangesTest, AnImageSetHereWhileAnotherDevicesIsFetchedStays)
{
    std::int64_t next = kStart;
    for (const bool signature : {true, false}) {
        SCOPED_TRACE(signature ? "signature" : "initials");
        const std::size_t fetches = requestsOf(corequill::CQ_FILE_DOWNLOAD);
        peer().holdRepliesTo(corequill::CQ_FILE_DOWNLOAD);
        const Object::ID older(7, 7, 7, static_cast<std::uint32_t>(next));
        pump()->queueEvent(legalsEvent(++next, signature, older, false));
        ASSERT_TRUE(eventually([&] { return requestsOf(corequill::CQ_FILE_DOWNLOAD) > fetches; }));

        const Object::ID mine =
            setHere(signature, std::string("set while fetching ") + (signature ? "s" : "i"));
        peer().releaseReplies();
        ASSERT_TRUE(drain());
        EXPECT_EQ(current(signature), mine);
    }
}

// The user removes an image the server holds: the server is never told of a
// removal, so its record still names the image, and this device's own event
// of it may come late. Neither brings it back; another device's later image
// is taken.
TEST_F(LocalLegalsChangesTest, ARemovedImageStaysRemovedThoughTheServerStillNamesIt)
{
    std::int64_t next = kStart;
    for (const bool signature : {true, false}) {
        SCOPED_TRACE(signature ? "signature" : "initials");
        const Object::ID mine = setHere(signature, std::string("removed ") + (signature ? "s" : "i"));
        ASSERT_TRUE(drain());
        serverRecordNames(signature, mine);
        ASSERT_EQ(signature ? store()->removeSignature() : store()->removeInitials(), Result::Ok);
        ASSERT_TRUE(drain());

        deliver(legalsEvent(++next, signature, mine, true), true);
        EXPECT_TRUE(current(signature).isZero()) << "the late event of its setting";
        fileServer().hold(mine, "image bytes");
        EXPECT_TRUE(pump()->pullLegals());
        ASSERT_TRUE(drain());
        EXPECT_TRUE(current(signature).isZero()) << "the server's record";

        const Object::ID newer(8, 8, 8, static_cast<std::uint32_t>(next));
        deliver(legalsEvent(++next, signature, newer, false), true);
        EXPECT_EQ(current(signature), newer);
    }
}

// The user removes the image while the server's record naming it is read
// and its file checked: the removal is the newer, and once its row has gone
// the record's image, checked at last, does not come back.
TEST_F(LocalLegalsChangesTest, AnImageRemovedWhileTheServersRecordIsReadStaysRemoved)
{
    for (const bool signature : {true, false}) {
        SCOPED_TRACE(signature ? "signature" : "initials");
        const Object::ID mine =
            setHere(signature, std::string("removed while read ") + (signature ? "s" : "i"));
        ASSERT_TRUE(drain());
        serverRecordNames(signature, mine);
        fileServer().hold(mine, "image bytes");
        const std::size_t checks = requestsOf(corequill::CQ_FILE_CHECK);
        peer().holdRepliesTo(corequill::CQ_FILE_CHECK);
        std::thread pull([] { EXPECT_TRUE(pump()->pullLegals()); });
        const bool checking = eventually([&] { return requestsOf(corequill::CQ_FILE_CHECK) > checks; });
        if (checking) {
            EXPECT_EQ(signature ? store()->removeSignature() : store()->removeInitials(), Result::Ok);
            EXPECT_TRUE(drain());
        }
        peer().releaseReplies();
        pull.join();
        ASSERT_TRUE(checking) << "the record's image was not checked";
        ASSERT_TRUE(drain());
        EXPECT_TRUE(current(signature).isZero());
    }
}

// A change the server refused (its answer 404: it does not hold the file)
// brings no event back: the image is not held, and another device's later
// image, pushed, is taken.
TEST_F(LocalLegalsChangesTest, ARefusedChangeHoldsNothing)
{
    peer().queue(corequill::CQ_LEGALS_UPDATE, ProtocolPeer::Action::send([] {
                     ProtocolPeer::Response reply;
                     reply.set_message_type(corequill::CQ_LEGALS_UPDATE);
                     reply.set_error_code(ReplyStatus::NotFound);
                     return reply;
                 }()));
    (void)setHere(true, "refused");
    ASSERT_TRUE(drain());
    ASSERT_EQ(requestsOf(corequill::CQ_LEGALS_UPDATE), 1u);

    const Object::ID other(9, 9, 9, 9);
    deliver(legalsEvent(kStart + 1, true, other, false), true);
    EXPECT_EQ(current(true), other);
}

} // namespace CQ::Test
