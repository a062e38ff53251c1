// A participant this device invited, changed or removed is held against
// other devices' changes of them until the server has answered for this
// device's own change: an older addition or removal that a pull or the push
// channel brings meanwhile would otherwise undo it here while the server
// keeps it, and this device's own change, once back, is never applied here.
#include "documents/DocumentImpl.h"
#include "documents/DocumentParticipantManagerImpl.h"
#include "foundation/EventKind.h"
#include "protocol/ServerEventType.h"
#include "records/DocumentParticipant.h"
#include "storage/DocumentsStorage.h"
#include "storage/EventsStorage.h"
#include "storage/Storage.h"
#include "sync/ServerEventFixture.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace CQ::Test {

namespace {

constexpr const char* kGuest = "guest@example.test";

} // namespace

class LocalParticipantChangesTest : public ServerEventFixture
{
protected:
    using ParticipantID = DocumentParticipant::ID;

    void SetUp() override
    {
        ServerEventFixture::SetUp();
        m_document = serverDocument();
        ASSERT_TRUE(m_document);
        setPosition(kStart, true);
    }

    // The participant's addition or removal (`type`) as the server sends
    // it: made on another of the author's devices, or with `own` on this
    // one.
    EventInfo participantEvent(std::int64_t id, int type, const ParticipantID& who, bool own) const
    {
        EventInfo info =
            own ? ownDeviceEvent(id, type, m_document->getID()) : event(id, type, m_document->getID());
        if (!own)
            info.set_user_id(UserID);
        auto* user = info.mutable_user();
        if (who.kind == ParticipantID::EmailKind) {
            user->set_email(who.email);
            user->set_level(corequill::Level_Red);
        } else {
            user->set_user_id(who.userID);
        }
        user->set_role(DocumentParticipant::RoleSigner);
        user->set_status(DocumentParticipant::StatusUnread);
        return info;
    }

    // Whether the participant is on the document here, in memory and as
    // stored (a mismatch of the two fails the test).
    bool isOn(const ParticipantID& who)
    {
        const bool inMemory = m_document->getParticipantManagerImpl()->indexOf(who) >= 0;
        const DocumentsStorage::Records records = storedRecords(m_document->getID());
        const bool stored =
            std::any_of(records.participants.participants.begin(), records.participants.participants.end(),
                        [&who](const DocumentParticipant& participant) { return participant.id == who; });
        EXPECT_EQ(inMemory, stored);
        return inMemory;
    }

    std::shared_ptr<DocumentImpl> m_document;
};

// Removed or invited here while the server does not answer: another of the
// author's devices' older change of that participant (an addition, a
// removal), by pull or pushed, does not undo it. Once this device's change is
// delivered and back, a newer change of another device is applied again.
TEST_F(LocalParticipantChangesTest, AParticipantChangedHereKeepsTheChangeAgainstOlderOnes)
{
    struct Case
    {
        const char* scenario;
        bool removedHere; // else invited here
        bool pushed;      // the older change comes by the push channel, else by pull
    };
    std::int64_t next = kStart;
    for (const Case& c : {Case{"removed here, an older addition pulled", true, false},
                          Case{"removed here, an older addition pushed", true, true},
                          Case{"invited here, an older removal pulled", false, false},
                          Case{"invited here, an older removal pushed", false, true}}) {
        SCOPED_TRACE(c.scenario);
        m_document = serverDocument();
        ASSERT_TRUE(m_document);
        const auto participants = m_document->getParticipantManagerImpl();
        const ParticipantID who =
            c.removedHere ? ParticipantID::fromUser(SignerID) : ParticipantID::fromEmail(kGuest);
        const corequill::MessageType request =
            c.removedHere ? corequill::CQ_DOCUMENT_USER_DELETE : corequill::CQ_DOCUMENT_USER_INVITE;
        peer().queue(request, ProtocolPeer::Action::send(answered(request, 500)));
        if (c.removedHere) {
            ASSERT_EQ(participants->deleteParticipant(who), Result::Ok);
        } else {
            DocumentParticipant guest;
            guest.id = who;
            guest.role = DocumentParticipant::RoleSigner;
            ASSERT_EQ(participants->inviteParticipant(guest), Result::Ok);
        }
        ASSERT_TRUE(drain());
        ASSERT_EQ(isOn(who), !c.removedHere);

        const int undoing =
            c.removedHere ? ServerEventType::ParticipantAdded : ServerEventType::ParticipantRemoved;
        const EventInfo older = participantEvent(next + 1, undoing, who, false);
        if (c.pushed) {
            pump()->queueEvent(older);
            ASSERT_TRUE(pullDone());
        } else {
            pull({older});
        }
        EXPECT_EQ(isOn(who), !c.removedHere) << "the older change was applied over this device's";

        pump()->pushAll();
        ASSERT_TRUE(drain());
        const int mine =
            c.removedHere ? ServerEventType::ParticipantRemoved : ServerEventType::ParticipantAdded;
        pull({participantEvent(next + 2, mine, who, true), participantEvent(next + 3, undoing, who, false)});
        EXPECT_EQ(isOn(who), c.removedHere)
            << "a newer change of another device, after this device's was back";
        next += 3;
    }
}

