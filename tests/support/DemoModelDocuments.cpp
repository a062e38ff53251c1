// The documents, participants, fields and files of the development server's
// model. Every function here but the public reads runs with the model's
// mutex held (protocolRequest() and seed() take it).
#include "foundation/Crypto.h"
#include "protocol/ProtoConversions.h"
#include "protocol/ServerEventType.h"
#include "support/DemoModel.h"
#include "support/DemoSeed.h"
#include "support/DemoState.h"
#include "support/FileServer.h"
#include "support/FileStoragePeer.h"

#include <algorithm>
#include <chrono>
#include <openssl/rand.h>
#include <sstream>
#include <stdexcept>

namespace CQ::Test {

namespace {

using Request = corequill::CoreQuillRequest;
using Reply = corequill::CoreQuillResponse;

// These codes go into the envelope and into the entries of a batch. The error code of a reply body
// is on another scale: the bodies filled in below carry 0 there for success, even when some of
// their entries failed.
constexpr int kOk = 200;
constexpr int kBadRequest = 400;
constexpr int kForbidden = 403;
constexpr int kNotFound = 404;
constexpr int kPending = 408;

// The string is sized first because RAND_bytes writes straight into its buffer. A result other
// than 1 means the buffer can't be relied on, so it throws rather than hand out a predictable
// identifier.
std::string randomHex(std::size_t bytes)
{
    std::string raw(bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size())) != 1)
        throw std::runtime_error("No random bytes for an identifier");
    return Crypto::toHex(raw);
}

// Four 32-bit words, 16 random bytes in all, make the ID. With 128 random bits, the callers don't
// check whether the ID is already taken.
Object::ID randomID()
{
    std::uint32_t words[4] = {};
    if (RAND_bytes(reinterpret_cast<unsigned char*>(words), sizeof words) != 1)
        throw std::runtime_error("No random bytes for an identifier");
    return Object::ID(words[0], words[1], words[2], words[3]);
}

// The digest helper reads a stream, so the bytes are wrapped in one. They are held whole in
// memory, which suits the small files of a test server.
std::string md5Hex(const std::string& bytes)
{
    std::istringstream stream(bytes);
    return Crypto::md5HexOfStream(stream);
}

// Whole seconds; the cast drops the fraction. Field dates and read timestamps both use this unit.
std::int64_t now()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Starts an answer that echoes the request's message type and has no body and no published events.
// The request methods also use it for early refusals: returning a new envelope drops whatever the
// answer in progress already held.
DemoModel::ProtocolAnswer envelope(const Request& request, int code)
{
    DemoModel::ProtocolAnswer answer;
    answer.reply.set_message_type(request.message_type());
    answer.reply.set_error_code(code);
    return answer;
}

// A folder is a document like the others in m_documents, told apart by its state and not by its
// document type.
bool isFolder(const DemoDocument& document)
{
    return document.message.state() == corequill::STATE_FOLDER;
}

// The participant entry of `account` (by user or by e-mail); -1 when none.
int participantIndex(const corequill::Document& message, const DemoAccount& account)
{
    // The e-mail counts only for an entry without a user ID. An entry for user 5 doesn't match
    // account 7 even if both carry the same e-mail, so an entry bound to an account can't be
    // claimed through its address.
    for (int i = 0; i < message.participants_size(); ++i) {
        const auto& user = message.participants(i);
        if ((user.user_id() != 0 && user.user_id() == account.id) ||
            (user.user_id() == 0 && !user.email().empty() && user.email() == account.email))
            return i;
    }
    return -1;
}

// The entry naming the same person as `user` (user id, else e-mail); -1 when none.
int entryOf(const corequill::Document& message, std::int64_t userID, const std::string& email)
{
    // Unlike participantIndex(), this compares the identity exactly as the request gives it.
    // Asking for user 7 doesn't find an entry held by e-mail alone, even when that e-mail belongs
    // to account 7.
    for (int i = 0; i < message.participants_size(); ++i) {
        const auto& entry = message.participants(i);
        if (userID != 0 ? entry.user_id() == userID : (entry.user_id() == 0 && entry.email() == email))
            return i;
    }
    return -1;
}

// The has_ checks matter because an unset protobuf field reads as a default value. Without them a
// field assigned to nobody could compare equal to an account with an empty e-mail.
bool assignedTo(const corequill::DocumentField& field, const DemoAccount& account)
{
    return (field.has_assigned_user_id() && field.assigned_user_id() == account.id) ||
           (field.has_assigned_email() && field.assigned_email() == account.email);
}

// IDs are compared in their converted form. The index stays good until a field is removed from the
// message; -1 means there is no such field.
int fieldIndex(const corequill::Document& message, const Object::ID& fieldID)
{
    for (int i = 0; i < message.fields_size(); ++i) {
        if (idFromProto(message.fields(i).field_id()) == fieldID)
            return i;
    }
    return -1;
}

// The later fields move down by one, so indices and references taken before the call no longer
// point at the same field. A loop that removes while it walks must go from the end to the start.
void removeFieldAt(corequill::Document& message, int index)
{
    message.mutable_fields()->DeleteSubrange(index, 1);
}

// Shifts the later participants down by one, as removeFieldAt() does for fields. Finish with any
// reference to the entry before calling this.
void removeParticipantAt(corequill::Document& message, int index)
{
    message.mutable_participants()->DeleteSubrange(index, 1);
}

bool isSigner(const corequill::DocumentUser& user)
{
    return user.role() == corequill::Role_Signer;
}

// Answers a batch of file entries: each reply entry of `body` names its
// asked file, and `fill(asked, entry, file id)` sets its code and the rest.
template <typename ReplyBody, typename AskedFiles, typename Fill>
void eachFile(ReplyBody* body, const AskedFiles& files, Fill fill)
{
    // This 0 covers the batch as a whole. A bad file shows up in its own entry and doesn't stop
    // the others.
    body->set_error_code(0);
    for (const auto& asked : files) {
        auto& entry = *body->add_files();
        *entry.mutable_file_id() = asked.file_id();
        fill(asked, entry, idFromProto(asked.file_id()));
    }
}

// Answers a batch of document entries: each reply entry of `body` names its
// asked document and is 404 when `find` has none for the caller; else
// `fill(entry, document)` sets its code and the rest.
template <typename ReplyBody, typename AskedIDs, typename Find, typename Fill>
void eachDocument(ReplyBody* body, const AskedIDs& ids, Find find, Fill fill)
{
    body->set_error_code(0);
    for (const auto& id : ids) {
        auto& entry = *body->add_documents();
        *entry.mutable_document_id() = id;
        // `find` gives a pointer into the model, so `fill` works on the stored document and its
        // changes stick. The lookup is made anew for each ID: in a deletion that names one
        // document twice, the first entry gets 200 and the second 404, since the document is no
        // longer visible by then.
        DemoDocument* document = find(idFromProto(id));
        if (!document) {
            entry.set_error_code(kNotFound);
            continue;
        }
        fill(entry, *document);
    }
}

// The priority after every one the document holds, whatever the role: the
// next in order of invitation.
std::int32_t nextPriority(const corequill::Document& message)
{
    // Starting from 0 makes 1 the lowest result. Priorities 0, 1 and 3 give 4: gaps left by
    // removed participants are not filled, so the newcomer comes after everyone.
    std::int32_t last = 0;
    for (const auto& participant : message.participants())
        last = std::max(last, participant.priority());
    return last + 1;
}

