/*
 * Checks the conversions that carry ids, participants, document states, annotations and contacts
 * between the CQ types and their protobuf messages or JSON text. The expected wire values are
 * mostly written out as literals, because a round trip alone would also pass if writing and
 * reading shared the same mistake. Annotation tests build a field, have its texts enciphered with
 * one shared key, and then decrypt them or read the field back. Failure cases also check what is
 * left in the output arguments, since the annotation reader fills them step by step. The tests
 * share no changing state and can run in any order.
 */
#include "protocol/ProtoConversions.h"

#include "foundation/Crypto.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using CQ::AnnotationData;
using CQ::ContactInfo;
using ParticipantID = CQ::DocumentParticipant::ID;

// Writing and reading must use the same key, so the tests that encrypt by hand and those that go
// through the conversions all take this one.
const std::string kKey = "content-key-of-the-document";

// Builds a field as it would arrive from a peer, with JSON of the test's choosing, so that
// malformed input gets past decryption and reaches the parser. Only the type and the annotation
// data are set; a test that needs a value or an owner adds it to the returned field.
corequill::DocumentField fieldWithJson(corequill::FieldType type, const std::string& json)
{
    corequill::DocumentField field;
    field.set_field_type(type);
    field.set_annotation_data(CQ::Crypto::encryptText(json, kKey));
    return field;
}

} // namespace

// The identifier 0123…3210 splits into low = 0x0123456789abcdef and high = 0xfedcba9876543210 and back.
TEST(ProtoConversions, IdentifierHalves)
{
    const CQ::Object::ID id = CQ::Object::ID::fromString("0123456789abcdeffedcba9876543210");
    corequill::IdType proto;
    CQ::idToProto(id, proto);
    EXPECT_TRUE(proto.has_high() && proto.has_low());
    // The first sixteen digits belong in low, not in high. Exchanged halves would still survive
    // the round trip below, so only these two literals pin the order.
    EXPECT_EQ(proto.low(), 0x0123456789abcdefu);
    EXPECT_EQ(proto.high(), 0xfedcba9876543210u);
    EXPECT_EQ(CQ::idFromProto(proto), id);

    // The message is reused and still holds the halves of the previous id, so the zero id is
    // written over existing values and must leave both halves present.
    CQ::idToProto(CQ::Object::ID(), proto);
    EXPECT_TRUE(proto.has_high() && proto.has_low());
    // A message with neither half set reads as the zero id instead of failing.
    EXPECT_TRUE(CQ::idFromProto(corequill::IdType()).isZero());
}