// An invitation or a removal here whose answer was lost (the server carried
// it out), the process perhaps ended and started again since, comes back as
// this device's own event, with another device's newer change of that
// participant behind it. The echo answers for the row: the newer change is
// applied, and the row, delivered, is not sent again, which would undo it.
TEST_F(LocalParticipantChangesTest, AnEchoedEntryIsNotSentAgainOverANewerChange)
{
    struct Case
    {
        const char* scenario;
        bool removedHere; // else invited here
        bool restarted;   // the process ended after the lost answer and started again
        bool pushed;      // the events come by the push channel, else by pull
    };
    std::int64_t next = kStart;
    for (const Case& c : {Case{"invited here, answer lost", false, false, false},
                          Case{"invited here, answer lost, restarted", false, true, false},
                          Case{"invited here, answer lost, restarted, pushed", false, true, true},
                          Case{"removed here, answer lost", true, false, false},
                          Case{"removed here, answer lost, restarted", true, true, false},
                          Case{"removed here, answer lost, pushed", true, false, true}}) {
        SCOPED_TRACE(c.scenario);
        m_document = serverDocument();
        ASSERT_TRUE(m_document);
        const auto participants = m_document->getParticipantManagerImpl();
        const ParticipantID who =
            c.removedHere ? ParticipantID::fromUser(SignerID) : ParticipantID::fromEmail(kGuest);
        const corequill::MessageType request =
            c.removedHere ? corequill::CQ_DOCUMENT_USER_DELETE : corequill::CQ_DOCUMENT_USER_INVITE;
        peer().queue(request, ProtocolPeer::Action::send(answered(request, 500)));
        const std::size_t sentBefore = requestsOf(request);
        const std::size_t changesBefore = requestsOf(corequill::CQ_DOCUMENT_USER_UPDATE);
        if (c.removedHere) {
            ASSERT_EQ(participants->deleteParticipant(who), Result::Ok);
        } else {
            DocumentParticipant guest;
            guest.id = who;
            guest.role = DocumentParticipant::RoleSigner;
            ASSERT_EQ(participants->inviteParticipant(guest), Result::Ok);
        }
        ASSERT_TRUE(drain());
        ASSERT_EQ(requestsOf(request), sentBefore + 1);
        if (c.restarted)
            pump()->reset();

        const int mine =
            c.removedHere ? ServerEventType::ParticipantRemoved : ServerEventType::ParticipantAdded;
        const int newer =
            c.removedHere ? ServerEventType::ParticipantAdded : ServerEventType::ParticipantRemoved;
        const std::vector<EventInfo> echoed = {participantEvent(next + 1, mine, who, true),
                                               participantEvent(next + 2, newer, who, false)};
        if (c.pushed) {
            for (const EventInfo& event : echoed)
                pump()->queueEvent(event);
            ASSERT_TRUE(pullDone());
        } else {
            pull(echoed);
        }
        EXPECT_EQ(isOn(who), c.removedHere) << "another device's newer change was held back";

        pump()->pushAll();
        ASSERT_TRUE(drain());
        EXPECT_EQ(requestsOf(request), sentBefore + 1) << "the delivered row was sent again";
        // The invitation's change of the guest waits behind it: handed on
        // only once the events are applied, it finds the guest gone and is
        // not sent (a server that adds whoever an update names would have
        // them back).
        EXPECT_EQ(requestsOf(corequill::CQ_DOCUMENT_USER_UPDATE), changesBefore)
            << "a change was sent for someone the events took off";
        EXPECT_EQ(isOn(who), c.removedHere);
        EXPECT_TRUE(Storage::getInstance()
                        ->eventsStorage()
                        ->getEventRows(EventsStorage::Request::byDocumentID(m_document->getID()))
                        .empty());
        next += 2;
    }
}