// The signers' indices, by priority (then order of invitation).
std::vector<int> signersInOrder(const corequill::Document& message)
{
    std::vector<int> signers;
    // Indices are collected rather than pointers, so the caller can go on to change the
    // participants through the message. They hold as long as no participant is removed.
    for (int i = 0; i < message.participants_size(); ++i) {
        if (isSigner(message.participants(i)))
            signers.push_back(i);
    }
    // The sort must be stable for equal priorities to keep the order of invitation. With an author
    // at index 0 and signers at 1, 2 and 3 of priorities 2, 1 and 1, the result is 2, 3, 1.
    std::stable_sort(signers.begin(), signers.end(), [&message](int a, int b) {
        return message.participants(a).priority() < message.participants(b).priority();
    });
    return signers;
}

} // namespace

// Returns a copy made under the lock, so the caller can read it while requests go on changing the
// model. It doesn't look at visibility or at the deleted flag: a deleted document is still
// returned.
std::optional<DemoDocument> DemoModel::document(const Object::ID& id) const
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_documents.find(id.toString());
    if (found == m_documents.end())
        return std::nullopt;
    return found->second;
}

// Applies the same visibleTo() rule as the protocol requests, so a test sees the list the account
// would be served. An unknown account gets an empty list, not an error.
std::vector<Object::ID> DemoModel::documentsVisibleTo(std::int64_t accountID) const
{
    const std::lock_guard lock(m_mutex);
    std::vector<Object::ID> visible;
    const auto account = m_accounts.find(accountID);
    if (account == m_accounts.end())
        return visible;
    for (const auto& [key, document] : m_documents) {
        if (visibleTo(document, account->second))
            visible.push_back(idFromProto(document.message.document_id()));
    }
    return visible;
}

// Gives the record of an approved file: size, hash, uploader and document. An upload still waiting
// for its approval is not in m_files and gives nullopt.
std::optional<DemoFile> DemoModel::file(const Object::ID& id) const
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_files.find(id.toString());
    if (found == m_files.end())
        return std::nullopt;
    return found->second;
}

// Makes a file vanish from the server while the documents that name it keep their fields, so a
// download of it then answers 404.
bool DemoModel::loseFile(const Object::ID& id)
{
    const std::lock_guard lock(m_mutex);
    // The pending upload and both stored copies go before the record is looked up. A file that was
    // announced but not approved is therefore dropped too, although the result is then false.
    m_pendingUploads.erase(id.toString());
    m_storage.removeFile(FileServer::uploadPath(id));
    m_storage.removeFile(FileServer::storedPath(id));
    if (m_files.erase(id.toString()) == 0)
        return false;
    m_state.removeFile(id);
    saveLater();
    return true;
}

// The ID is set by the other overload, which creates the seed document.
Object::ID DemoModel::seedDocument() const
{
    const std::lock_guard lock(m_mutex);
    return m_seedDocument;
}

// The one test of access to a document; the document requests, the event recipients and the public
// list all go through it. Changing it changes who is answered and who is notified.
bool DemoModel::visibleTo(const DemoDocument& document, const DemoAccount& account) const
{
    // Both marks win over what follows. A deleted document is hidden even from its author, and an
    // account in removedFor doesn't see the document although its participant entry is still
    // there.
    if (document.deleted || document.removedFor.count(account.id) != 0)
        return false;
    return document.authorID == account.id || participantIndex(document.message, account) >= 0;
}

// Gives the document's content key sealed for this account, or an empty string when there is none.
// It may store a newly sealed key, so callers note beforehand whether one was held and ask for a
// save if that changed.
std::string DemoModel::keyFor(DemoDocument& document, const DemoAccount& account)
{
    const auto wrapped = document.wrappedKeys.find(account.id);
    if (wrapped != document.wrappedKeys.end())
        return wrapped->second;
    // Someone invited by e-mail may have had no account at the time, so the inviter's key was
    // stored unsealed under the address. It can be sealed once an account with that address asks
    // for the document.
    const auto plain = document.plainKeys.find(account.email);
    if (plain == document.plainKeys.end())
        return {};
    std::string sealed;
    // A failed or empty result is not stored, so the next request tries again.
    if (!Crypto::encryptWithPublicKey(plain->second, account.account.publicKey, sealed) || sealed.empty())
        return {};
    // Kept so that later reads return this same sealed key instead of sealing again.
    document.wrappedKeys[account.id] = sealed;
    return sealed;
}

// The accounts an event about this document should reach, as things stand at the moment of the
// call. A change that hides the document must therefore call this first and publish to the list it
// got, or those who lose sight of the document are never told.
std::vector<std::int64_t> DemoModel::concernedBy(const DemoDocument& document) const
{
    std::vector<std::int64_t> accounts;
    for (const auto& [id, account] : m_accounts) {
        if (visibleTo(document, account))
            accounts.push_back(id);
    }
    return accounts;
}

// Builds a one-page document owned by `author`, with its encrypted PDF, and records its ID. All
// failures that are checked for throw before anything is added to m_documents or m_files.
void DemoModel::seedDocument(const DemoAccount& author)
{
    const std::string key = Crypto::randomString(32);
    if (key.size() != 32)
        throw std::runtime_error("No content key for the seed document");
    const std::string encrypted = DemoSeed::encryptFile(DemoSeed::welcomePdf(SeedDocumentName), key);
    std::string sealed;
    std::string opened;
    // The key is sealed and opened again at once. A public key, private key and pass phrase that
    // don't belong together then stop the seeding here, instead of leaving a document that no
    // client can decrypt.
    if (!Crypto::encryptWithPublicKey(key, author.account.publicKey, sealed) ||
        !Crypto::decryptWithPrivateKey(sealed, author.account.privateKey, author.account.passPhrase,
                                       opened) ||
        opened != key)
        throw std::runtime_error("The seed document's key does not open with the account key pair");

    const Object::ID fileID = randomID();
    // The bytes go to two places: m_state, beside the saved model, and m_storage, whose URLs the
    // file requests hand out. inconsistencies() checks the copy in m_storage against the record
    // made below.
    m_state.saveFile(fileID, encrypted);
    m_storage.setFile(FileServer::storedPath(fileID), encrypted);

    DemoDocument document;
    const Object::ID documentID = randomID();
    corequill::Document& message = document.message;
    idToProto(documentID, *message.mutable_document_id());
    message.set_document_type(corequill::TYPE_DOCUMENT);
    message.set_state(corequill::STATE_CREATING);
    message.set_sign_order(0);
    message.set_share_id("S" + randomHex(8));
    // The author is also a participant, and the first one, just as CQ_DOCUMENT_CREATE sets it up.
    corequill::DocumentUser& owner = *message.add_participants();
    owner.set_user_id(author.id);
    owner.set_role(corequill::Role_Author);
    owner.set_status(corequill::Status_Unread);

    // The flag passed here has to match the value set on the returned field: STRING goes with
    // set_string_data(), TIMESTAMP with set_timestamp_data(), UUID with the file ID. The field is
    // assigned to the author.
    const auto addField = [&message, &author](corequill::FieldType type, corequill::FieldFlag flags) {
        corequill::DocumentField& field = *message.add_fields();
        idToProto(randomID(), *field.mutable_field_id());
        field.set_field_type(type);
        field.set_field_flags(flags);
        field.set_assigned_user_id(author.id);
        return &field;
    };
    // The name is encrypted with the content key, like the PDF, while dates, page count and file
    // ID are stored in the clear.
    addField(corequill::PROPERTY_NAME, corequill::STRING)
        ->set_string_data(Crypto::encryptText(SeedDocumentName, key));
    addField(corequill::PROPERTY_CREATION_DATE, corequill::TIMESTAMP)->set_timestamp_data(now());
    addField(corequill::PROPERTY_UPDATE_DATE, corequill::TIMESTAMP)->set_timestamp_data(now());
    idToProto(fileID, *addField(corequill::CONTENT_PDF, corequill::UUID)->mutable_file_id());
    addField(corequill::CONTENT_PDF_PAGES, corequill::INTEGER32)->set_integer_data(1);
    addField(corequill::CONTENT_PDF_PWD, corequill::STRING)->set_string_data(Crypto::encryptText("", key));

    document.authorID = author.id;
    document.wrappedKeys[author.id] = sealed;
    // Nobody else knows it: its creation is no event.
    document.announced = true;

    DemoFile file;
    // Size and hash describe the encrypted bytes, since those are what is stored and downloaded.
    // Taking them from the plain PDF would make inconsistencies() report the file.
    file.size = static_cast<std::int64_t>(encrypted.size());
    file.hash = md5Hex(encrypted);
    file.uploaderID = author.id;
    file.documentID = documentID;
    m_files[fileID.toString()] = file;
    // The document is moved from here and must not be read afterwards; documentID was kept apart
    // for the line below.
    m_documents[documentID.toString()] = std::move(document);
    m_seedDocument = documentID;
}