// A colour's bytes in memory order (red, green, blue, alpha) are its 32-bit
// value 0xAABBGGRR; a participant's colour goes out as that value
// byte-reversed (red in the highest byte, limited to 127 so the signed field
// is never negative) and comes back the same way, so a colour reads alike on
// every device; a new participant reads as the author.
TEST(ProtoConversions, ParticipantColourAndRole)
{
    struct Case
    {
        const char* what;
        CQ::Color colour;
        std::uint32_t sent;
    };
    // The first row traced: the bytes 40 80 C0 FF form the value 0xFFC08040, which byte-reversed
    // is 0x4080C0FF. Red 0x7F and 0x80 sit on either side of the limit: the first passes
    // unchanged, the second becomes 0x7F.
    for (const Case& c : {Case{"blue-violet, red 0x40 kept", {0x40, 0x80, 0xC0, 0xFF}, 0x4080C0FF},
                          Case{"the author's light blue", {0, 197, 254, 255}, 0x00C5FEFF},
                          Case{"red 0xC8 limited", {0xC8, 0x20, 0x10, 0xFF}, 0x7F2010FF},
                          Case{"red 0x7F kept", {0x7F, 0, 0, 0xFF}, 0x7F0000FF},
                          Case{"transparent, red 0x80 limited", {0x80, 0xFF, 0xFF, 0}, 0x7FFFFF00}}) {
        SCOPED_TRACE(c.what);
        CQ::DocumentParticipant participant;
        participant.color = c.colour;
        participant.priority = 3;
        participant.status = CQ::DocumentParticipant::StatusSigning;
        participant.role = CQ::DocumentParticipant::RoleSigner;
        corequill::DocumentUser user;
        CQ::participantToProto(participant, user);
        // The message field is signed, so the cast allows a comparison with the unsigned literal,
        // while the next check makes sure that the stored number itself is not negative.
        EXPECT_EQ(static_cast<std::uint32_t>(user.color()), c.sent);
        EXPECT_GE(user.color(), 0);
        EXPECT_EQ(user.priority(), 3);
        EXPECT_EQ(user.status(), 3);
        EXPECT_EQ(user.role(), 3);
        // The participant was given no id, so no user id may appear in the message, and the writer
        // does not set the new-participant mark either.
        EXPECT_FALSE(user.has_user_id() || user.has_is_new());
        // Limiting red loses information: 0xC8 goes out as 0x7F and cannot come back. Only colours
        // with red up to 127 can be compared after reading.
        if (c.colour.red <= 127) {
            CQ::DocumentParticipant read;
            CQ::participantFromProto(user, read);
            EXPECT_EQ(read.color, c.colour) << "does not read back as sent";
        }
    }

    corequill::DocumentUser user;
    user.set_color(0x4080C0FF);
    user.set_role(CQ::DocumentParticipant::RoleSigner);
    CQ::DocumentParticipant participant;
    CQ::participantFromProto(user, participant);
    EXPECT_EQ(participant.color, (CQ::Color{0x40, 0x80, 0xC0, 0xFF}));
    EXPECT_EQ(participant.role, CQ::DocumentParticipant::RoleSigner);
    // The message still says RoleSigner, so the author role expected below shows that the
    // new-participant mark overrides the role field.
    user.set_is_new(1);
    // With red 0xC8 the top bit is set and the signed field is negative. The limit applies to
    // writing only; reading must take the bits as they are, including an alpha of 0x80.
    user.set_color(static_cast<std::int32_t>(0xC8201080u));
    CQ::participantFromProto(user, participant);
    EXPECT_EQ(participant.role, CQ::DocumentParticipant::RoleAuthor);
    EXPECT_EQ(participant.color, (CQ::Color{0xC8, 0x20, 0x10, 0x80}))
        << "what another server sent is read as it is";
}