// The echo of an older invitation of this device, read late, does not answer
// for a newer invitation of the same participant still queued (the removal
// between them delivered, its echo not read yet): the newer one is still to
// reach the server. Its own echo answers for it.
TEST_F(LocalParticipantChangesTest, AnOlderEchoDoesNotAnswerForANewerInvitation)
{
    withoutPullsAfterDelivery(); // Each page comes with a pull the test starts.
    const ParticipantID guest = ParticipantID::fromEmail(kGuest);
    const auto participants = m_document->getParticipantManagerImpl();
    DocumentParticipant invited;
    invited.id = guest;
    invited.role = DocumentParticipant::RoleSigner;
    ASSERT_EQ(participants->inviteParticipant(invited), Result::Ok);
    ASSERT_TRUE(drain());
    ASSERT_EQ(participants->deleteParticipant(guest), Result::Ok);
    ASSERT_TRUE(drain());
    peer().queue(corequill::CQ_DOCUMENT_USER_INVITE,
                 ProtocolPeer::Action::send(answered(corequill::CQ_DOCUMENT_USER_INVITE, 500)));
    ASSERT_EQ(participants->inviteParticipant(invited), Result::Ok);
    ASSERT_TRUE(drain());
    ASSERT_EQ(requestsOf(corequill::CQ_DOCUMENT_USER_INVITE), 2u);
    // The second invitation's row, failed, holds the guest.
    const auto queued = [this, &guest] {
        return !Storage::getInstance()
                    ->eventsStorage()
                    ->rowsHolding(EventsStorage::participantHoldKey(m_document->getID(), guest))
                    .empty();
    };
    ASSERT_TRUE(queued());

    pull({participantEvent(kStart + 1, ServerEventType::ParticipantAdded, guest, true)});
    ASSERT_TRUE(drain());
    EXPECT_TRUE(queued()) << "the first invitation's echo answered for the second";
    pull({participantEvent(kStart + 2, ServerEventType::ParticipantRemoved, guest, true)});
    ASSERT_TRUE(drain());
    EXPECT_TRUE(queued()) << "the removal's echo answered for the second invitation";
    EXPECT_TRUE(isOn(guest));

    pull({participantEvent(kStart + 3, ServerEventType::ParticipantAdded, guest, true)});
    pump()->pushAll();
    ASSERT_TRUE(drain());
    EXPECT_EQ(requestsOf(corequill::CQ_DOCUMENT_USER_INVITE), 2u) << "the second invitation was sent again";
    EXPECT_FALSE(queued());
    EXPECT_TRUE(isOn(guest));
}

// A removal the server refuses (the participant is not there: another
// device took them off first) changed nothing there, so nothing comes back
// for it: the participant is held no longer, and another device's newer
// addition is applied as it comes.
TEST_F(LocalParticipantChangesTest, ARefusedRemovalHoldsNothing)
{
    const ParticipantID signer = ParticipantID::fromUser(SignerID);
    peer().queue(corequill::CQ_DOCUMENT_USER_DELETE,
                 ProtocolPeer::Action::send(answered(corequill::CQ_DOCUMENT_USER_DELETE, 404)));
    ASSERT_EQ(m_document->getParticipantManagerImpl()->deleteParticipant(signer), Result::Ok);
    ASSERT_TRUE(drain());
    ASSERT_EQ(requestsOf(corequill::CQ_DOCUMENT_USER_DELETE), 1u);

    pump()->queueEvent(participantEvent(kStart + 1, ServerEventType::ParticipantAdded, signer, false));
    ASSERT_TRUE(pullDone());
    EXPECT_TRUE(isOn(signer));
}

