// A participant's colour reads the same on every device: what the server is
// sent for a participant, read back as another device reads it, is the
// colour the participant has here.
#include "documents/DocumentImpl.h"
#include "documents/DocumentManager.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/DocumentParticipantManagerImpl.h"
#include "protocol/ProtoConversions.h"
#include "support/ModelServerFixture.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace {

using CQ::DocumentManager;
using CQ::DocumentManagerImpl;
using CQ::DocumentParticipant;
using CQ::Result;
using ID = CQ::Object::ID;

class ParticipantColoursTest : public CQ::Test::ModelServerFixture
{
protected:
    // The colour field of each participant the server was last sent, by who
    // they are ("u" number or "e" address).
    std::map<std::string, std::int32_t> sentColourFields()
    {
        std::map<std::string, std::int32_t> fields;
        for (const auto& received : peer().received()) {
            if (!received.parsed || received.request.message_type() != corequill::CQ_DOCUMENT_USER_UPDATE)
                continue;
            for (const auto& user : received.request.document_user_update().user()) {
                fields[who(user.email().empty() ? DocumentParticipant::ID::fromUser(user.user_id())
                                                : DocumentParticipant::ID::fromEmail(user.email()))] =
                    user.color();
            }
        }
        return fields;
    }

    // The same, as another device reads each colour from the server.
    std::map<std::string, CQ::Color> sentColours()
    {
        std::map<std::string, CQ::Color> colours;
        for (const auto& [person, field] : sentColourFields()) {
            corequill::DocumentUser user;
            user.set_color(field);
            DocumentParticipant read;
            CQ::participantFromProto(user, read);
            colours[person] = read.color;
        }
        return colours;
    }

    // A new document here, with the participant manager of its kernel object.
    std::shared_ptr<CQ::DocumentParticipantManagerImpl> newDocumentsParticipants()
    {
        ID id;
        EXPECT_EQ(
            DocumentManager::getInstance()->createDocument({dataPath("three-pages.pdf"), {}}, 3, ID(), id),
            Result::Ok);
        std::shared_ptr<CQ::DocumentImpl> document;
        EXPECT_EQ(DocumentManagerImpl::getInstance()->getDocumentImpl(id, document), Result::Ok);
        return document ? document->getParticipantManagerImpl() : nullptr;
    }

    static std::string who(const DocumentParticipant::ID& id)
    {
        return id.kind == DocumentParticipant::ID::EmailKind ? "e" + id.email
                                                             : "u" + std::to_string(id.userID);
    }
};

// A new document's author and signers invited with the colours the model
// makes (enough of them that a colour beyond what the protocol carries would
// show): the server is sent each one's colour as it is here.
TEST_F(ParticipantColoursTest, TheServerGetsEachParticipantsColourAsItIsHere)
{
    const auto participants = newDocumentsParticipants();
    ASSERT_TRUE(participants);
    constexpr int kSigners = 12;
    for (int i = 0; i < kSigners; ++i) {
        DocumentParticipant participant;
        participant.id = DocumentParticipant::ID::fromEmail("signer" + std::to_string(i) + "@example.test");
        participant.role = DocumentParticipant::RoleSigner;
        participant.color = participants->generateColor();
        ASSERT_EQ(participants->inviteParticipant(participant), Result::Ok);
    }
    ASSERT_TRUE(drain());

    const std::map<std::string, CQ::Color> sent = sentColours();
    ASSERT_EQ(sent.size(), static_cast<std::size_t>(kSigners) + 1);
    const DocumentParticipant author = participants->getAuthor();
    ASSERT_EQ(sent.count(who(author.id)), 1u);
    EXPECT_EQ(sent.at(who(author.id)).argb(), author.color.argb()) << "the author";
    for (const DocumentParticipant& here : participants->data().participants) {
        SCOPED_TRACE(here.id.email);
        ASSERT_EQ(sent.count(who(here.id)), 1u);
        EXPECT_EQ(sent.at(who(here.id)).argb(), here.color.argb());
    }
}

// The author of a new document is light blue (red 0, green 197, blue 254)
// here, and the server is sent the field every device reads as that colour:
// 0x00C5FEFF, its bytes red, green, blue, alpha from the highest down.
TEST_F(ParticipantColoursTest, TheAuthorIsLightBlueHereAndOnTheServer)
{
    const auto participants = newDocumentsParticipants();
    ASSERT_TRUE(participants);
    ASSERT_TRUE(drain());

    const DocumentParticipant author = participants->getAuthor();
    EXPECT_EQ(author.color, (CQ::Color{0, 197, 254, 255}));
    const std::map<std::string, std::int32_t> sent = sentColourFields();
    ASSERT_EQ(sent.count(who(author.id)), 1u);
    EXPECT_EQ(static_cast<std::uint32_t>(sent.at(who(author.id))), 0x00C5FEFFu);
}

} // namespace