// Handles the requests about documents, folders, participants and fields. Each case checks its
// body, finds the document through `visible`, checks the caller's right to act, changes the model
// and publishes the events. Refusals of a whole request return before that request has changed
// anything.
DemoModel::ProtocolAnswer DemoModel::documentRequest(const Session& caller, const Request& request)
{
    // A session can name an account that isn't in the model; it is refused with 401 before the
    // request is looked at.
    const auto me = m_accounts.find(caller.accountID);
    if (me == m_accounts.end())
        return envelope(request, 401);
    const DemoAccount& account = me->second;
    ProtocolAnswer answer = envelope(request, kOk);
    Reply& reply = answer.reply;
    // Set by the cases that alter the model, and read once after the switch to decide whether to
    // save.
    bool changed = false;

    // The document `id` names when `account` sees it.
    const auto visible = [this, &account](const Object::ID& id) -> DemoDocument* {
        // A document that doesn't exist and one the account may not see both give null, which
        // callers answer with 404. The caller can't tell from the code that a hidden document
        // exists.
        const auto found = m_documents.find(id.toString());
        if (found == m_documents.end() || !visibleTo(found->second, account))
            return nullptr;
        return &found->second;
    };
    // Fills in the type and the document alone; the cases add the field or the user the event is
    // about before publishing it.
    const auto event = [](std::int32_t type, const DemoDocument& document) {
        EventInfo info;
        info.set_event_type(type);
        *info.mutable_document_id() = document.message.document_id();
        return info;
    };
    // The events also go into the answer's published list, so an answer replaced by a new envelope
    // would lose them. Cases must therefore not refuse the whole request after publishing.
    const auto publish = [this, &caller, &answer](EventInfo info, const std::vector<std::int64_t>& accounts) {
        append(std::move(info), caller, accounts, answer.published);
    };
    // A folder of the caller's own, or the root.
    const auto ownFolder = [this, &account](const corequill::IdType& id) -> std::optional<corequill::IdType> {
        // Looks the folder up directly and not through `visible`, hence its own check of the
        // deleted flag. Someone else's folder gives nullopt even if the caller takes part in it,
        // and callers then use the root instead of failing.
        const auto found = m_documents.find(idFromProto(id).toString());
        if (found == m_documents.end() || found->second.deleted || !isFolder(found->second) ||
            found->second.authorID != account.id)
            return std::nullopt;
        return id;
    };

    // Each case with a body tests that it is present first, because reading an unset protobuf
    // message gives a default one, which would look like a request full of empty values.
    switch (request.message_type()) {
    case corequill::CQ_DOCUMENT_ID_LIST: {
        if (!request.has_document_id_list())
            return envelope(request, kBadRequest);
        const auto type = request.document_id_list().document_type();
        auto* body = reply.mutable_document_id_list();
        body->set_error_code(0);
        for (const auto& [key, document] : m_documents) {
            if (!visibleTo(document, account))
                continue;
            const auto& message = document.message;
            // A document counts as archived by type or by state. One of TYPE_DOCUMENT whose state
            // becomes STATE_ARCHIVED thus leaves the document list and appears in the archive
            // list, without its type being changed.
            const bool archived = message.document_type() == corequill::TYPE_ARCHIVE ||
                                  message.state() == corequill::STATE_ARCHIVED;
            // A type outside the three below lists nothing, and the answer is still a success.
            bool listed = false;
            if (type == corequill::TYPE_DOCUMENT)
                listed = message.document_type() == corequill::TYPE_DOCUMENT && !archived;
            else if (type == corequill::TYPE_TEMPLATE)
                listed = message.document_type() == corequill::TYPE_TEMPLATE;
            else if (type == corequill::TYPE_ARCHIVE)
                listed = archived;
            if (listed)
                *body->add_document_id_list() = message.document_id();
        }
        // The last event ID is read in the same locked request as the list. A client can load the
        // list and then ask for events after this ID without missing a change in between. It is 0
        // when the account has no events.
        const auto log = m_events.find(account.id);
        body->set_last_event_id(log == m_events.end() || log->second.empty() ? 0
                                                                             : log->second.back().event_id());
        break;
    }
    case corequill::CQ_DOCUMENT_INFO: {
        if (!request.has_document_info())
            return envelope(request, kBadRequest);
        eachDocument(reply.mutable_document_info(), request.document_info().document_id_list(), visible,
                     [&](auto& entry, DemoDocument& document) {
                         // Must be read before keyFor(), which may add the key. The model needs
                         // saving only when a key was sealed during this request; reading a
                         // document otherwise changes nothing.
                         const bool known = document.wrappedKeys.count(account.id) != 0;
                         const std::string key = keyFor(document, account);
                         changed = changed || (!known && !key.empty());
                         entry.set_error_code(kOk);
                         *entry.mutable_document() = document.message;
                         // The key is set on the copy in the reply, not on the stored message. The
                         // stored message is shared by all participants, while each account needs
                         // the key sealed for itself.
                         entry.mutable_document()->set_encryption_key(key);
                     });
        break;
    }
    case corequill::CQ_DOCUMENT_INFO_BY_SHARE_ID: {
        if (!request.has_document_info_by_share_id())
            return envelope(request, kBadRequest);
        auto* body = reply.mutable_document_info_by_share_id();
        body->set_error_code(0);
        for (const std::string& shareID : request.document_info_by_share_id().share_id_list()) {
            auto* entry = body->add_documents();
            entry->set_share_id(shareID);
            // The entry starts as 404 and is overwritten on a match, so an unknown share ID, an
            // empty one and one of a hidden document give the same answer.
            entry->set_error_code(kNotFound);
            for (auto& [key, document] : m_documents) {
                if (shareID.empty() || document.message.share_id() != shareID ||
                    !visibleTo(document, account))
                    continue;
                const bool known = document.wrappedKeys.count(account.id) != 0;
                const std::string sealed = keyFor(document, account);
                changed = changed || (!known && !sealed.empty());
                entry->set_error_code(kOk);
                *entry->mutable_document() = document.message;
                entry->mutable_document()->set_encryption_key(sealed);
                break;
            }
        }
        break;
    }
    case corequill::CQ_DOCUMENT_CREATE:
    case corequill::CQ_FOLDER_CREATE: {
        // Documents and folders are created in the same way but come in two different messages.
        // The values are taken from whichever was sent, so the rest of the case needs no second
        // copy.
        const bool folder = request.message_type() == corequill::CQ_FOLDER_CREATE;
        if (folder ? !request.has_folder_create() : !request.has_document_create())
            return envelope(request, kBadRequest);
        const bool hasID =
            folder ? request.folder_create().has_document_id() : request.document_create().has_document_id();
        const corequill::IdType id =
            folder ? request.folder_create().document_id() : request.document_create().document_id();
        const std::string key =
            folder ? request.folder_create().encryption_key() : request.document_create().encryption_key();
        const bool hasParent =
            folder ? request.folder_create().has_parent_id() : request.document_create().has_parent_id();
        const corequill::IdType parent =
            folder ? request.folder_create().parent_id() : request.document_create().parent_id();
        const auto type =
            folder ? request.folder_create().document_type() : request.document_create().document_type();
        // The client chooses the ID and supplies the key already sealed for itself. Without a key
        // not even the author could open the document, so its absence is refused here.
        if (!hasID || idFromProto(id).isZero() || key.empty())
            return envelope(request, kBadRequest);

        const std::string name = idFromProto(id).toString();
        auto existing = m_documents.find(name);
        if (existing != m_documents.end()) {
            // An ID is not given out twice: one that belongs to another author is refused, and so
            // is the caller's own once deleted, since the deleted document keeps its place in the
            // map.
            if (existing->second.authorID != account.id || existing->second.deleted)
                return envelope(request, kForbidden);
            // The same creation sent again: it exists already (408), or,
            // by default, the answer the first time gave.
            if (m_answerModes.count(AnswerMode::RepeatedCreationPending) != 0)
                return envelope(request, kPending);
        } else {
            DemoDocument document;
            auto& message = document.message;
            *message.mutable_document_id() = id;
            // A parent that isn't a folder of the caller's own is ignored and the document lands
            // in the root. The client learns this from the reply, which then has no parent ID.
            if (hasParent) {
                if (const auto kept = ownFolder(parent))
                    *message.mutable_parent_id() = *kept;
            }
            message.set_document_type(type);
            message.set_state(folder ? corequill::STATE_FOLDER : corequill::STATE_CREATING);
            message.set_sign_order(0);
            message.set_share_id("S" + randomHex(8));
            // The author takes participant index 0, so in an ordinary document the first person
            // invited becomes index 1.
            auto& author = *message.add_participants();
            author.set_user_id(account.id);
            author.set_role(corequill::Role_Author);
            author.set_status(corequill::Status_Unread);
            document.authorID = account.id;
            document.wrappedKeys[account.id] = key;
            existing = m_documents.emplace(name, std::move(document)).first;
            changed = true;
            // A folder has no content to wait for and is announced at once. A document stays
            // unannounced until CQ_DOCUMENT_FIELD_UPDATE stores its PDF field.
            if (folder) {
                existing->second.announced = true;
                publish(event(ServerEventType::DocumentCreated, existing->second),
                        concernedBy(existing->second));
            }
        }
        // The reply is read from the stored document and not from the request. A repeated creation
        // therefore gets the share ID made the first time, and no second event.
        const auto& message = existing->second.message;
        const auto fill = [&message](auto* body) {
            body->set_error_code(0);
            body->set_share_id(message.share_id());
            if (message.has_parent_id())
                *body->mutable_parent_id() = message.parent_id();
        };
        if (folder)
            fill(reply.mutable_folder_create());
        else
            fill(reply.mutable_document_create());
        break;
    }
    case corequill::CQ_DOCUMENT_DELETE: {
        if (!request.has_document_delete())
            return envelope(request, kBadRequest);
        eachDocument(reply.mutable_document_delete(), request.document_delete().document_id(), visible,
                     [&](auto& entry, DemoDocument& document) {
                         if (document.authorID != account.id) {
                             // A participant may take a finished document
                             // off their own list; it stays for the others.
                             const auto state = document.message.state();
                             if (state != corequill::STATE_COMPLETED && state != corequill::STATE_ARCHIVED) {
                                 entry.set_error_code(kForbidden);
                                 return;
                             }
                             // The participant entry and the document stay as they are; removedFor
                             // alone hides the document from this account.
                             document.removedFor.insert(account.id);
                             changed = true;
                             // The recipient is named directly because concernedBy() already
                             // leaves this account out after the insertion above. The other
                             // participants keep the document and hear nothing.
                             publish(event(ServerEventType::DocumentRemoved, document), {account.id});
                             entry.set_error_code(kOk);
                             return;
                         }
                         // Taken before the flag is set: visibleTo() refuses everyone once the
                         // document is deleted, and the list would be empty.
                         const auto concerned = concernedBy(document);
                         // Deletion is a mark. The document stays in the map, which keeps its ID
                         // taken and lets files that name it still find it.
                         document.deleted = true;
                         changed = true;
                         publish(event(ServerEventType::DocumentRemoved, document), concerned);
                         entry.set_error_code(kOk);
                     });
        break;
    }
    case corequill::CQ_DOCUMENT_CHANGE_PARENT: {
        if (!request.has_document_change_parent())
            return envelope(request, kBadRequest);
        const auto& asked = request.document_change_parent();
        DemoDocument* document = visible(idFromProto(asked.document_id()));
        if (!document)
            return envelope(request, kNotFound);
        if (document->authorID != account.id)
            return envelope(request, kForbidden);
        // No parent in the request and a parent that is not the caller's own folder both come out
        // as nullopt, and both move the document to the root.
        const auto parent = asked.has_parent_id() ? ownFolder(asked.parent_id()) : std::nullopt;
        // A folder can't be put into itself; in the tree it would be its own parent and not be
        // reachable from the root.
        if (parent && idFromProto(*parent) == idFromProto(asked.document_id()))
            return envelope(request, kBadRequest);
        if (parent)
            *document->message.mutable_parent_id() = *parent;
        else
            document->message.clear_parent_id();
        changed = true;
        // The new parent travels in the event field's file ID. When the document moved to the root
        // the file ID stays unset, which is how a receiver tells the two apart.
        auto info = event(ServerEventType::ParentChanged, *document);
        info.mutable_field()->set_field_type(corequill::PROPERTY_PARENT);
        if (parent)
            *info.mutable_field()->mutable_file_id() = *parent;
        publish(std::move(info), concernedBy(*document));
        auto* body = reply.mutable_document_change_parent();
        body->set_error_code(0);
        if (parent)
            *body->mutable_parent_id() = *parent;
        break;
    }
    case corequill::CQ_FOLDERS_TREE: {
        auto* body = reply.mutable_folders_tree();
        body->set_error_code(0);
        for (const auto& [key, document] : m_documents) {
            // Entries in the root are left out, so a visible document missing from the tree has no
            // parent.
            if (!visibleTo(document, account) || !document.message.has_parent_id() ||
                idFromProto(document.message.parent_id()).isZero())
                continue;
            auto* entry = body->add_entries();
            *entry->mutable_document_id() = document.message.document_id();
            *entry->mutable_parent_id() = document.message.parent_id();
        }
        break;
    }
    case corequill::CQ_DOCUMENT_FIELD_UPDATE:
    case corequill::CQ_DOCUMENT_FIELD_DELETE: {
        const bool update = request.message_type() == corequill::CQ_DOCUMENT_FIELD_UPDATE;
        if (update ? !request.has_document_field_update() : !request.has_document_field_delete())
            return envelope(request, kBadRequest);
        const auto& documentID = update ? request.document_field_update().document_id()
                                        : request.document_field_delete().document_id();
        DemoDocument* document = visible(idFromProto(documentID));
        if (!document)
            return envelope(request, kNotFound);
        auto& message = document->message;
        const bool author = document->authorID == account.id;
        // A participant writes only the fields given to it, while it is signed.
        const auto mayWrite = [&](const corequill::DocumentField* stored,
                                  const corequill::DocumentField* sent) {
            // The author may write in any state; the limits below are for the other participants.
            if (author)
                return true;
            if (message.state() != corequill::STATE_SIGNING)
                return false;
            // Both versions of the field must be the participant's own. Checking the stored one
            // alone would let them hand their field to someone else; checking the sent one alone
            // would let them take over another's. A null side, as for a new field or a deletion,
            // sets no condition.
            return (!stored || assignedTo(*stored, account)) && (!sent || assignedTo(*sent, account));
        };
        if (update) {
            auto* body = reply.mutable_document_field_update();
            body->set_error_code(0);
            bool pdfSet = false;
            // Events are collected and published after the loop, so the recipients need to be
            // worked out just once for the batch. Writing fields doesn't change who sees the
            // document.
            std::vector<EventInfo> events;
            for (const auto& field : request.document_field_update().fields()) {
                auto* entry = body->add_status();
                *entry->mutable_field_id() = field.field_id();
                const Object::ID fieldID = idFromProto(field.field_id());
                // One bad field gets its own code and the loop goes on; the valid fields of the
                // same request are still stored.
                if (!field.has_field_id() || fieldID.isZero()) {
                    entry->set_error_code(kBadRequest);
                    continue;
                }
                const int index = fieldIndex(message, fieldID);
                if (!mayWrite(index < 0 ? nullptr : &message.fields(index), &field)) {
                    entry->set_error_code(kForbidden);
                    continue;
                }
                // An existing field is replaced as a whole, not merged: a value the client leaves
                // out is gone afterwards. The same request sent twice leaves a single field, as
                // the field ID decides between adding and replacing.
                if (index < 0)
                    *message.add_fields() = field;
                else
                    *message.mutable_fields(index) = field;
                pdfSet = pdfSet || field.field_type() == corequill::CONTENT_PDF;
                auto info = event(ServerEventType::FieldChanged, *document);
                *info.mutable_field() = field;
                events.push_back(std::move(info));
                entry->set_error_code(kOk);
                changed = true;
            }
            const auto concerned = concernedBy(*document);
            for (auto& info : events)
                publish(std::move(info), concerned);
            // Announced once the PDF is named, so a device that fetches the
            // document on this event gets its content too.
            if (pdfSet && !document->announced) {
                // The flag makes this happen once in a document's life. A later change of the PDF
                // field is told as FieldChanged alone.
                document->announced = true;
                publish(event(ServerEventType::DocumentCreated, *document), concerned);
            }
        } else {
            auto* body = reply.mutable_document_field_delete();
            body->set_error_code(0);
            for (const auto& id : request.document_field_delete().fields()) {
                auto* entry = body->add_status();
                *entry->mutable_field_id() = id;
                const int index = fieldIndex(message, idFromProto(id));
                if (index < 0) {
                    entry->set_error_code(kNotFound);
                    continue;
                }
                if (!mayWrite(&message.fields(index), nullptr)) {
                    entry->set_error_code(kForbidden);
                    continue;
                }
                // The event is built before the removal because the field's type is read from the
                // stored field. Afterwards the same index would name the next field or none.
                auto info = event(ServerEventType::FieldDeleted, *document);
                *info.mutable_field()->mutable_field_id() = id;
                info.mutable_field()->set_field_type(message.fields(index).field_type());
                removeFieldAt(message, index);
                publish(std::move(info), concernedBy(*document));
                entry->set_error_code(kOk);
                changed = true;
            }
        }
        break;
    }
    case corequill::CQ_DOCUMENT_USER_INVITE: {
        if (!request.has_document_user_invite())
            return envelope(request, kBadRequest);
        const auto& asked = request.document_user_invite();
        DemoDocument* document = visible(idFromProto(asked.document_id()));
        if (!document)
            return envelope(request, kNotFound);
        if (document->authorID != account.id)
            return envelope(request, kForbidden);
        auto* body = reply.mutable_document_user_invite();
        body->set_error_code(0);
        for (const auto& user : asked.users()) {
            auto* entry = body->add_invite_statuses();
            // The identity is repeated in the status so the client can match it to the person it
            // asked for. A user ID takes precedence over an e-mail when both are sent.
            if (user.user_id() != 0)
                entry->set_user_id(user.user_id());
            else
                entry->set_email(user.email());
            if ((user.user_id() == 0 && user.email().empty()) || user.encryption_key().empty()) {
                entry->set_error_code(kBadRequest);
                continue;
            }
            // A user ID must belong to a known account, whereas an e-mail may be that of someone
            // without one, so it isn't checked.
            if (user.user_id() != 0 && m_accounts.count(user.user_id()) == 0) {
                entry->set_error_code(kNotFound);
                continue;
            }
            // The key sent with a user ID is stored as already sealed for that account; the one
            // sent with an e-mail is stored as the plain key that keyFor() seals later. Being
            // invited again also lifts the mark of an earlier removal.
            if (user.user_id() != 0) {
                document->wrappedKeys[user.user_id()] = user.encryption_key();
                document->removedUsers.erase(user.user_id());
            } else {
                document->plainKeys[user.email()] = user.encryption_key();
                document->removedEmails.erase(user.email());
            }
            changed = true;
            entry->set_error_code(kOk);
            // Inviting someone already on the document renews their key and nothing else: role,
            // status and priority stay, and no event is sent.
            if (entryOf(document->message, user.user_id(), user.email()) >= 0)
                continue;
            auto& added = *document->message.add_participants();
            if (user.user_id() != 0) {
                added.set_user_id(user.user_id());
            } else {
                added.set_email(user.email());
                added.set_level(corequill::Level_Red);
            }
            added.set_role(user.user_role());
            added.set_status(corequill::Status_Unread);
            // The entry is already added here. With the author alone before, the size is now 2 and
            // the priority 1 either way. The two modes part after a removal: with the author and
            // one signer of priority 2 left, the default gives 3 - 1 = 2 again, while
            // nextPriority() gives 3.
            added.set_priority(m_answerModes.count(AnswerMode::InvitationOrderPriorities) != 0
                                   ? nextPriority(document->message)
                                   : document->message.participants_size() - 1);
            auto info = event(ServerEventType::ParticipantAdded, *document);
            *info.mutable_user() = added;
            publish(std::move(info), concernedBy(*document));
        }
        break;
    }
    case corequill::CQ_DOCUMENT_USER_UPDATE: {
        if (!request.has_document_user_update())
            return envelope(request, kBadRequest);
        const auto& asked = request.document_user_update();
        DemoDocument* document = visible(idFromProto(asked.document_id()));
        if (!document)
            return envelope(request, kNotFound);
        auto& message = document->message;
        auto* body = reply.mutable_document_user_update();
        body->set_error_code(0);
        const bool numbersPriorities = m_answerModes.count(AnswerMode::InvitationOrderPriorities) != 0;
        for (const auto& user : asked.user()) {
            auto* entry = body->add_update_statuses();
            if (user.user_id() != 0)
                entry->set_user_id(user.user_id());
            else
                entry->set_email(user.email());
            const int index = entryOf(message, user.user_id(), user.email());
            // The test for index >= 0 keeps two -1 results from counting as a match. A participant
            // who isn't the author can thus update just their own entry, and the branch that adds
            // someone is reached by the author alone.
            const bool own = index >= 0 && index == participantIndex(message, account);
            if (document->authorID != account.id && !own) {
                entry->set_error_code(kForbidden);
                continue;
            }
            std::int32_t type = ServerEventType::ParticipantChanged;
            corequill::DocumentUser* stored = nullptr;
            if (index >= 0) {
                stored = message.mutable_participants(index);
                // A server that numbers priorities itself ignores the one sent and keeps its own.
                if (!numbersPriorities)
                    stored->set_priority(user.priority());
                stored->set_color(user.color());
                // The author role can be neither given nor taken away by an update; in both cases
                // the stored role stays.
                if (stored->role() != corequill::Role_Author && user.role() != corequill::Role_Author)
                    stored->set_role(user.role());
                // A status only moves forward.
                stored->set_status(std::max(stored->status(), user.status()));
            } else {
                if (user.user_id() == 0 && user.email().empty()) {
                    entry->set_error_code(kBadRequest);
                    continue;
                }
                // Someone taken off the document stays off (404), unless
                // this server adds whoever an update names.
                const bool wasRemoved = user.user_id() != 0
                                            ? document->removedUsers.count(user.user_id()) != 0
                                            : document->removedEmails.count(user.email()) != 0;
                if (wasRemoved && m_answerModes.count(AnswerMode::UpdateAddsRemovedParticipant) == 0) {
                    entry->set_error_code(kNotFound);
                    continue;
                }
                if (user.user_id() != 0)
                    document->removedUsers.erase(user.user_id());
                else
                    document->removedEmails.erase(user.email());
                // Worked out before the entry is added, because the copy below brings the client's
                // own priority with it. If 9 were sent to a document whose highest is 2, counting
                // afterwards would give 10 instead of 3.
                const std::int32_t priority = nextPriority(message);
                stored = message.add_participants();
                *stored = user;
                stored->clear_is_new();
                if (numbersPriorities)
                    stored->set_priority(priority);
                // A document keeps its one author: someone added with that role becomes a signer.
                if (stored->role() == corequill::Role_Author)
                    stored->set_role(corequill::Role_Signer);
                if (user.user_id() == 0)
                    stored->set_level(corequill::Level_Red);
                type = ServerEventType::ParticipantAdded;
            }
            // The event carries the entry as stored, after the corrections above, so devices end
            // up with the server's version and not with what the client sent.
            auto info = event(type, *document);
            *info.mutable_user() = *stored;
            publish(std::move(info), concernedBy(*document));
            entry->set_error_code(kOk);
            changed = true;
        }
        break;
    }
    case corequill::CQ_DOCUMENT_USER_DELETE:
    case corequill::CQ_DOCUMENT_UNSUBSCRIBE: {
        // Both requests end in the same removal. They differ in who may ask: the author removes
        // others, a participant takes themselves off.
        const bool remove = request.message_type() == corequill::CQ_DOCUMENT_USER_DELETE;
        if (remove ? !request.has_document_user_delete() : !request.has_document_unsubscribe())
            return envelope(request, kBadRequest);
        const auto& documentID = remove ? request.document_user_delete().document_id()
                                        : request.document_unsubscribe().document_id();
        DemoDocument* document = visible(idFromProto(documentID));
        if (!document)
            return envelope(request, kNotFound);
        auto& message = document->message;
        // Sent before the removal, so the one removed hears of it too.
        const auto removeAt = [&](int index) {
            auto info = event(ServerEventType::ParticipantRemoved, *document);
            *info.mutable_user() = message.participants(index);
            const auto concerned = concernedBy(*document);
            // A reference into the message, valid until removeParticipantAt(). The event above
            // holds its own copy and can be published after that.
            const auto& gone = message.participants(index);
            // Its fields go with it, as every device applying the removal
            // takes them; each is announced, so a device that holds one the
            // removal did not reach (placed for it meanwhile) drops it too.
            for (int field = message.fields_size() - 1; field >= 0; --field) {
                // Walking from the end keeps the indices right. After field 2 of 0 to 3 is
                // removed, the former field 3 sits at 2, but it has been looked at already; a
                // forward walk would skip it.
                const auto& held = message.fields(field);
                const bool its =
                    gone.user_id() != 0
                        ? held.has_assigned_user_id() && held.assigned_user_id() == gone.user_id()
                        : held.has_assigned_email() && held.assigned_email() == gone.email();
                if (!its)
                    continue;
                // Built while `held` is still valid, since removeFieldAt() below ends its use.
                auto deleted = event(ServerEventType::FieldDeleted, *document);
                *deleted.mutable_field()->mutable_field_id() = held.field_id();
                deleted.mutable_field()->set_field_type(held.field_type());
                removeFieldAt(message, field);
                publish(std::move(deleted), concerned);
            }
            // The removed lists are what lets CQ_DOCUMENT_USER_UPDATE tell someone taken off from
            // someone never there. An update sent late by a device that missed the removal would
            // otherwise bring the person back.
            if (gone.user_id() != 0) {
                document->wrappedKeys.erase(gone.user_id());
                document->removedUsers.insert(gone.user_id());
            } else {
                document->plainKeys.erase(gone.email());
                document->removedEmails.insert(gone.email());
            }
            removeParticipantAt(message, index);
            publish(std::move(info), concerned);
            changed = true;
        };
        if (!remove) {
            // The author can't leave their own document, only delete it; leaving would take its
            // owner out of the participants.
            const int index = participantIndex(message, account);
            if (index < 0 || message.participants(index).role() == corequill::Role_Author)
                return envelope(request, kForbidden);
            removeAt(index);
            reply.mutable_document_unsubscribe()->set_error_code(0);
            break;
        }
        if (document->authorID != account.id)
            return envelope(request, kForbidden);
        const auto& asked = request.document_user_delete();
        auto* body = reply.mutable_document_user_delete();
        body->set_error_code(0);
        // Handles one person named by ID or by e-mail; the unused one is passed as 0 or empty.
        // Someone named twice gets 200 the first time and 404 the second, as the entry is gone by
        // then.
        const auto one = [&](std::int64_t userID, const std::string& email) {
            auto* entry = body->add_delete_statuses();
            if (userID != 0)
                entry->set_user_id(userID);
            else
                entry->set_email(email);
            const int index = entryOf(message, userID, email);
            if (index < 0) {
                entry->set_error_code(kNotFound);
                return;
            }
            if (message.participants(index).role() == corequill::Role_Author) {
                entry->set_error_code(kForbidden);
                return;
            }
            removeAt(index);
            entry->set_error_code(kOk);
        };
        for (const std::int64_t userID : asked.user_id())
            one(userID, {});
        for (const std::string& email : asked.email())
            one(0, email);
        break;
    }
    case corequill::CQ_DOCUMENT_SWITCH_STATE: {
        if (!request.has_document_switch_state())
            return envelope(request, kBadRequest);
        DemoDocument* document = visible(idFromProto(request.document_switch_state().document_id()));
        if (!document)
            return envelope(request, kNotFound);
        auto& message = document->message;
        // Nobody is added or removed in this case, so the indices stay valid through all the
        // changes below.
        const std::vector<int> signers = signersInOrder(message);
        const bool ordered = message.sign_order() != 0;
        const int own = participantIndex(message, account);
        // The request names no target state; it follows from the caller and the present state. The
        // author moves CREATING to SIGNING, or straight to COMPLETED without signers, and later
        // COMPLETED to ARCHIVED. In SIGNING a signer whose turn it is sends their part. Anything
        // else is refused, including a signer still waiting.
        if (document->authorID == account.id && message.state() == corequill::STATE_CREATING) {
            if (signers.empty()) {
                message.set_state(corequill::STATE_COMPLETED);
            } else {
                // The signers whose turn it is read it first (unread); with a
                // sign order the others wait for theirs.
                message.set_state(corequill::STATE_SIGNING);
                for (std::size_t i = 0; i < signers.size(); ++i) {
                    // With a sign order and signers of priorities 1, 2 and 3, the first becomes
                    // unread and the other two wait. Without one, all three are unread and may
                    // sign in any order.
                    const bool turn = !ordered || i == 0;
                    message.mutable_participants(signers[i])
                        ->set_status(turn ? corequill::Status_Unread : corequill::Status_Waiting);
                }
            }
        } else if (message.state() == corequill::STATE_SIGNING && own >= 0 &&
                   isSigner(message.participants(own)) &&
                   (message.participants(own).status() == corequill::Status_Unread ||
                    message.participants(own).status() == corequill::Status_Signing)) {
            message.mutable_participants(own)->set_status(corequill::Status_Sent);
            // The first signer still to sign; with a sign order, its turn comes.
            const auto next = std::find_if(signers.begin(), signers.end(), [&message](int index) {
                return message.participants(index).status() != corequill::Status_Sent;
            });
            // Say A, B and C sign in order. When A sends, B is the first not yet sent and goes
            // from waiting to unread, while C still waits. When C sends, nobody is left and the
            // document is completed. Without a sign order no one is waiting, so a send changes
            // nobody else.
            if (next == signers.end())
                message.set_state(corequill::STATE_COMPLETED);
            else if (ordered && message.participants(*next).status() == corequill::Status_Waiting)
                message.mutable_participants(*next)->set_status(corequill::Status_Unread);
        } else if (document->authorID == account.id && message.state() == corequill::STATE_COMPLETED) {
            // The author archives a finished document, for every participant.
            message.set_state(corequill::STATE_ARCHIVED);
        } else {
            return envelope(request, kForbidden);
        }
        changed = true;
        // The new state is carried as the integer value of the event's field, with no field type
        // or ID set.
        auto info = event(ServerEventType::DocumentChanged, *document);
        info.mutable_field()->set_integer_data(message.state());
        publish(std::move(info), concernedBy(*document));
        auto* body = reply.mutable_document_switch_state();
        body->set_error_code(0);
        body->set_doc_state(message.state());
        for (const auto& participant : message.participants()) {
            auto* user = body->add_users();
            if (participant.user_id() != 0) {
                user->set_user_id(participant.user_id());
            } else {
                user->set_email(participant.email());
                user->set_level(corequill::Level_Red);
            }
            user->set_role(participant.role());
            user->set_status(participant.status());
        }
        break;
    }
    case corequill::CQ_DOCUMENT_MARK_AS_READ: {
        if (!request.has_document_mark_as_read())
            return envelope(request, kBadRequest);
        DemoDocument* document = visible(idFromProto(request.document_mark_as_read().document_id()));
        if (!document)
            return envelope(request, kNotFound);
        const int own = participantIndex(document->message, account);
        if (own < 0)
            return envelope(request, kForbidden);
        auto* entry = document->message.mutable_participants(own);
        entry->set_read_timestamp(now());
        changed = true;
        auto info = event(ServerEventType::DocumentRead, *document);
        *info.mutable_user() = *entry;
        publish(std::move(info), concernedBy(*document));
        reply.mutable_document_mark_as_read()->set_error_code(0);
        break;
    }
    case corequill::CQ_DOCUMENT_SIGN_ORDER: {
        if (!request.has_document_sign_order())
            return envelope(request, kBadRequest);
        const auto& asked = request.document_sign_order();
        DemoDocument* document = visible(idFromProto(asked.document_id()));
        if (!document)
            return envelope(request, kNotFound);
        if (document->authorID != account.id)
            return envelope(request, kForbidden);
        // CQ_DOCUMENT_SWITCH_STATE distinguishes just zero, for any order, from non-zero. The
        // participants' statuses aren't touched here; the setting counts from the next switch on.
        document->message.set_sign_order(asked.sign_order());
        changed = true;
        auto info = event(ServerEventType::SignOrderChanged, *document);
        info.mutable_field()->set_integer_data(asked.sign_order());
        publish(std::move(info), concernedBy(*document));
        auto* body = reply.mutable_document_sign_order();
        body->set_error_code(0);
        body->set_sign_order(asked.sign_order());
        break;
    }
    case corequill::CQ_MESSAGE_SEND: {
        if (!request.has_message_send())
            return envelope(request, kBadRequest);
        // Nothing is mailed from here; the document must exist for the caller.
        if (!visible(idFromProto(request.message_send().document_id())))
            return envelope(request, kNotFound);
        break;
    }
    default:
        return envelope(request, kNotFound);
    }
    // One save covers the whole request, however many entries it changed. A request that merely
    // read skips it.
    if (changed)
        saveLater();
    return answer;
}

