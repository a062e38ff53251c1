#include "protocol/operations/DocumentFromProto.h"

#include "documents/AnnotationImpl.h"
#include "documents/AnnotationStoreImpl.h"
#include "documents/DocumentContentImpl.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentParticipantManagerImpl.h"
#include "foundation/Crypto.h"
#include "protocol/ProtoConversions.h"
#include "protocol/ReplyStatus.h"
#include "protocol/operations/ProtoKernel.h"
#include "records/AnnotationData.h"
#include "support/LogCapture.h"
#include "support/ServerDocumentFixture.h"
#include "support/TestKeys.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace CQ;
using CQ::Test::TestKeys;
using ID = Object::ID;

constexpr const char* kPlainKey = "k3y-of-the-server-document-0123";
const ID kServerDocument(1, 2, 3, 4);
const ID kParent(5, 6, 7, 8);
const ID kNameField(9, 9, 9, 1);
const ID kPagesField(9, 9, 9, 2);
const ID kTextField(9, 9, 9, 3);
const ID kBrokenField(9, 9, 9, 4);
const ID kFirstNameField(9, 9, 9, 5);

std::string wrappedKey()
{
    std::string wrapped;
    EXPECT_TRUE(Crypto::encryptWithPublicKey(kPlainKey, TestKeys::user().publicKey, wrapped));
    return wrapped;
}

// A draft being created, with its key wrapped for the signed-in user.
corequill::Document draftMessage()
{
    corequill::Document message;
    idToProto(kServerDocument, *message.mutable_document_id());
    message.set_document_type(corequill::TYPE_DOCUMENT);
    message.set_state(corequill::STATE_CREATING);
    message.set_encryption_key(wrappedKey());
    return message;
}

corequill::DocumentUser& addUser(corequill::Document& message, std::int64_t userID, int role, int priority)
{
    corequill::DocumentUser& user = *message.add_participants();
    user.set_user_id(userID);
    user.set_role(role);
    user.set_priority(priority);
    return user;
}

corequill::DocumentField& addField(corequill::Document& message, const ID& id, corequill::FieldType type)
{
    corequill::DocumentField& field = *message.add_fields();
    idToProto(id, *field.mutable_field_id());
    field.set_field_type(type);
    return field;
}

class DocumentFromProtoTest : public CQ::Test::ServerDocumentFixture
{};

} // namespace