// A change of a participant here (colour, role, place) holds another
// device's older change of them back, but not their removal: the server
// changes nobody who is no longer on the document, so the removal stands
// whatever the order, and the change, with nobody left to change, is not
// sent.
TEST_F(LocalParticipantChangesTest, AChangeHereHoldsOlderChangesButNotARemoval)
{
    const ParticipantID signer = ParticipantID::fromUser(SignerID);
    const auto participants = m_document->getParticipantManagerImpl();
    peer().queue(corequill::CQ_DOCUMENT_USER_UPDATE,
                 ProtocolPeer::Action::send(answered(corequill::CQ_DOCUMENT_USER_UPDATE, 500)));
    DocumentParticipant mine;
    ASSERT_EQ(participants->getParticipant(signer, mine), Result::Ok);
    mine.color = Color::fromArgb(0xFF00FF00);
    ASSERT_EQ(participants->changeParticipant(mine), Result::Ok);
    ASSERT_TRUE(drain());
    ASSERT_EQ(requestsOf(corequill::CQ_DOCUMENT_USER_UPDATE), 1u);

    EventInfo older = participantEvent(kStart + 1, ServerEventType::ParticipantChanged, signer, false);
    older.mutable_user()->set_color(0x12345678);
    pull({older});
    DocumentParticipant here;
    ASSERT_EQ(participants->getParticipant(signer, here), Result::Ok);
    EXPECT_EQ(here.color.argb(), mine.color.argb())
        << "another device's older change was applied over this device's";

    pull({participantEvent(kStart + 2, ServerEventType::ParticipantRemoved, signer, false)});
    EXPECT_FALSE(isOn(signer)) << "the removal was held back by the change here";

    pump()->pushAll();
    ASSERT_TRUE(drain());
    EXPECT_EQ(requestsOf(corequill::CQ_DOCUMENT_USER_UPDATE), 1u) << "the change was sent for nobody";
    EXPECT_TRUE(Storage::getInstance()
                    ->eventsStorage()
                    ->getEventRows(EventsStorage::Request::byDocumentID(m_document->getID()))
                    .empty());
}