// Handles the files in two steps: CQ_FILE_UPLOAD records what is to come and gives a URL, and
// CQ_FILE_UPLOAD_APPROVE checks the bytes that arrived there and turns them into a file. Deletion,
// download and check work on approved files.
DemoModel::ProtocolAnswer DemoModel::fileRequest(const Session& caller, const Request& request)
{
    const auto me = m_accounts.find(caller.accountID);
    if (me == m_accounts.end())
        return envelope(request, 401);
    const DemoAccount& account = me->second;
    ProtocolAnswer answer = envelope(request, kOk);
    Reply& reply = answer.reply;
    bool changed = false;
    // Null for an ID without an approved file, which includes an upload still pending. The pointer
    // goes into m_files and ends with the erasure of that entry.
    const auto held = [this](const Object::ID& id) -> DemoFile* {
        const auto found = m_files.find(id.toString());
        return found == m_files.end() ? nullptr : &found->second;
    };

    switch (request.message_type()) {
    case corequill::CQ_FILE_DELETE: {
        if (!request.has_file_delete())
            return envelope(request, kBadRequest);
        eachFile(reply.mutable_file_delete(), request.file_delete().files(),
                 [&](const auto&, auto& entry, const Object::ID& id) {
                     DemoFile* file = held(id);
                     if (!file) {
                         entry.set_error_code(kNotFound);
                         return;
                     }
                     // Set before the checks below, so a file that is kept also answers 200. The
                     // client can't tell from the reply whether the file is really gone.
                     entry.set_error_code(kOk);
                     // A file some document still names stays; so does someone else's.
                     bool named = false;
                     // All documents are searched, not merely those the caller sees, because a
                     // file may be named by someone else's. Deleted documents don't count and so
                     // don't hold on to their files.
                     for (const auto& [key, document] : m_documents) {
                         for (const auto& field : document.message.fields())
                             named = named || (!document.deleted && field.has_file_id() &&
                                               idFromProto(field.file_id()) == id);
                     }
                     if (named || file->uploaderID != account.id)
                         return;
                     m_files.erase(id.toString());
                     m_state.removeFile(id);
                     changed = true;
                 });
        break;
    }
    case corequill::CQ_FILE_UPLOAD: {
        if (!request.has_file_upload())
            return envelope(request, kBadRequest);
        eachFile(reply.mutable_file_upload(), request.file_upload().files(),
                 [&](const auto& asked, auto& entry, const Object::ID& id) {
                     // A size of 0 passes; a negative one could never match the bytes at approval.
                     if (!asked.has_file_id() || id.isZero() || asked.size() < 0) {
                         entry.set_error_code(kBadRequest);
                         return;
                     }
                     // What the client declares is kept until the approval compares it with what
                     // arrived. A second upload request for the same ID replaces the record, so
                     // the latest size and hash count. No save is asked for at this step.
                     PendingUpload pending;
                     pending.size = asked.size();
                     pending.hash = asked.hash();
                     pending.accountID = account.id;
                     pending.documentID = idFromProto(asked.document_id());
                     m_pendingUploads[id.toString()] = pending;
                     entry.set_error_code(kOk);
                     entry.set_upload_url(m_storage.url(FileServer::uploadPath(id)));
                 });
        break;
    }
    case corequill::CQ_FILE_UPLOAD_APPROVE: {
        if (!request.has_file_upload_approve())
            return envelope(request, kBadRequest);
        eachFile(reply.mutable_file_upload_approve(), request.file_upload_approve().files(),
                 [&](const auto& asked, auto& entry, const Object::ID& id) {
                     const auto pending = m_pendingUploads.find(id.toString());
                     const std::optional<std::string> bytes = m_storage.file(FileServer::uploadPath(id));
                     // Three things must come together: an announced upload, made by this same
                     // account, and bytes present at the upload path. Any one missing gives the
                     // same 404.
                     if (pending == m_pendingUploads.end() || pending->second.accountID != account.id ||
                         !bytes) {
                         entry.set_error_code(kNotFound);
                         return;
                     }
                     const std::string hash = md5Hex(*bytes);
                     // The hash is compared only if the client declared one; the size must match
                     // in either case. On a mismatch the pending record stays, so the client can
                     // send the bytes again and repeat the approval without a new upload request.
                     if (static_cast<std::int64_t>(bytes->size()) != pending->second.size ||
                         (!pending->second.hash.empty() && hash != pending->second.hash)) {
                         entry.set_error_code(kBadRequest);
                         return;
                     }
                     DemoFile file;
                     file.size = pending->second.size;
                     // The hash stored is the one computed from the bytes, so the record has one
                     // even when the client sent none.
                     file.hash = hash;
                     file.uploaderID = account.id;
                     file.documentID = pending->second.documentID;
                     m_state.saveFile(id, *bytes);
                     m_storage.setFile(FileServer::storedPath(id), *bytes);
                     m_files[id.toString()] = file;
                     // From here the iterator is dead, which is why the event below takes the
                     // document ID from `file`.
                     m_pendingUploads.erase(pending);
                     changed = true;
                     entry.set_error_code(kOk);

                     EventInfo info;
                     info.set_event_type(ServerEventType::FileUploaded);
                     idToProto(file.documentID, *info.mutable_document_id());
                     *info.mutable_field()->mutable_file_id() = asked.file_id();
                     // The uploader alone is told when the file names no document or one the model
                     // doesn't hold. Otherwise the list is replaced by all who see the document.
                     std::vector<std::int64_t> concerned{account.id};
                     const auto document = m_documents.find(file.documentID.toString());
                     if (!file.documentID.isZero() && document != m_documents.end())
                         concerned = concernedBy(document->second);
                     append(std::move(info), caller, concerned, answer.published);
                 });
        break;
    }
    case corequill::CQ_FILE_DOWNLOAD: {
        if (!request.has_file_download())
            return envelope(request, kBadRequest);
        eachFile(reply.mutable_file_download(), request.file_download().files(),
                 [&](const auto&, auto& entry, const Object::ID& id) {
                     if (!held(id)) {
                         entry.set_error_code(kNotFound);
                         return;
                     }
                     entry.set_error_code(kOk);
                     entry.set_download_url(m_storage.url(FileServer::storedPath(id)));
                 });
        break;
    }
    case corequill::CQ_FILE_CHECK: {
        if (!request.has_file_check())
            return envelope(request, kBadRequest);
        eachFile(reply.mutable_file_check(), request.file_check().files(),
                 [&](const auto&, auto& entry, const Object::ID& id) {
                     const DemoFile* file = held(id);
                     if (!file) {
                         entry.set_error_code(kNotFound);
                         return;
                     }
                     entry.set_error_code(kOk);
                     // The values recorded at approval, not measured again from the stored bytes.
                     // inconsistencies() is what compares the two.
                     entry.set_size(file->size);
                     entry.set_hash(file->hash);
                     entry.set_download_url(m_storage.url(FileServer::storedPath(id)));
                 });
        break;
    }
    default:
        return envelope(request, kNotFound);
    }
    if (changed)
        saveLater();
    return answer;
}

