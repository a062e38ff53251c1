#include "export/HighlightColor.h"

#include <gtest/gtest.h>

namespace {

using CQ::Cmyk;
using CQ::DocumentParticipant;

DocumentParticipant participant(DocumentParticipant::ID id, CQ::Color colour)
{
    DocumentParticipant p;
    p.id = std::move(id);
    p.color = colour;
    return p;
}

// The box colour follows the owner: the author's light blue, a participant's
// own colour lightened towards white, grey for an owner without a record.
TEST(HighlightColor, ByOwner)
{
    CQ::DocumentParticipantManagerData byUser;
    byUser.author = participant(DocumentParticipant::ID::fromUser(7), {10, 20, 30, 255});
    byUser.participants = {
        participant(DocumentParticipant::ID::fromUser(8), {255, 0, 0, 255}),
        participant(DocumentParticipant::ID::fromEmail("b@example.com"), {0, 0, 255, 255}),
        participant(DocumentParticipant::ID::fromUser(10), {200, 100, 50, 255}),
        // A second record for the same person is never reached.
        participant(DocumentParticipant::ID::fromUser(8), {0, 255, 0, 255}),
    };
    CQ::DocumentParticipantManagerData byEmail;
    byEmail.author = participant(DocumentParticipant::ID::fromEmail("a@example.com"), {10, 20, 30, 255});
    byEmail.participants = byUser.participants;

    struct Case
    {
        const char* name;
        const CQ::DocumentParticipantManagerData* participants;
        DocumentParticipant::ID owner;
        Cmyk expected;
    };
    const Case cases[] = {
        {"author by user number",
         &byUser,
         DocumentParticipant::ID::fromUser(7),
         {64 / 255.0, 25 / 255.0, 0, 0}},
        {"author by e-mail",
         &byEmail,
         DocumentParticipant::ID::fromEmail("a@example.com"),
         {64 / 255.0, 25 / 255.0, 0, 0}},
        // 0 lightens to 191: C = 0, M = Y = (255 - 191) / 255.
        {"red participant", &byUser, DocumentParticipant::ID::fromUser(8), {0, 64 / 255.0, 64 / 255.0, 0}},
        {"e-mail participant beside an e-mail author",
         &byEmail,
         DocumentParticipant::ID::fromEmail("b@example.com"),
         {64 / 255.0, 64 / 255.0, 0, 0}},
        // 200, 100, 50 lighten to 241, 216, 203 (rounding down 41.25, 116.25,
        // 153.75), so K = 14/255 and 1 - K = 241/255.
        {"orange participant",
         &byUser,
         DocumentParticipant::ID::fromUser(10),
         {0, 25 / 241.0, 38 / 241.0, 14 / 255.0}},
        // 104 lightens to 217 (the floor of 217.25).
        {"owner without a record", &byUser, DocumentParticipant::ID::fromUser(9), {0, 0, 0, 38 / 255.0}},
        // The same number as an e-mail kind is another person.
        {"e-mail owner against a numbered author",
         &byUser,
         DocumentParticipant::ID::fromEmail("7"),
         {0, 0, 0, 38 / 255.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Cmyk colour = CQ::highlightColor(c.owner, *c.participants);
        EXPECT_NEAR(colour.cyan, c.expected.cyan, 1e-12);
        EXPECT_NEAR(colour.magenta, c.expected.magenta, 1e-12);
        EXPECT_NEAR(colour.yellow, c.expected.yellow, 1e-12);
        EXPECT_NEAR(colour.black, c.expected.black, 1e-12);
    }
}

} // namespace