// A change of a participant here holds another device's changes of them
// back; when the change then ends without coming back (dropped here, the
// participant gone; refused by the server), what the hold skipped is not
// lost: the participant takes the server's state.
TEST_F(LocalParticipantChangesTest, AChangeThatEndsUnansweredLeavesTheServersParticipant)
{
    struct Case
    {
        const char* scenario;
        bool removedMeanwhile;
        int answer;
        std::size_t sent;
    };
    const ParticipantID signer = ParticipantID::fromUser(SignerID);
    constexpr std::uint32_t kServerColour = 0xFF123456;
    std::int64_t next = kStart;
    for (const Case& c : {Case{"removed and invited again elsewhere; the change is dropped here", true, 0, 1},
                          Case{"changed elsewhere; the server refuses the change", false, 403, 2}}) {
        SCOPED_TRACE(c.scenario);
        m_document = serverDocument();
        ASSERT_TRUE(m_document);
        const auto participants = m_document->getParticipantManagerImpl();
        DocumentParticipant start;
        ASSERT_EQ(participants->getParticipant(signer, start), Result::Ok);
        // The server's description has the other device's colour.
        DocumentParticipant there = start;
        there.color = Color::fromArgb(kServerColour);
        ASSERT_EQ(participants->updateParticipant(there), Result::Ok);
        serveDocumentByID(m_document);
        ASSERT_EQ(participants->updateParticipant(start), Result::Ok);
        const std::size_t updatesBefore = requestsOf(corequill::CQ_DOCUMENT_USER_UPDATE);

        peer().queue(corequill::CQ_DOCUMENT_USER_UPDATE,
                     ProtocolPeer::Action::send(answered(corequill::CQ_DOCUMENT_USER_UPDATE, 500)));
        DocumentParticipant mine = start;
        mine.color = Color::fromArgb(0xFF00FF00);
        ASSERT_EQ(participants->changeParticipant(mine), Result::Ok);
        ASSERT_TRUE(drain());

        EventInfo theirs = participantEvent(++next, ServerEventType::ParticipantChanged, signer, false);
        theirs.mutable_user()->set_color(kServerColour);
        if (c.removedMeanwhile) {
            next += 2;
            EventInfo again = participantEvent(next, ServerEventType::ParticipantAdded, signer, false);
            again.mutable_user()->set_color(kServerColour);
            pull({participantEvent(next - 1, ServerEventType::ParticipantRemoved, signer, false)});
            ASSERT_FALSE(isOn(signer));
            pull({again});
            ASSERT_FALSE(isOn(signer)) << "the invitation again was not held back";
        } else {
            pull({theirs});
        }

        if (c.answer != 0)
            peer().queue(corequill::CQ_DOCUMENT_USER_UPDATE,
                         ProtocolPeer::Action::send(answered(corequill::CQ_DOCUMENT_USER_UPDATE, c.answer)));
        pump()->pushAll();
        ASSERT_TRUE(drain());
        ASSERT_EQ(requestsOf(corequill::CQ_DOCUMENT_USER_UPDATE), updatesBefore + c.sent);
        pull({});
        const bool on = isOn(signer);
        EXPECT_TRUE(on) << "the server's participant was lost here";
        if (!on)
            continue;
        DocumentParticipant here;
        ASSERT_EQ(participants->getParticipant(signer, here), Result::Ok);
        EXPECT_EQ(here.color.argb(), kServerColour);
        const DocumentsStorage::Records records = storedRecords(m_document->getID());
        const auto stored = std::find_if(
            records.participants.participants.begin(), records.participants.participants.end(),
            [&signer](const DocumentParticipant& participant) { return participant.id == signer; });
        ASSERT_NE(stored, records.participants.participants.end());
        EXPECT_EQ(stored->color.argb(), kServerColour);
    }
}

// A change of a participant here is delivered, its echo not read yet; a
// second change of them is written ahead and taken back (its save failed).
// Taking the second back leaves the first's hold: another device's older
// change of the participant, pushed meanwhile, does not undo the delivered
// one here (its own echo, once read, is not applied again to put it back).
TEST_F(LocalParticipantChangesTest, ATakenBackChangeLeavesTheHoldOfADeliveredOne)
{
    withoutPullsAfterDelivery(); // Each page comes with a pull the test starts.
    const ParticipantID signer = ParticipantID::fromUser(SignerID);
    const auto participants = m_document->getParticipantManagerImpl();
    DocumentParticipant mine;
    ASSERT_EQ(participants->getParticipant(signer, mine), Result::Ok);
    mine.color = Color::fromArgb(0xFF00FF00);
    ASSERT_EQ(participants->changeParticipant(mine), Result::Ok);
    ASSERT_TRUE(drain());
    ASSERT_EQ(requestsOf(corequill::CQ_DOCUMENT_USER_UPDATE), 1u);

    const StoredEvent second =
        pump()->storeParticipantEvent(EventKind::ParticipantChanged, m_document->getID(), signer);
    ASSERT_GT(second.rowID, 0);
    ASSERT_TRUE(pump()->takeBackStoredEvent(second));

    EventInfo older = participantEvent(kStart + 1, ServerEventType::ParticipantChanged, signer, false);
    older.mutable_user()->set_color(0x12345678);
    pump()->queueEvent(older);
    ASSERT_TRUE(pullDone());
    DocumentParticipant here;
    ASSERT_EQ(participants->getParticipant(signer, here), Result::Ok);
    EXPECT_EQ(here.color.argb(), mine.color.argb())
        << "another device's older change was applied over this device's delivered one";
}

} // namespace CQ::Test