// Collects a message for each broken rule and goes on, so one call shows all that is wrong; an
// empty result means the model holds together. Meant for a model at rest: a request running
// between the steps could make the stored and the in-memory model differ.
std::vector<std::string> DemoModel::inconsistencies() const
{
    std::vector<std::string> found;
    // Changes are saved with a delay through saveLater(), so the save is forced first. Otherwise
    // the comparison below would meet an older stored model.
    if (!flush())
        found.push_back("the model cannot be saved");
    // Each of the two under the model's lock: a caller checks a model at rest.
    const nlohmann::json inMemory = toJson();
    const std::lock_guard lock(m_mutex);
    const std::optional<nlohmann::json> stored = m_state.loadModel();
    if (!stored || *stored != inMemory)
        found.push_back("the stored model is not the one in memory");
    const auto isAccount = [this](std::int64_t id) { return m_accounts.count(id) != 0; };
    for (const auto& [id, account] : m_accounts) {
        // New accounts take the next number, so an existing one at or above it would sooner or
        // later be given out twice.
        if (id >= m_nextAccountID)
            found.push_back("account " + std::to_string(id) + " at or above the next account number");
    }
    for (const Session& session : m_sessions) {
        if (!isAccount(session.accountID))
            found.push_back("a session of unknown account " + std::to_string(session.accountID));
    }
    for (const auto& [accountID, events] : m_events) {
        // Starting from 0 demands positive IDs that strictly rise within each account's log. With
        // the next ID at 5, the log 1, 4, 3 reports event 3, and a log ending in 5 reports that
        // one. Gaps are fine.
        std::int64_t previous = 0;
        for (const EventInfo& event : events) {
            if (event.event_id() <= previous || event.event_id() >= m_nextEventID)
                found.push_back("event " + std::to_string(event.event_id()) + " of account " +
                                std::to_string(accountID) + " out of order");
            previous = event.event_id();
        }
    }
    for (const auto& [id, document] : m_documents) {
        if (!isAccount(document.authorID))
            found.push_back("document " + id + " of unknown author " + std::to_string(document.authorID));
        // Only the sealed keys are checked, as they are held by account. The plain keys are held
        // by e-mail, and an invited address needs no account.
        for (const auto& [holder, key] : document.wrappedKeys) {
            if (!isAccount(holder))
                found.push_back("document " + id + " keyed for unknown account " + std::to_string(holder));
        }
    }
    for (const auto& [id, file] : m_files) {
        if (!isAccount(file.uploaderID))
            found.push_back("file " + id + " of unknown uploader " + std::to_string(file.uploaderID));
        // A file without a document is allowed, since an upload may leave it out. Deleted
        // documents still count as known here because they stay in the map.
        if (!file.documentID.isZero() && m_documents.count(file.documentID.toString()) == 0)
            found.push_back("file " + id + " of unknown document");
        const std::optional<std::string> bytes =
            m_storage.file(FileServer::storedPath(Object::ID::fromString(id)));
        // The content is read and hashed again, so a file that is missing, cut short or altered in
        // place is found even if its record looks right.
        if (!bytes || static_cast<std::int64_t>(bytes->size()) != file.size || md5Hex(*bytes) != file.hash)
            found.push_back("file " + id + " not held with its size and hash");
    }
    return found;
}

} // namespace CQ::Test