// State words map to document type and state; the folder bit wins, the pending bit is ignored.
TEST(ProtoConversions, DocumentStates)
{
    struct Case
    {
        CQ::Document::State word;
        corequill::DocumentType type;
        corequill::DocumentState state;
    };
    // The low part of the word selects type and state, 64 is the folder bit and 128 the pending
    // bit. For 128 | 64 | 5, the pending bit is dropped, 5 gives a template, and the folder bit
    // replaces the creating state with the folder state while the type stays. The value 6 gives
    // the same result as 0.
    const Case cases[] = {
        {0, corequill::TYPE_DOCUMENT, corequill::STATE_CREATING},
        {1, corequill::TYPE_DOCUMENT, corequill::STATE_SIGNING},
        {2, corequill::TYPE_DOCUMENT, corequill::STATE_COMPLETED},
        {3, corequill::TYPE_ARCHIVE, corequill::STATE_ARCHIVED},
        {4, corequill::TYPE_DELETED, corequill::STATE_DELETED},
        {5, corequill::TYPE_TEMPLATE, corequill::STATE_CREATING},
        {6, corequill::TYPE_DOCUMENT, corequill::STATE_CREATING},
        {128 | 1, corequill::TYPE_DOCUMENT, corequill::STATE_SIGNING},
        {64, corequill::TYPE_DOCUMENT, corequill::STATE_FOLDER},
        {64 | 3, corequill::TYPE_ARCHIVE, corequill::STATE_FOLDER},
        {128 | 64 | 5, corequill::TYPE_TEMPLATE, corequill::STATE_FOLDER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        const CQ::ProtoDocumentState result = CQ::documentStateToProto(c.word);
        EXPECT_EQ(result.type, c.type);
        EXPECT_EQ(result.state, c.state);
    }
}

// Annotation kinds and field types map both ways; other values map to nothing.
TEST(ProtoConversions, AnnotationKindsAndFieldTypes)
{
    struct Case
    {
        std::int32_t kind;
        corequill::FieldType type;
        corequill::FieldFlag flags;
    };
    // The flag names the kind of value that goes with the field: a UUID for signature, initials
    // and free painting, and a string, timestamp or integer for the others.
    const Case cases[] = {
        {1, corequill::ANNOTATION_SIGNATURE, corequill::UUID},
        {2, corequill::ANNOTATION_INITIALS, corequill::UUID},
        {3, corequill::ANNOTATION_TEXT, corequill::STRING},
        {4, corequill::ANNOTATION_DATE, corequill::TIMESTAMP},
        {5, corequill::ANNOTATION_CHECKBOX, corequill::INTEGER32},
        {6, corequill::ANNOTATION_FREEPAINT, corequill::UUID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const auto type = CQ::fieldTypeFromAnnotationType(c.kind);
        ASSERT_TRUE(type.has_value());
        EXPECT_EQ(type->type, c.type);
        EXPECT_EQ(type->flags, c.flags);
        EXPECT_EQ(CQ::annotationTypeFromFieldType(c.type), c.kind);
    }
    // 0 and 7 lie just outside the mapped range of 1 to 6.
    EXPECT_FALSE(CQ::fieldTypeFromAnnotationType(0).has_value());
    EXPECT_FALSE(CQ::fieldTypeFromAnnotationType(7).has_value());
    // In this direction there is no optional: 0, which is no annotation kind, stands for a field
    // type that has none.
    EXPECT_EQ(CQ::annotationTypeFromFieldType(corequill::PROPERTY_NAME), 0);
    EXPECT_EQ(CQ::annotationTypeFromFieldType(corequill::LEGALS_INITIALS), 0);

    AnnotationData unknown;
    corequill::DocumentField field;
    EXPECT_FALSE(CQ::annotationToField(unknown, kKey, 1, field));
    // A refused annotation must leave the field empty, so the kind has to be checked before
    // anything is written.
    EXPECT_EQ(field.ByteSizeLong(), 0u);
}

// Every kind survives a round trip through the field with its texts enciphered;
// the JSON is compact with sorted keys, a text colour in it as its 32-bit
// value 0xAABBGGRR (blue: 0xFFFF0000), so other devices read it as blue too.
TEST(ProtoConversions, AnnotationRoundTripThroughTextCipher)
{
    // The rectangle uses powers of two, which have short exact decimal forms, so the JSON text can
    // be compared literally further down.
    AnnotationData text(AnnotationData::TypeText);
    text.rect = {0.25, 0.5, 0.125, 0.0625};
    text.owner = ParticipantID::fromEmail("signer@example.org");
    text.text = "Signed in Zürich";
    text.fontName = "Font2-Bold";
    text.fontColor = CQ::Color{0, 0, 255, 255};
    text.fontSize = 14;

    corequill::DocumentField field;
    ASSERT_TRUE(CQ::annotationToField(text, kKey, 3, field));
    EXPECT_EQ(field.field_type(), corequill::ANNOTATION_TEXT);
    EXPECT_EQ(field.field_flags(), corequill::STRING);
    // An owner known by e-mail goes into the e-mail field in plain text, unlike the text and the
    // JSON, which are enciphered.
    EXPECT_EQ(field.assigned_email(), "signer@example.org");
    EXPECT_EQ(CQ::Crypto::decryptText(field.string_data(), kKey), "Signed in Zürich");
    // The colour 4294901760 is 0xFFFF0000: alpha and blue are 0xFF, green and red are 0. The
    // comparison is on the whole string, so a change in key order, spacing or number format fails
    // here.
    EXPECT_EQ(
        CQ::Crypto::decryptText(field.annotation_data(), kKey),
        R"({"color":4294901760,"font":"Font2-Bold","frame":[0.25,0.5,0.125,0.0625],"page":3,"size":14})");

    AnnotationData date(AnnotationData::TypeDate);
    date.rect = {0.1, 0.2, 0.3, 0.4};
    date.owner = ParticipantID::fromUser(42);
    date.date = 1700000000;
    AnnotationData image(AnnotationData::TypeFreepaint);
    // One third has no finite decimal form, so the JSON must carry enough digits for the rectangle
    // to compare equal after reading.
    image.rect = {1.0 / 3, 0.7, 0.01, 0.02};
    image.fileID = CQ::Object::ID(1, 2, 3, 4);
    AnnotationData checkbox(AnnotationData::TypeCheckbox);
    checkbox.state = AnnotationData::CheckboxChecked;

    for (const AnnotationData* original : {&text, &date, &image, &checkbox}) {
        SCOPED_TRACE(original->type);
        corequill::DocumentField written;
        ASSERT_TRUE(CQ::annotationToField(*original, kKey, 7, written));
        AnnotationData read;
        // Starts at a value that was not written, so that 7 can only come from the field.
        std::int32_t page = -1;
        ASSERT_TRUE(CQ::annotationFromField(written, kKey, page, read));
        EXPECT_EQ(page, 7);
        EXPECT_EQ(read, *original);
    }
}

// Checkbox states are written as 1, 0, -1 and read back by sign.
TEST(ProtoConversions, CheckboxValues)
{
    // States other than 1 and 2 are written as -1, so the unknown state 9 comes out like 0 and
    // would read back as 0.
    const std::pair<std::uint32_t, std::int64_t> written[] = {{1, 1}, {2, 0}, {0, -1}, {9, -1}};
    for (const auto& [state, value] : written) {
        SCOPED_TRACE(state);
        AnnotationData checkbox(AnnotationData::TypeCheckbox);
        checkbox.state = state;
        corequill::DocumentField field;
        ASSERT_TRUE(CQ::annotationToField(checkbox, kKey, 0, field));
        EXPECT_EQ(field.integer_data(), value);
    }
    // Only the sign counts: 7 reads as state 1 like 1 does, -5 as state 0 like -1 does, and the
    // value 0 gives state 2.
    const std::pair<std::int64_t, std::uint32_t> read[] = {{-5, 0}, {-1, 0}, {0, 2}, {1, 1}, {7, 1}};
    for (const auto& [value, state] : read) {
        SCOPED_TRACE(value);
        corequill::DocumentField field;
        field.set_field_type(corequill::ANNOTATION_CHECKBOX);
        field.set_integer_data(value);
        AnnotationData data;
        std::int32_t page = 0;
        ASSERT_TRUE(CQ::annotationFromField(field, kKey, page, data));
        EXPECT_EQ(data.state, state);
    }
}

// Annotation JSON edge cases: what is required, what may be null, and what a failure leaves.
TEST(ProtoConversions, AnnotationJsonEdgeCases)
{
    // The page, size and font are what the output arguments must hold after the call, on failure
    // as well as on success.
    struct Case
    {
        const char* json;
        bool ok;
        std::int32_t page;
        std::uint32_t size;
        const char* font;
    };
    // The page is stored before the frame is checked, so a missing or bad frame fails with page 2
    // already set, while a missing or mistyped page leaves -1. A null size falls back to 12, but a
    // mistyped one is a failure. Without a page, even a valid size of 30 is not taken. A page of
    // 1e30 is held at the largest 32-bit value.
    const Case cases[] = {
        {R"({"page":2,"frame":[0,0,1,1],"size":null,"font":"F"})", true, 2, 12, "F"},
        {R"({"page":2,"frame":[0,0,1,1],"size":30,"color":null})", true, 2, 30, "Font1-Regular"},
        {R"({"frame":[0,0,1,1],"size":30})", false, -1, 12, "Font1-Regular"},
        {R"({"page":null,"frame":[0,0,1,1]})", false, -1, 12, "Font1-Regular"},
        {R"({"page":2})", false, 2, 12, "Font1-Regular"},
        {R"({"page":2,"frame":[0,0,1]})", false, 2, 12, "Font1-Regular"},
        {R"({"page":2,"frame":[0,null,1,1]})", false, 2, 12, "Font1-Regular"},
        {R"({"page":"2","frame":[0,0,1,1]})", false, -1, 12, "Font1-Regular"},
        {R"({"page":2,"frame":[0,0,1,1],"size":"big"})", false, 2, 12, "Font1-Regular"},
        {R"({"page":2,"frame":"wide"})", false, 2, 12, "Font1-Regular"},
        {R"({"page":1e30,"frame":[0,0,1,1]})", true, 2147483647, 12, "Font1-Regular"},
        {R"([2, [0,0,1,1]])", false, -1, 12, "Font1-Regular"},
        {"{not json", false, -1, 12, "Font1-Regular"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        corequill::DocumentField field = fieldWithJson(corequill::ANNOTATION_DATE, c.json);
        field.set_timestamp_data(99);
        AnnotationData data(AnnotationData::TypeDate);
        // Leftovers from earlier use: each row expects them replaced, by the JSON's values or by
        // the defaults 12 and Font1-Regular, even when the JSON cannot be parsed.
        data.fontSize = 40;
        data.fontName = "Old";
        std::int32_t page = -1;
        EXPECT_EQ(CQ::annotationFromField(field, kKey, page, data), c.ok);
        EXPECT_EQ(page, c.page);
        EXPECT_EQ(data.type, AnnotationData::TypeDate);
        EXPECT_EQ(data.fontSize, c.size);
        EXPECT_EQ(data.fontName, c.font);
        // The field's value is read only once its JSON has been accepted, so a failed row ends
        // with date 0 although the field holds 99.
        EXPECT_EQ(data.date, c.ok ? 99 : 0);
    }

    // A text field whose JSON lacks "page" keeps the text defaults, not the field's value.
    corequill::DocumentField text = fieldWithJson(corequill::ANNOTATION_TEXT, R"({"frame":[0,0,1,1]})");
    text.set_string_data(CQ::Crypto::encryptText("hello", kKey));
    AnnotationData data(AnnotationData::TypeText);
    data.text = "old";
    data.fontSize = 30;
    std::int32_t page = 0;
    EXPECT_FALSE(CQ::annotationFromField(text, kKey, page, data));
    EXPECT_EQ(data.text, "");
    EXPECT_EQ(data.fontName, "Font1-Regular");
    EXPECT_EQ(data.fontSize, 12u);
    EXPECT_EQ(data.fontColor.argb(), 0xFF000000u);

    // Without annotation JSON, page and rectangle stay and the value is read.
    corequill::DocumentField bare;
    bare.set_field_type(corequill::ANNOTATION_TEXT);
    bare.set_string_data(CQ::Crypto::encryptText("hello", kKey));
    bare.set_assigned_user_id(0);
    // Values the field does not carry, set here so that any overwriting would show.
    data.rect = {0.5, 0.5, 0.1, 0.1};
    data.owner = ParticipantID::fromEmail("before@example.org");
    page = 4;
    EXPECT_TRUE(CQ::annotationFromField(bare, kKey, page, data));
    EXPECT_EQ(page, 4);
    EXPECT_EQ(data.rect, (CQ::Rect{0.5, 0.5, 0.1, 0.1}));
    EXPECT_EQ(data.text, "hello");
    // A user id that is set to 0 still counts as an owner and replaces the earlier e-mail owner.
    EXPECT_EQ(data.owner, ParticipantID::fromUser(0));

    // A field that is no annotation changes nothing.
    corequill::DocumentField name =
        fieldWithJson(corequill::PROPERTY_NAME, R"({"page":1,"frame":[0,0,1,1]})");
    // The field's JSON is valid and names page 1, so the refusal must come from the field type
    // alone, before the page or any default is written.
    const AnnotationData before = data;
    EXPECT_FALSE(CQ::annotationFromField(name, kKey, page, data));
    EXPECT_EQ(data, before);
    EXPECT_EQ(page, 4);
}

// Mixed JSON lists give users for numbers and e-mails for strings; everything else is skipped.
TEST(ProtoConversions, ParticipantJsonLists)
{
    struct Case
    {
        const char* json;
        std::vector<ParticipantID> ids;
    };
    // An object contributes its values and drops its keys, and a bare number counts as a list of
    // one. Nested lists and objects are skipped, not searched, so the 3 in [3] does not appear.
    // Fractions are cut towards zero, -3.9 giving -3, and 18446744073709551615, which is 2 to the
    // 64th minus 1, wraps to -1.
    const Case cases[] = {
        {R"([12, "a@example.org", true, null, {"x":1}, [3]])",
         {ParticipantID::fromUser(12), ParticipantID::fromEmail("a@example.org")}},
        {R"({"first": 5, "second": "b@example.org"})",
         {ParticipantID::fromUser(5), ParticipantID::fromEmail("b@example.org")}},
        {"7", {ParticipantID::fromUser(7)}},
        {"-3.9", {ParticipantID::fromUser(-3)}},
        {"18446744073709551615", {ParticipantID::fromUser(-1)}},
        {"null", {}},
        {"[]", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(CQ::parseJsonList(c.json), c.ids);
    }
    EXPECT_THROW(static_cast<void>(CQ::parseJsonList("[1,")), nlohmann::json::parse_error);
    // A number beyond a double's range cannot be read either: the same parse error.
    EXPECT_THROW(static_cast<void>(CQ::parseJsonList("[1e400]")), nlohmann::json::parse_error);

    EXPECT_EQ(
        CQ::participantIdsToJson({ParticipantID::fromUser(12), ParticipantID::fromEmail("a@example.org"),
                                  ParticipantID::fromUser(-4)}),
        R"([12,"a@example.org",-4])");
    // An empty list is written as null, which parseJsonList reads as an empty list again.
    EXPECT_EQ(CQ::participantIdsToJson({}), "null");
    // Invalid UTF-8 is replaced, never thrown.
    EXPECT_EQ(CQ::participantIdsToJson({ParticipantID::fromEmail("x\xff@y")}), "[\"x\xef\xbf\xbd@y\"]");
}

// Contacts: "userid" 0 with an e-mail is an e-mail person, a non-zero "userid" a user;
// mistyped keys read as empty; the written form reads back the same.
TEST(ProtoConversions, ContactsAsJson)
{
    const std::vector<ContactInfo> contacts = CQ::contactsFromJson(R"([
        {"userid": 0, "id": 11, "firstname": "Ana", "lastname": "Lind", "company": "Lind AB",
         "email": "ana@example.org", "avatar": "https://a/1.png", "type": 3},
        null,
        {"userid": 7, "email": "bo@example.org", "firstname": 5, "type": "x", "id": "9"},
        {"userid": 0},
        {}
    ])");
    // Of the five entries that look empty or odd, only null is dropped; the empty object still
    // counts as a contact.
    ASSERT_EQ(contacts.size(), 4u);
    EXPECT_EQ(contacts[0], ContactInfo(ParticipantID::fromEmail("ana@example.org"), 11, "Ana", "Lind",
                                       "Lind AB", "ana@example.org", "https://a/1.png", 3));
    // Mistyped keys are not converted: the id "9" reads as 0 and not as 9, and the rest of the
    // entry is kept.
    EXPECT_EQ(contacts[1], ContactInfo(ParticipantID::fromUser(7), 0, "", "", "", "bo@example.org", "", 0));
    // Without an e-mail to identify the person, "userid" 0 is taken as the user with id 0.
    EXPECT_EQ(contacts[2].user, ParticipantID::fromUser(0));
    EXPECT_EQ(contacts[3], ContactInfo());

    // Unlike null, an entry that is neither null nor an object makes the whole list fail, and the
    // valid contact before it is not returned.
    EXPECT_THROW(static_cast<void>(CQ::contactsFromJson(R"([{"userid":1}, 5])")), nlohmann::json::type_error);
    EXPECT_THROW(static_cast<void>(CQ::contactsFromJson("{")), nlohmann::json::parse_error);
    // The nlohmann parser itself reports an overflowing number as out_of_range; callers of this
    // conversion get parse_error, the same type as for broken syntax.
    EXPECT_THROW(static_cast<void>(CQ::contactsFromJson(R"([{"userid":-1e400}])")),
                 nlohmann::json::parse_error);

    // The type 259 does not fit into one byte, so a value cut to eight bits would come back as 3
    // and fail the comparison.
    const std::vector<ContactInfo> written = {
        ContactInfo(ParticipantID::fromUser(7), 2, "Bo", "Ek", "", "bo@example.org", "", 1),
        ContactInfo(ParticipantID::fromEmail("ana@example.org"), 11, "Ana", "", "", "ana@example.org", "",
                    259),
    };
    const std::string json = CQ::contactsToJson(written);
    // The person known by e-mail is written with "userid" 0, which is why the e-mail must be
    // written too: reading needs it to tell that person from user 0.
    EXPECT_EQ(json, R"([{"avatar":"","company":"","email":"bo@example.org","firstname":"Bo","id":2,)"
                    R"("lastname":"Ek","type":1,"userid":7},)"
                    R"({"avatar":"","company":"","email":"ana@example.org","firstname":"Ana","id":11,)"
                    R"("lastname":"","type":259,"userid":0}])");
    EXPECT_EQ(CQ::contactsFromJson(json), written);
    EXPECT_EQ(CQ::contactsToJson({}), "null");
}
