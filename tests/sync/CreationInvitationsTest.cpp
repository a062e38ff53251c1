// The content key of a document's participants: the creation names them to
// the server without it, and only an invitation carries it.
#include "documents/DocumentImpl.h"
#include "documents/DocumentManager.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/DocumentParticipantManagerImpl.h"
#include "protocol/ProtoConversions.h"
#include "protocol/ServerEventType.h"
#include "storage/EventsStorage.h"
#include "storage/Storage.h"
#include "support/Eventually.h"
#include "support/ModelServerFixture.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using CQ::DocumentManager;
using CQ::DocumentManagerImpl;
using CQ::DocumentParticipant;
using CQ::Result;
using CQ::Test::eventually;
using ID = CQ::Object::ID;

class CreationInvitationsTest : public CQ::Test::ModelServerFixture
{
protected:
    // The addresses the invitations the server received named, in order.
    std::vector<std::string> invited()
    {
        std::vector<std::string> emails;
        for (const auto& received : peer().received()) {
            if (!received.parsed || received.request.message_type() != corequill::CQ_DOCUMENT_USER_INVITE)
                continue;
            for (const auto& user : received.request.document_user_invite().users())
                emails.push_back(user.email());
        }
        return emails;
    }
};

// A participant whose invitation rows never reached the queue (the process
// ended between the participant's write and its rows') still gets the content
// key: the creation names every participant to the server without it, and its
// delivery queues the invitation of each one it named without one. One whose
// row is queued is invited once. A creation the server refused named nobody:
// no invitation is queued for it.
TEST_F(CreationInvitationsTest, EveryParticipantTheCreationNamesIsInvited)
{
    const std::string signer = "ann@example.test";
    struct Case
    {
        const char* name;
        bool rowsLost;
        int createCode;
        std::vector<std::string> invited;
    };
    const std::vector<Case> cases = {{"invitation rows lost", true, 200, {signer}},
                                     {"invitation rows queued", false, 200, {signer}},
                                     {"creation refused, invitation rows lost", true, 400, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peer().clearReceived();
        setCreateCode(c.createCode);
        // The creation waits for its answer while the signer is invited.
        peer().holdReplies();
        ID id;
        ASSERT_EQ(
            DocumentManager::getInstance()->createDocument({dataPath("three-pages.pdf"), {}}, 3, ID(), id),
            Result::Ok);
        ASSERT_TRUE(eventually([&] { return requestsOf(corequill::CQ_DOCUMENT_CREATE) == 1; }));
        std::shared_ptr<CQ::DocumentImpl> document;
        ASSERT_EQ(DocumentManagerImpl::getInstance()->getDocumentImpl(id, document), Result::Ok);
        DocumentParticipant participant;
        participant.id = DocumentParticipant::ID::fromEmail(signer);
        participant.role = DocumentParticipant::RoleSigner;
        ASSERT_EQ(document->getParticipantManagerImpl()->inviteParticipant(participant), Result::Ok);
        const auto events = CQ::Storage::getInstance()->eventsStorage();
        ASSERT_TRUE(events);
        using Request = CQ::EventsStorage::Request;
        if (c.rowsLost) {
            for (const int kind : {CQ::EventKind::ParticipantInvited, CQ::EventKind::ParticipantChanged,
                                   CQ::EventKind::ParticipantFieldsChanged})
                ASSERT_EQ(events->removeEvents(Request::byDocumentID(id) &&
                                               Request::byEventType(static_cast<std::uint32_t>(kind))),
                          Result::Ok);
        }
        peer().releaseReplies();
        ASSERT_TRUE(drain());
        EXPECT_EQ(requestsOf(corequill::CQ_DOCUMENT_CREATE), 1u);
        EXPECT_EQ(invited(), c.invited);
        EXPECT_TRUE(events->getEventRows(Request::byDocumentID(id)).empty());
    }
}

// Once the creation is on the server, so are the participants it named,
// and their invitations only bring the content key. Another device's
// removal of one of them, which the server ordered after the creation, is
// applied here while the invitation still waits, and the invitation is not
// sent for someone no longer on the document: it would list them again.
TEST_F(CreationInvitationsTest, ARemovalAfterTheCreationIsNotUndoneByItsInvitation)
{
    const std::string signer = "ann@example.test";
    CQ::Test::ProtocolPeer::Response failed;
    failed.set_message_type(corequill::CQ_DOCUMENT_USER_INVITE);
    failed.set_error_code(500);
    peer().queue(corequill::CQ_DOCUMENT_USER_INVITE, CQ::Test::ProtocolPeer::Action::send(failed));
    peer().holdReplies();
    ID id;
    ASSERT_EQ(DocumentManager::getInstance()->createDocument({dataPath("three-pages.pdf"), {}}, 3, ID(), id),
              Result::Ok);
    ASSERT_TRUE(eventually([&] { return requestsOf(corequill::CQ_DOCUMENT_CREATE) == 1; }));
    std::shared_ptr<CQ::DocumentImpl> document;
    ASSERT_EQ(DocumentManagerImpl::getInstance()->getDocumentImpl(id, document), Result::Ok);
    const auto participants = document->getParticipantManagerImpl();
    DocumentParticipant participant;
    participant.id = DocumentParticipant::ID::fromEmail(signer);
    participant.role = DocumentParticipant::RoleSigner;
    ASSERT_EQ(participants->inviteParticipant(participant), Result::Ok);
    peer().releaseReplies();
    ASSERT_TRUE(drain());
    ASSERT_EQ(invited(), std::vector<std::string>{signer});

    corequill::EventListResponse::EventInfo removal;
    removal.set_event_id(500);
    removal.set_event_type(CQ::ServerEventType::ParticipantRemoved);
    removal.set_user_id(UserID);
    removal.set_device_id("another-device");
    CQ::idToProto(id, *removal.mutable_document_id());
    removal.mutable_user()->set_email(signer);
    removal.mutable_user()->set_level(corequill::Level_Red);
    removal.mutable_user()->set_role(DocumentParticipant::RoleSigner);
    pump()->queueEvent(removal);
    ASSERT_TRUE(drain());
    EXPECT_LT(participants->indexOf(participant.id), 0) << "the removal was held back by the invitation";

    pump()->pushAll();
    ASSERT_TRUE(drain());
    EXPECT_EQ(invited(), std::vector<std::string>{signer}) << "invited again after the removal";
    const auto events = CQ::Storage::getInstance()->eventsStorage();
    EXPECT_TRUE(events->getEventRows(CQ::EventsStorage::Request::byDocumentID(id)).empty());
}

} // namespace
