#include "records/AnnotationData.h"
#include "records/Color.h"
#include "records/ContactInfo.h"
#include "records/Document.h"
#include "records/DocumentContentData.h"
#include "records/DocumentData.h"
#include "records/DocumentParticipant.h"
#include "records/DocumentParticipantManagerData.h"

#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>

using CQ::AnnotationData;
using CQ::Document;
using PID = CQ::DocumentParticipant::ID;

static_assert(std::is_same_v<CQ::Document::ID, CQ::Object::ID>);

// The state word's base state drops the pending and folder flags.
TEST(DocumentState, PlainState)
{
    const std::pair<Document::State, Document::State> cases[] = {
        {0, 0}, {5, 5}, {64, 0}, {65, 1}, {128, 0}, {130, 2}, {192, 0}, {197, 5},
    };
    for (const auto& [word, plain] : cases)
        EXPECT_EQ(Document::plainState(word), plain) << word;
}

// Participant identities: kind 1 by number, kind 2 by e-mail bytes, other
// kinds never equal, and the default is the no-participant value.
TEST(ParticipantID, EqualityAndDefaults)
{
    const PID none;
    EXPECT_EQ(none.kind, PID::UserKind);
    EXPECT_EQ(none.userID, 0);
    EXPECT_TRUE(none.email.empty());
    EXPECT_TRUE(none.isNone());
    EXPECT_EQ(none, CQ::DocumentParticipant::noParticipant());
    EXPECT_EQ(&CQ::DocumentParticipant::noParticipant(), &CQ::DocumentParticipant::noParticipant());

    struct Case
    {
        PID a;
        PID b;
        bool equal;
    };
    const Case cases[] = {
        {PID::fromUser(42), PID::fromUser(42), true},
        {PID::fromUser(42), PID::fromUser(43), false},
        {PID(42, "a@example.org", PID::UserKind), PID(42, "b@example.org", PID::UserKind), true},
        {PID::fromEmail("a@example.org"), PID::fromEmail("a@example.org"), true},
        {PID::fromEmail("a@example.org"), PID::fromEmail("A@example.org"), false},
        {PID(1, "a@example.org", PID::EmailKind), PID(2, "a@example.org", PID::EmailKind), true},
        {PID::fromUser(0), PID::fromEmail(""), false},
        {PID(7, "x", 3), PID(7, "x", 3), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.a.userID << c.a.email << " vs " << c.b.userID << c.b.email;
        EXPECT_EQ(c.a != c.b, !c.equal);
    }
}

// A new participant record and a new manager record have their defaults.
TEST(ParticipantRecords, Defaults)
{
    const CQ::DocumentParticipant participant;
    EXPECT_TRUE(participant.id.isNone());
    EXPECT_EQ(participant.status, 0);
    EXPECT_EQ(participant.role, 0);
    EXPECT_EQ(participant.color.argb(), 0xFF000000u);
    EXPECT_EQ(participant.priority, -1);
    EXPECT_TRUE(participant.fields.empty());

    const CQ::DocumentParticipantManagerData manager;
    EXPECT_EQ(manager.author, participant);
    EXPECT_TRUE(manager.participants.empty());
    EXPECT_FALSE(manager.signOrder);

    const CQ::ContactInfo contact("Ann", "Lee", "Acme", "ann@example.org", "https://img.example.org/a.png");
    EXPECT_EQ(contact.recordID, 0);
    EXPECT_EQ(contact.accountStatus, 0u);
    EXPECT_TRUE(contact.user.isNone());
}

// Colours convert to and from both 32-bit forms: 0xAARRGGBB, kept locally,
// and 0xAABBGGRR, which other devices read.
TEST(Color, ArgbAndAbgrForms)
{
    const CQ::Color orange = CQ::Color::fromArgb(0xFFC08040u);
    EXPECT_EQ(orange.red, 0xC0);
    EXPECT_EQ(orange.green, 0x80);
    EXPECT_EQ(orange.blue, 0x40);
    EXPECT_EQ(orange.alpha, 0xFF);
    EXPECT_EQ(orange.argb(), 0xFFC08040u);
    EXPECT_EQ(orange.abgr(), 0xFF4080C0u);
    EXPECT_EQ(CQ::Color::fromAbgr(0xFF4080C0u), orange);
    EXPECT_EQ(CQ::Color::fromAbgr(0x80FEC500u), (CQ::Color{0, 197, 254, 128}));
    EXPECT_EQ(CQ::Color().argb(), 0xFF000000u);
    EXPECT_EQ(CQ::Color().abgr(), 0xFF000000u);
}

namespace {

AnnotationData textField()
{
    AnnotationData data(AnnotationData::TypeText);
    data.id = CQ::Object::ID(1, 2, 3, 4);
    data.rect = {0.1, 0.2, 0.3, 0.05};
    data.owner = PID::fromEmail("signer@example.org");
    data.text = std::string(40, 't');
    data.fontColor = CQ::Color::fromArgb(0xFF102030u);
    data.fontSize = 14;
    return data;
}

} // namespace

// A field of a kind starts from that kind's defaults.
TEST(AnnotationData, KindDefaults)
{
    const AnnotationData text(AnnotationData::TypeText);
    EXPECT_EQ(text.fontName, "Font1-Regular");
    EXPECT_EQ(text.fontColor.argb(), 0xFF000000u);
    EXPECT_EQ(text.fontSize, 12u);
    EXPECT_TRUE(text.text.empty());
    EXPECT_TRUE(text.owner.isNone());

    const AnnotationData none;
    EXPECT_EQ(none.type, AnnotationData::TypeNone);
    EXPECT_TRUE(none.id.isZero());
    EXPECT_EQ(none.rect, CQ::Rect());
}

// Copying takes the common fields and only the source kind's part; a record
// of no known kind cannot be copied or moved.
TEST(AnnotationData, CopyRules)
{
    const AnnotationData source = textField();
    AnnotationData copy(source);
    EXPECT_EQ(copy, source);
    EXPECT_EQ(copy.text, std::string(40, 't'));

    // Assigning a checkbox record over a text record resets the text part.
    AnnotationData checkbox(AnnotationData::TypeCheckbox);
    checkbox.state = AnnotationData::CheckboxChecked;
    copy = checkbox;
    EXPECT_EQ(copy.type, AnnotationData::TypeCheckbox);
    EXPECT_EQ(copy.state, AnnotationData::CheckboxChecked);
    EXPECT_TRUE(copy.text.empty());
    EXPECT_EQ(copy.fontSize, 12u);

    // Moving a text record moves its strings out.
    AnnotationData moved = textField();
    AnnotationData target(std::move(moved));
    EXPECT_EQ(target.text, std::string(40, 't'));
    EXPECT_TRUE(moved.text.empty()); // NOLINT(bugprone-use-after-move)

    for (std::int32_t badType : {0, 7, -1}) {
        SCOPED_TRACE(badType);
        AnnotationData bad(badType);
        bad.id = CQ::Object::ID(9, 9, 9, 9);
        try {
            AnnotationData copied(bad);
            ADD_FAILURE() << "copy did not throw";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Unknown annotation type");
        }
        AnnotationData assigned = textField();
        EXPECT_THROW(assigned = bad, std::runtime_error);
        EXPECT_EQ(assigned.id, bad.id); // the common fields were taken first
        EXPECT_THROW(assigned = std::move(bad), std::runtime_error);
    }
}

// Record equality covers every stored field.
TEST(DocumentRecords, Equality)
{
    CQ::DocumentData a;
    a.documentID = CQ::Object::ID(1, 0, 0, 0);
    a.name = "Contract";
    a.state = Document::StateSigning | Document::PendingFlag;
    CQ::DocumentData b = a;
    EXPECT_EQ(a, b);
    b.previewFileID = CQ::Object::ID(5, 0, 0, 0);
    EXPECT_NE(a, b);

    CQ::DocumentContentData c;
    EXPECT_EQ(c.pageCount, 0);
    EXPECT_TRUE(c.pdfFileID.isZero());
    CQ::DocumentContentData d = c;
    d.password = "secret";
    EXPECT_NE(c, d);
}