// The state word comes from the type and state together; messages that do
// not describe a live document with a key give no document.
TEST_F(DocumentFromProtoTest, StateWordAndRefusals)
{
    struct Case
    {
        const char* scenario;
        std::function<void(corequill::Document&)> change;
        std::optional<Document::State> state;
    };
    const Case cases[] = {
        {"signing document", [](auto& m) { m.set_state(corequill::STATE_SIGNING); }, Document::StateSigning},
        {"folder", [](auto& m) { m.set_state(corequill::STATE_FOLDER); }, Document::FolderFlag},
        {"template folder",
         [](auto& m) {
             m.set_document_type(corequill::TYPE_TEMPLATE);
             m.set_state(corequill::STATE_FOLDER);
         },
         Document::StateTemplate | Document::FolderFlag},
        {"archive", [](auto& m) { m.set_document_type(corequill::TYPE_ARCHIVE); }, Document::StateArchived},
        {"unknown state", [](auto& m) { m.set_state(7); }, std::nullopt},
        {"deleted", [](auto& m) { m.set_document_type(corequill::TYPE_DELETED); }, std::nullopt},
        {"no key", [](auto& m) { m.clear_encryption_key(); }, std::nullopt},
        {"neither state nor type",
         [](auto& m) {
             m.clear_state();
             m.clear_document_type();
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        corequill::Document message = draftMessage();
        c.change(message);
        const auto document = documentFromProto(message);
        ASSERT_EQ(document != nullptr, c.state.has_value());
        if (document) {
            EXPECT_EQ(document->getState(), *c.state);
        }
    }
}

// The record, content and fields: the key is unwrapped and deciphers the
// name, the page count reaches the annotation store, an annotation lands on
// its page, one whose data does not read still exists on page 0, and field
// types the kernel does not keep are passed over.
TEST_F(DocumentFromProtoTest, RecordContentAndAnnotations)
{
    corequill::Document message = draftMessage();
    idToProto(kParent, *message.mutable_parent_id());
    message.set_share_id("share-7");
    addField(message, kNameField, corequill::PROPERTY_NAME)
        .set_string_data(Crypto::encryptText("Lease", kPlainKey));
    addField(message, kPagesField, corequill::CONTENT_PDF_PAGES).set_integer_data(3);
    AnnotationData text(AnnotationData::TypeText);
    text.text = "signed here";
    text.rect = Rect{0.1, 0.2, 0.3, 0.4};
    ASSERT_TRUE(annotationToField(text, kPlainKey, 2, addField(message, kTextField, corequill::UNKNOWN)));
    addField(message, kBrokenField, corequill::ANNOTATION_CHECKBOX)
        .set_annotation_data("not enciphered JSON");
    addField(message, ID(9, 9, 9, 6), corequill::PROPERTY_TAGS).set_string_data("ignored");
    addField(message, ID(9, 9, 9, 7), static_cast<corequill::FieldType>(99));

    const auto document = documentFromProto(message);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->getID(), kServerDocument);
    EXPECT_EQ(document->getParentID(), kParent);
    EXPECT_EQ(document->getShareID(), "share-7");
    EXPECT_EQ(document->getEncryptionKey(), kPlainKey);
    EXPECT_EQ(document->getWrappedKey(), message.encryption_key());
    EXPECT_EQ(document->getName(), "Lease");
    EXPECT_EQ(document->data().nameFieldID, kNameField);

    const auto content = document->getContentImpl();
    EXPECT_EQ(content->getPageCount(), 3);
    EXPECT_EQ(content->data().pagesFieldID, kPagesField);
    const auto store = content->getAnnotationStoreImpl();
    EXPECT_EQ(store->getPageCount(), 3u);
    const AnnotationStoreData pages = store->data();
    ASSERT_EQ(pages.size(), 2u);
    ASSERT_EQ(pages.at(2).count(kTextField), 1u);
    const AnnotationData read = pages.at(2).at(kTextField)->data();
    EXPECT_EQ(read.type, AnnotationData::TypeText);
    EXPECT_EQ(read.text, "signed here");
    EXPECT_EQ(read.rect.y, 0.2);
    ASSERT_EQ(pages.at(0).count(kBrokenField), 1u);
    EXPECT_EQ(pages.at(0).at(kBrokenField)->data().type, AnnotationData::TypeCheckbox);
}

// The server's page count drives loops over pages (exports, copies, the
// editor's page list), so it is bounded when it arrives: the low 32 bits as
// before, then a negative count reads as none and one past the most a
// document may have as that most, with one line in the log.
TEST_F(DocumentFromProtoTest, PageCountIsBounded)
{
    struct Case
    {
        std::int64_t sent;
        std::int32_t kept;
        bool logged;
    };
    const Case cases[] = {
        {3, 3, false},
        {MaxPageCount, MaxPageCount, false},
        {(std::int64_t(1) << 32) + 5, 5, false},
        {MaxPageCount + 1, MaxPageCount, true},
        {INT32_MAX, MaxPageCount, true},
        {-5, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        corequill::Document message = draftMessage();
        addField(message, kPagesField, corequill::CONTENT_PDF_PAGES).set_integer_data(c.sent);
        CQ::Test::LogCapture log;
        const auto document = documentFromProto(message);
        ASSERT_TRUE(document);
        const auto content = document->getContentImpl();
        EXPECT_EQ(content->getPageCount(), c.kept);
        EXPECT_EQ(content->getAnnotationStoreImpl()->getPageCount(), static_cast<std::uint32_t>(c.kept));
        EXPECT_EQ(log.count("page count"), c.logged ? 1 : 0) << log.text();
    }
}

// Participants: the author listed last becomes the author, and of two author
// entries the last wins; an entry known by e-mail is that e-mail; a
// first-name field reaches the participant it names by e-mail, while one
// naming a user number is ignored; the list is sorted by priority.
TEST_F(DocumentFromProtoTest, ParticipantsAndTheirNames)
{
    corequill::Document message = draftMessage();
    message.set_sign_order(1);
    addUser(message, SignerID, DocumentParticipant::RoleSigner, 20);
    corequill::DocumentUser& ann = addUser(message, 0, DocumentParticipant::RoleSigner, 10);
    ann.set_email("ann@x.example");
    ann.set_level(corequill::Level_Red);
    addUser(message, 41, DocumentParticipant::RoleAuthor, 0);
    addUser(message, UserID, DocumentParticipant::RoleObserver, 0).set_is_new(1);
    corequill::DocumentField& annName = addField(message, kFirstNameField, corequill::PROPERTY_FIRST_NAME);
    annName.set_assigned_email("ann@x.example");
    annName.set_string_data(Crypto::encryptText("Ann", kPlainKey));
    corequill::DocumentField& signerName = addField(message, ID(9, 9, 9, 8), corequill::PROPERTY_FIRST_NAME);
    signerName.set_assigned_user_id(SignerID);
    signerName.set_string_data(Crypto::encryptText("Sam", kPlainKey));

    const auto document = documentFromProto(message);
    ASSERT_TRUE(document);
    const DocumentParticipantManagerData people = document->getParticipantManagerImpl()->data();
    EXPECT_EQ(people.author.id, DocumentParticipant::ID::fromUser(UserID));
    EXPECT_EQ(people.author.role, DocumentParticipant::RoleAuthor);
    EXPECT_TRUE(people.signOrder);
    ASSERT_EQ(people.participants.size(), 2u);
    EXPECT_EQ(people.participants[0].id, DocumentParticipant::ID::fromEmail("ann@x.example"));
    EXPECT_EQ(people.participants[0].fields.at(DocumentParticipant::FirstNameField),
              DocumentParticipant::Field(kFirstNameField, "Ann"));
    EXPECT_EQ(people.participants[1].id, DocumentParticipant::ID::fromUser(SignerID));
    EXPECT_TRUE(people.participants[1].fields.empty());
}

// documentInfo builds the document only from a first entry answered 200: an
// entry whose code is 0 gives none, even with a complete document.
TEST_F(DocumentFromProtoTest, DocumentInfoNeedsAnAcceptedEntry)
{
    for (const int entryCode : {0, 200}) {
        SCOPED_TRACE(entryCode);
        peer().setHandler(corequill::CQ_DOCUMENT_INFO,
                          [entryCode](const CQ::Test::ProtocolPeer::Request& request) {
                              auto reply = CQ::Test::ProtocolPeer::replyTo(request);
                              auto* entry = reply.mutable_document_info()->add_documents();
                              entry->set_error_code(entryCode);
                              *entry->mutable_document() = draftMessage();
                              return CQ::Test::ProtocolPeer::Action::send(reply);
                          });
        const auto document = ProtoKernel::getInstance()->documentInfo(kServerDocument);
        EXPECT_EQ(document != nullptr, entryCode == ReplyStatus::Ok);
        const auto requests = requestsSince();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(idFromProto(requests[0].document_info().document_id_list(0)), kServerDocument);
    }
}
