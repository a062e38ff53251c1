/*
 * Plays the server side of the document model for tests, on top of the protocol peer and a storage
 * server. SetUp() resets the pump, makes it the event recorder, installs the request handlers and
 * then adds two listeners, one on the document manager and one on the pump. Tests choose what the
 * handlers answer through the setters and the serve methods, which share their state with the
 * handlers under m_serverMutex. Served documents are kept as serialised bytes, made by describe()
 * from a local document. drain() and settle() wait for the pump before a test looks at the
 * results.
 */
#include "support/ModelServerFixture.h"

#include "documents/AnnotationImpl.h"
#include "documents/AnnotationStoreImpl.h"
#include "documents/DocumentContentImpl.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/DocumentParticipantManagerImpl.h"
#include "documents/EventRecorder.h"
#include "files/manager/FileManager.h"
#include "foundation/Crypto.h"
#include "protocol/ProtoConversions.h"
#include "protocol/operations/ProtoKernel.h"
#include "support/PumpIdle.h"
#include "support/TestDocuments.h"
#include "support/TestKeys.h"
#include "sync/ProtoEventer.h"

#include <fstream>
#include <iterator>
#include <numeric>

namespace CQ::Test {

namespace {

using namespace std::chrono_literals;

constexpr int kOk = 200;

// The kinds both recording listeners hear: every document event.
std::vector<int> documentKinds()
{
    // 36 kinds counted up from 64, so 64 to 99.
    std::vector<int> kinds(36);
    std::iota(kinds.begin(), kinds.end(), 64);
    return kinds;
}

// Sets what the fields have in common, then lets `fill` store the one value that suits `type`.
// `fill` runs before this returns, so it may capture the caller's locals by reference.
void addField(corequill::Document& message, const Object::ID& fieldID, corequill::FieldType type,
              const DocumentParticipant::ID& owner,
              const std::function<void(corequill::DocumentField&)>& fill)
{
    corequill::DocumentField& field = *message.add_fields();
    idToProto(fieldID, *field.mutable_field_id());
    field.set_field_type(type);
    setFieldOwner(owner, field);
    fill(field);
}

// The participant's kind decides which identifier is written: an e-mail participant gets the
// address and a fixed level, the others the user identifier.
void describeParticipant(const DocumentParticipant& participant, corequill::DocumentUser& user)
{
    participantToProto(participant, user);
    if (participant.id.kind == DocumentParticipant::ID::EmailKind) {
        user.set_email(participant.id.email);
        user.set_level(corequill::Level_Red);
    } else {
        user.set_user_id(participant.id.userID);
    }
}

// The server's description of `document`: record, property and content
// fields, annotations and participants, texts enciphered with its key.
corequill::Document describe(DocumentImpl& document)
{
    // Comes before data() is copied, so that the copy holds the keys as this call leaves them.
    // EXPECT rather than ASSERT, because an ASSERT can't return from a function that gives back a
    // value.
    EXPECT_TRUE(document.syncEncryptionKeys());
    const DocumentData data = document.data();
    const DocumentContentData content = document.getContentImpl()->data();
    const DocumentParticipantManagerData people = document.getParticipantManagerImpl()->data();
    const std::string key = data.encryptionKey;
    // The author is named as the owner of each property and content field below.
    const DocumentParticipant::ID owner = people.author.id;

    corequill::Document message;
    idToProto(data.documentID, *message.mutable_document_id());
    // A document without a parent leaves the field unset, which a reader can tell from a zero
    // identifier.
    if (!data.parentID.isZero())
        idToProto(data.parentID, *message.mutable_parent_id());
    const ProtoDocumentState state = documentStateToProto(data.state);
    message.set_document_type(state.type);
    message.set_state(state.state);
    message.set_sign_order(people.signOrder ? 1 : 0);
    // Only the wrapped key goes into the message; the plain one just enciphers the texts here.
    message.set_encryption_key(data.wrappedKey);
    message.set_share_id(data.shareID);

    // Empty text stays empty instead of becoming the cipher text of nothing, so an unset note or
    // password is served as an empty string.
    const auto text = [&key](const std::string& plain) {
        return plain.empty() ? std::string() : Crypto::encryptText(plain, key);
    };
    addField(message, data.nameFieldID, corequill::PROPERTY_NAME, owner,
             [&](auto& field) { field.set_string_data(text(data.name)); });
    addField(message, data.noteFieldID, corequill::PROPERTY_NOTE, owner,
             [&](auto& field) { field.set_string_data(text(data.note)); });
    addField(message, data.creationDateFieldID, corequill::PROPERTY_CREATION_DATE, owner,
             [&](auto& field) { field.set_timestamp_data(data.creationDate); });
    addField(message, data.updateDateFieldID, corequill::PROPERTY_UPDATE_DATE, owner,
             [&](auto& field) { field.set_timestamp_data(data.updateDate); });
    addField(message, data.previewFieldID, corequill::PROPERTY_PREVIEW, owner,
             [&](auto& field) { idToProto(data.previewFileID, *field.mutable_file_id()); });
    addField(message, content.pdfFieldID, corequill::CONTENT_PDF, owner,
             [&](auto& field) { idToProto(content.pdfFileID, *field.mutable_file_id()); });
    addField(message, content.passwordFieldID, corequill::CONTENT_PDF_PWD, owner,
             [&](auto& field) { field.set_string_data(text(content.password)); });
    addField(message, content.pagesFieldID, corequill::CONTENT_PDF_PAGES, owner,
             [&](auto& field) { field.set_integer_data(content.pageCount); });

    // Annotations are grouped by page and then by field identifier. The page number is only the
    // outer key, so it is handed to annotationToField() separately.
    const AnnotationStoreData pages = document.getContentImpl()->getAnnotationStoreImpl()->data();
    for (const auto& [page, fields] : pages) {
        for (const auto& [fieldID, field] : fields) {
            corequill::DocumentField& entry = *message.add_fields();
            idToProto(fieldID, *entry.mutable_field_id());
            EXPECT_TRUE(annotationToField(field->data(), key, static_cast<std::int32_t>(page), entry));
        }
    }

    // The author is kept apart from the participants' list and is added first.
    describeParticipant(people.author, *message.add_participants());
    for (const DocumentParticipant& participant : people.participants)
        describeParticipant(participant, *message.add_participants());
    return message;
}

} // namespace

void ModelServerFixture::SetUp()
{
    ServerDocumentFixture::SetUp();
    // A failed ASSERT in the base SetUp() returns from that function only, so the failure has to
    // be checked here to stop this one as well.
    if (HasFatalFailure())
        return;
    // Short steps: a reply the peer holds back ends a join well within a
    // test's guard.
    ProtoKernel::getInstance()->reset(2s);
    pump()->reset();
    // From here on the pump receives the events that the document model records.
    setEventRecorder(pump());

    ASSERT_TRUE(m_storage.start());
    m_fileServer.install(peer());
    installHandlers();

    // The listeners come last, so they hear nothing of the set-up above. Comparing the two lets a
    // test tell events of the model from events of the pump.
    m_modelEvents = std::make_shared<RecordingListener>(documentKinds());
    m_pumpEvents = std::make_shared<RecordingListener>(documentKinds());
    ASSERT_EQ(DocumentManagerImpl::getInstance()->addListener(m_modelEvents), Result::Ok);
    ASSERT_EQ(pump()->addListener(m_pumpEvents), Result::Ok);
}

void ModelServerFixture::TearDown()
{
    // Replies still held back go out first, so that a request waiting for one can end rather than
    // hold up the resets below.
    peer().releaseReplies();
    DocumentManagerImpl::getInstance()->reset();
    pump()->reset();
    setEventRecorder({});
    // The listeners are null when SetUp() stopped early. The results are ignored, since the resets
    // above may already have dropped them.
    if (m_modelEvents)
        (void)DocumentManagerImpl::getInstance()->removeListener(m_modelEvents);
    if (m_pumpEvents)
        (void)pump()->removeListener(m_pumpEvents);
    ServerDocumentFixture::TearDown();
    // Stopped last, so the storage server is still there while the steps above wind down.
    m_storage.stop();
}

// Handlers that depend on a test's choices take m_serverMutex; the others build their answer from
// the request alone, or give a fixed one.
void ModelServerFixture::installHandlers()
{
    ProtocolPeer& server = peer();

    // Creations: the share identifier "S-" + the identifier; the folder the
    // request names stays the entry's folder.
    server.setHandler(corequill::CQ_DOCUMENT_CREATE, [this](const ProtocolPeer::Request& request) {
        // The code is copied under the lock and the reply is built after it is released.
        // setHandler() is used here because replyTo() needs the code when the reply is made.
        int code = kOk;
        {
            const std::lock_guard lock(m_serverMutex);
            code = m_createCode;
        }
        ProtocolPeer::Response reply = ProtocolPeer::replyTo(request, code);
        const auto& asked = request.document_create();
        auto* body = reply.mutable_document_create();
        body->set_share_id("S-" + idFromProto(asked.document_id()).toString());
        if (asked.has_parent_id())
            *body->mutable_parent_id() = asked.parent_id();
        return ProtocolPeer::Action::send(reply);
    });
    // Folders are accepted whatever setCreateCode() says; that code applies to documents only.
    server.answer(corequill::CQ_FOLDER_CREATE, [](const auto& request, auto& reply) {
        const auto& asked = request.folder_create();
        auto* body = reply.mutable_folder_create();
        body->set_share_id("S-" + idFromProto(asked.document_id()).toString());
        if (asked.has_parent_id())
            *body->mutable_parent_id() = asked.parent_id();
    });

    server.answer(corequill::CQ_DOCUMENT_INFO, [this](const auto& request, auto& reply) {
        auto* entry = reply.mutable_document_info()->add_documents();
        // A request naming no document still gets one entry, with 404 inside it. Of several
        // identifiers only the first is answered.
        if (request.document_info().document_id_list_size() == 0) {
            entry->set_error_code(404);
            return;
        }
        const auto& id = request.document_info().document_id_list(0);
        *entry->mutable_document_id() = id;
        // Held to the end of the handler, because the iterators below point into maps that a test
        // thread may change.
        const std::lock_guard lock(m_serverMutex);
        // A full description from serveDocumentByID() wins. Without one, an identifier known from
        // setServerShareID() gets a document with just the identifier and share identifier, and an
        // unknown one gets 404.
        if (const auto described = m_servedByID.find(idFromProto(id).toString());
            described != m_servedByID.end()) {
            entry->set_error_code(kOk);
            (void)entry->mutable_document()->ParseFromString(described->second);
            return;
        }
        const auto found = m_shareIDs.find(idFromProto(id).toString());
        entry->set_error_code(found == m_shareIDs.end() ? 404 : kOk);
        if (found != m_shareIDs.end()) {
            *entry->mutable_document()->mutable_document_id() = id;
            entry->mutable_document()->set_share_id(found->second);
        }
    });
    server.answer(corequill::CQ_DOCUMENT_INFO_BY_SHARE_ID, [this](const auto& request, auto& reply) {
        auto* entry = reply.mutable_document_info_by_share_id()->add_documents();
        const auto& asked = request.document_info_by_share_id();
        const std::string shareID = asked.share_id_list_size() > 0 ? asked.share_id_list(0) : std::string();
        // The share identifier is echoed before the lookup, so a 404 entry also says which one it
        // is about.
        entry->set_share_id(shareID);
        const std::lock_guard lock(m_serverMutex);
        const auto found = m_served.find(shareID);
        entry->set_error_code(found == m_served.end() ? 404 : kOk);
        if (found != m_served.end())
            (void)entry->mutable_document()->ParseFromString(found->second);
    });
    server.answer(corequill::CQ_DOCUMENT_SWITCH_STATE, [this](const auto&, auto& reply) {
        const std::lock_guard lock(m_serverMutex);
        reply.mutable_document_switch_state()->set_doc_state(m_switchState);
    });

    // What the pump sends for the other rows of documents: accepted.
    server.answer(corequill::CQ_DOCUMENT_DELETE, [](const auto& request, auto& reply) {
        auto* entry = reply.mutable_document_delete()->add_documents();
        entry->set_error_code(kOk);
        if (request.document_delete().document_id_size() > 0)
            *entry->mutable_document_id() = request.document_delete().document_id(0);
    });
    server.answer(corequill::CQ_DOCUMENT_CHANGE_PARENT, [](const auto& request, auto& reply) {
        if (request.document_change_parent().has_parent_id())
            *reply.mutable_document_change_parent()->mutable_parent_id() =
                request.document_change_parent().parent_id();
    });
    // One accepted status is sent, however many fields the request names.
    server.answer(corequill::CQ_DOCUMENT_FIELD_DELETE, [](const auto&, auto& reply) {
        reply.mutable_document_field_delete()->add_status()->set_error_code(kOk);
    });
    server.answer(corequill::CQ_DOCUMENT_USER_INVITE, [](const auto&, auto& reply) {
        reply.mutable_document_user_invite()->add_invite_statuses()->set_error_code(kOk);
    });
    // Every user asked for is a registered one with the test user's keys:
    // an invitation of a user wraps the content key with their public key.
    server.answer(corequill::CQ_USER_INFO, [](const auto& request, auto& reply) {
        auto* body = reply.mutable_user_info();
        body->set_error_code(kOk);
        // Unlike the handlers that answer the first item only, this one gives an entry for each
        // user asked for, in the order of the request.
        for (const std::int64_t id : request.user_info().user_id_list()) {
            auto* entry = body->add_user_info_list();
            entry->set_user_id(id);
            entry->set_account_status(corequill::User_Active);
            entry->set_public_key(TestKeys::user().publicKey);
            entry->set_error_code(kOk);
        }
    });
    server.answer(corequill::CQ_DOCUMENT_USER_DELETE, [](const auto&, auto& reply) {
        reply.mutable_document_user_delete()->add_delete_statuses()->set_error_code(kOk);
    });
    server.answer(corequill::CQ_FILE_DELETE, [](const auto& request, auto& reply) {
        auto* entry = reply.mutable_file_delete()->add_files();
        entry->set_error_code(kOk);
        if (request.file_delete().files_size() > 0)
            *entry->mutable_file_id() = request.file_delete().files(0).file_id();
    });
    // These four need no body of their own: the handler leaves the prepared reply as it is.
    for (const corequill::MessageType type :
         {corequill::CQ_DOCUMENT_FIELD_UPDATE, corequill::CQ_DOCUMENT_USER_UPDATE,
          corequill::CQ_DOCUMENT_MARK_AS_READ, corequill::CQ_DOCUMENT_SIGN_ORDER})
        server.answer(type, [](const auto&, auto&) {});
}

std::string ModelServerFixture::dataPath(const std::string& name)
{
    return testDocumentPath(name);
}

std::shared_ptr<ProtoEventer> ModelServerFixture::pump()
{
    return ProtoEventer::getInstance();
}

// Checks the pump until it is idle; false when that takes longer than 30 seconds.
bool ModelServerFixture::drain()
{
    return eventually(pumpIsIdle, 30s);
}

// Stops the pump only once it is idle, so no work is cut off. On false it is left running.
bool ModelServerFixture::settle()
{
    if (!drain())
        return false;
    pump()->stop();
    return true;
}

// Counts over the peer's whole record, so a test interested in one step compares the numbers from
// before and after it.
std::size_t ModelServerFixture::requestsOf(int type)
{
    std::size_t count = 0;
    for (const ProtocolPeer::Received& received : peer().received())
        count += received.request.message_type() == type ? 1 : 0;
    return count;
}

// Holds for each later document creation until it is set again, not just for the next one.
void ModelServerFixture::setCreateCode(int code)
{
    const std::lock_guard lock(m_serverMutex);
    m_createCode = code;
}

void ModelServerFixture::setSwitchState(Document::State state)
{
    const std::lock_guard lock(m_serverMutex);
    m_switchState = state;
}

// Seen only by lookups by document identifier; a lookup by share identifier needs serveDocument().
void ModelServerFixture::setServerShareID(const Document::ID& documentID, const std::string& shareID)
{
    const std::lock_guard lock(m_serverMutex);
    m_shareIDs[documentID.toString()] = shareID;
}

// Stores a snapshot: later changes to `document` are not served until this is called again, which
// replaces the entry. A failed ASSERT here ends only this method, and the calling test goes on.
void ModelServerFixture::serveDocument(const std::string& shareID,
                                       const std::shared_ptr<DocumentImpl>& document)
{
    ASSERT_TRUE(document);
    corequill::Document message = describe(*document);
    // Overrides the document's own share identifier, so that the answer matches the one it is
    // looked up by.
    message.set_share_id(shareID);
    std::string bytes;
    ASSERT_TRUE(message.SerializeToString(&bytes));
    // Taken only now, so the handlers are not kept waiting while the document is described and
    // serialised.
    const std::lock_guard lock(m_serverMutex);
    m_served[shareID] = std::move(bytes);
}

// Like serveDocument(), but found by document identifier, and the message keeps the share
// identifier the document itself has.
void ModelServerFixture::serveDocumentByID(const std::shared_ptr<DocumentImpl>& document)
{
    ASSERT_TRUE(document);
    const corequill::Document message = describe(*document);
    std::string bytes;
    ASSERT_TRUE(message.SerializeToString(&bytes));
    const std::lock_guard lock(m_serverMutex);
    m_servedByID[document->getID().toString()] = std::move(bytes);
}

std::string ModelServerFixture::storedBytes(const Object::ID& fileID) const
{
    // The root path and the name are joined as they are, so the root must end in a separator. A
    // file that can't be opened gives an empty string, the same as an empty file.
    std::ifstream in(FileManager::getInstance()->rootPath() + fileID.toString(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace CQ::Test
