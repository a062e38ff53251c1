#pragma once

#include "documents/AnnotationStoreData.h"
#include "foundation/Shareton.h"
#include "protobuf/corequill/corequill_message.pb.h"
#include "protocol/ReplyStatus.h"
#include "protocol/SenderReceiver.h"
#include "records/ContactInfo.h"
#include "records/Document.h"
#include "records/DocumentParticipant.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace CQ {

class DocumentImpl;
class ProtoRequest;
struct FileInfo;
struct ServerInfo;
struct UserKeys;

/// One entry of a user-information reply.
struct UserKeyInfo
{
    std::int64_t userID = 0;
    /// The account status; 0 when the reply left it out.
    std::int32_t accountStatus = 0;
    /// PEM text; empty when the reply left it out.
    std::string publicKey;

    friend bool operator==(const UserKeyInfo& a, const UserKeyInfo& b)
    {
        return a.userID == b.userID && a.accountStatus == b.accountStatus && a.publicKey == b.publicKey;
    }
};

/// The server's word on one file.
struct FileCheck
{
    /// True when the server holds exactly the local file.
    bool present = false;
    /// A download address, or (from checkFileForUpload() when the file is
    /// not present) an upload address; may be empty.
    std::string address;

    friend bool operator==(const FileCheck& a, const FileCheck& b)
    {
        return a.present == b.present && a.address == b.address;
    }
};

/// The kernel's entry to the request channel: it owns the pooled connection,
/// sends every request with the session's token, renews the token once when
/// the server answers Unauthorized, tells the session after every exchange whether the
/// server was reachable, and offers one operation per message type.
///
/// Every operation follows one pattern: local checks (BadInput, or the empty
/// result, before anything is sent), the token check (Unauthorized without a token),
/// one ProtoRequest, exchange() (send and report), and the reply is read only
/// after Ok. Operations returning a value return the empty value on every
/// failure. Nothing throws.
///
/// Tokens, endpoints and the certificate folder are read from the session at
/// every use: the connection takes the session's request endpoints while it
/// has none, and the folder of the configured CA bundle ("rootCA.crt" in it)
/// whenever that changes, which empties the pool. Without a CA bundle folder
/// nothing is sent (NoReply).
///
/// Thread-safety: called from many threads at once; each call blocks its
/// thread until the reply arrives. The session's locks guard the tokens; the
/// pool serialises its connections.
/// The operations return ReplyStatus codes: the server's own, or one the
/// kernel decides (Ok, BadInput, Unauthorized, NoReply, UploadFailed,
/// NoItemResult, NoDocumentKey).
class ProtoKernel : public Shareton<ProtoKernel>
{
public:
    /// The session's token; `refresh` has the session renew it first.
    [[nodiscard]] std::string sessionToken(bool refresh);
    /// The signed-in user's number; none when nobody is signed in.
    [[nodiscard]] std::optional<std::int64_t> currentUserID() const;
    /// The request connection with its certificate folder and endpoints set
    /// from the session; null when no CA bundle folder is configured.
    [[nodiscard]] std::shared_ptr<SenderReceiver> connection();

    /// Sends a prepared request with the session token; after an Unauthorized it is
    /// sent once more with a renewed token (renewed only while the session
    /// still holds the refused one). Returns the status; does not report it.
    int send(ProtoRequest& request);
    /// After an exchange: Unauthorized asks the session for a new token, NoReply marks the
    /// server unreachable (`timedOut`: the server did not answer in time), any other status
    /// reachable.
    void reportStatus(int status, bool timedOut = false);
    /// send() and reportStatus(), without a second renewal after an Unauthorized when
    /// send() already renewed. An exchange cut by interruptRequests() gives
    /// NoReply and reports nothing: it says nothing of the server.
    int exchange(ProtoRequest& request);
    /// Cuts every request-channel exchange that runs now
    /// (SenderReceiver::interrupt()); later ones go ahead. For the event
    /// pump's stop, so that a log-out never waits on the network.
    void interruptRequests();

    // Account, update, legals, contacts, events and message operations.

    /// The users' keys and statuses, in reply order; empty when the list is
    /// empty, on any failure, or when the first entry is not Ok.
    [[nodiscard]] std::vector<UserKeyInfo> userInfo(const std::vector<std::int64_t>& userIDs);
    /// userInfo() of one user; an entry with number 0 when none came.
    [[nodiscard]] UserKeyInfo singleUserInfo(std::int64_t userID);
    /// Fills `keys` with the fields the reply has (the key pair only when all
    /// three of its parts came) and appends the reply's endpoints to the
    /// lists of `serverInfo`. True after Ok; otherwise nothing changes.
    bool accountStatus(UserKeys& keys, ServerInfo& serverInfo, bool autoRegistered);
    /// Sends the file identifier of the stored signature (or initials) image.
    /// BadInput without a signed-in user, an open storage or a stored image.
    int updateLegals(bool signature);
    /// The server's signature and initials files; empty on any failure.
    [[nodiscard]] std::vector<corequill::LegalsListResponse::Legals> legalsList();
    /// The same with the exchange's status; `files` is written only on Ok.
    int legalsList(std::vector<corequill::LegalsListResponse::Legals>& files);
    /// Sends the contacts as JSON (an empty list as "null").
    int updateContacts(const std::vector<ContactInfo>& contacts);
    /// Sends the participant identifiers to delete as JSON (empty: "null").
    int deleteContacts(const std::vector<DocumentParticipant::ID>& participants);
    /// One page of the server's events after `lastEventID`: the status, and
    /// on Ok the events in reply order. A failed request is never an empty
    /// page.
    int eventList(std::int64_t lastEventID, std::int64_t limit,
                  std::vector<corequill::EventListResponse::EventInfo>& events);
    /// Reminds a participant of a document: a registered user by number, an
    /// invitee by e-mail with the document's content key. BadInput for a zero
    /// document or a user participant with number 0.
    int sendMessage(const Document::ID& documentID, const std::string& documentName,
                    const std::string& contentKey, const DocumentParticipant::ID& participant);
    /// sendMessage() with the name and content key of the document as the
    /// document manager holds it (loaded if need be); BadInput when the manager
    /// cannot give the document.
    int sendMessage(const Document::ID& documentID, const DocumentParticipant::ID& participant);

    // Document and folder operations. Checks before sending: a zero
    // document identifier is BadInput (the reads give their empty value); an
    // operation that needs the local document gives BadInput when the document
    // manager cannot give it; no session token is Unauthorized (empty for reads).
    // Nothing is sent under a lock of the document model: what a request
    // needs is copied first.

    /// The identifiers of the server's documents of `type`, in reply order;
    /// empty without a token or unless the reply is Ok. After Ok,
    /// `lastEventID` (when given) gets the reply's last event identifier, 0
    /// when it has none.
    [[nodiscard]] std::vector<Object::ID> documentIdList(corequill::DocumentType type,
                                                         std::int64_t* lastEventID = nullptr);
    /// A new document object (not in the manager's cache) built from the
    /// server's description of the document; empty unless the reply is Ok
    /// and its first entry's code is Ok, or when documentFromProto() gives
    /// none.
    [[nodiscard]] std::shared_ptr<DocumentImpl> documentInfo(const Document::ID& documentID);
    /// documentInfo() with its status: Ok with `document` set; else the
    /// exchange's status, or after Ok the entry's code (NoItemResult without an
    /// entry, BadInput for a description no document can be built from), with
    /// `document` left empty.
    int documentInfo(const Document::ID& documentID, std::shared_ptr<DocumentImpl>& document);
    /// The document's share identifier as the server holds it; empty on any
    /// failure.
    [[nodiscard]] std::string documentShareId(const Document::ID& documentID);
    /// documentInfo() of the document with that share identifier.
    [[nodiscard]] std::shared_ptr<DocumentImpl> documentInfoByShareId(const std::string& shareID);
    /// Creates the document or folder the local store holds on the server,
    /// then sends its fields, annotations, participants and sign order.
    /// NoDocumentKey (Unauthorized without a token) when its content key cannot be wrapped or
    /// unwrapped; BadInput for a deleted document; else the status of the
    /// creation, or after Ok or Pending that of the property fields.
    int createDocumentOnServer(const Document::ID& documentID);
    /// Deletes the document or folder on the server; after Ok the first
    /// entry's code, NoItemResult without entries.
    int deleteDocument(const Document::ID& documentID);
    /// Moves the document into the folder `parentID` (zero: the root); after
    /// Ok the reply's parent is applied (applyParentChange()).
    int changeDocumentParent(const Document::ID& documentID, const Document::ID& parentID);
    /// Appends the server's (folder, parent) pairs to `pairs`; the status.
    int foldersTree(std::vector<std::pair<Object::ID, Object::ID>>& pairs);
    /// Sends the document's own fields that `fields` names (1 name, 2 note,
    /// 4 creation time, 8 update time, 16 preview, 32 the content's fields),
    /// texts enciphered with the content key. NoDocumentKey (Unauthorized without a token) when
    /// a text is named and the content key cannot be made available.
    int updateDocumentFields(const Document::ID& documentID, int fields);
    /// Stops the server's notifications about the document.
    int unsubscribeDocument(const Document::ID& documentID);
    /// Moves the document on to its next state and applies the state and
    /// participant statuses of the reply; Ok also for the server's Pending.
    int switchDocumentState(const Document::ID& documentID);
    int markDocumentAsRead(const Document::ID& documentID);
    /// Sends the participant manager's sign order.
    int setDocumentSignOrder(const Document::ID& documentID);
    /// When `parentID` differs from the document's parent: stores it, marks
    /// the document changed and broadcasts kind DocumentMoved on the event pump's
    /// broadcaster (flag set). Nothing for an equal parent.
    void applyParentChange(const std::shared_ptr<DocumentImpl>& document, const Document::ID& parentID);

    // Field and participant operations. Besides the checks above, the
    // no-participant value and participants of a kind other than 1 or 2 are
    // BadInput; an operation that enciphers with the content key gives NoDocumentKey (Unauthorized
    // without a token) when the key cannot be made available.

    /// Sends every annotation of `pages` as a field of the document (by page,
    /// then by identifier), texts enciphered with `contentKey`. BadInput for a
    /// zero document or no field in `pages`; NoDocumentKey (Unauthorized without a token) for
    /// an empty key.
    int sendAnnotationMap(const AnnotationStoreData& pages, const Document::ID& documentID,
                          const std::string& contentKey);
    /// Sends one field (annotation) of the document; BadInput when the annotation
    /// store does not hold it.
    int sendAnnotationFields(const Document::ID& documentID, const Object::ID& annotationID);
    /// Deletes one field; after Ok the first entry's code, NoItemResult without
    /// entries. The document need not be known locally.
    int deleteDocumentField(const Document::ID& documentID, const Object::ID& fieldID);
    /// Invites the participant with the content key (wrapped with a user's
    /// public key; plain for an e-mail participant); after Ok the first
    /// entry's code, NoItemResult without entries. NoDocumentKey when a user has no public key.
    int inviteDocumentUsers(const Document::ID& documentID, const DocumentParticipant::ID& participant);
    /// Sends the participants' records in list order; after Ok the last
    /// entry code other than Ok, else Ok. BadInput for an empty list.
    int sendParticipants(const std::vector<DocumentParticipant>& participants,
                         const Document::ID& documentID);
    /// sendParticipants() of the author's or a participant's record.
    int sendDocumentUsers(const Document::ID& documentID, const DocumentParticipant::ID& participant);
    /// Removes the participant; after Ok the first entry's code, NoItemResult
    /// without entries. The document need not be known locally.
    int deleteDocumentUser(const Document::ID& documentID, const DocumentParticipant::ID& participant);
    /// Sends the participant's own fields (first and last name), enciphered.
    int updateParticipantFields(const Document::ID& documentID, const DocumentParticipant::ID& participant);

    // File operations. Each request names one file and the document it
    // belongs to. A file record sends its size and hash only when known (a
    // size above 0, a non-empty hash). Transfers run on the caller's thread
    // through the file manager, without progress reports; failures of the
    // address and check operations show only as an empty address or false.

    /// Asks the server to delete the file: BadInput for a zero identifier, then
    /// the status; after Ok the first entry's code, NoItemResult without entries.
    int deleteFile(const Document::ID& documentID, const Object::ID& fileID);
    /// The address to put the record's encrypted file to; empty unless the
    /// first entry is Ok.
    [[nodiscard]] std::string fileUploadUrl(const Document::ID& documentID, const FileInfo& file);
    /// Confirms a finished upload; true when the first entry is Ok. False
    /// for a zero identifier.
    bool approveFileUpload(const Document::ID& documentID, const Object::ID& fileID);
    /// The address to fetch the file from; empty for a zero identifier or
    /// unless the first entry is Ok.
    [[nodiscard]] std::string fileDownloadUrl(const Document::ID& documentID, const Object::ID& fileID);
    /// fileDownloadUrl() with its status: Ok with `address` set; else BadInput
    /// for a zero identifier, Unauthorized without a token, the exchange's status, or
    /// after Ok the entry's code (NoItemResult without an entry), with `address`
    /// left empty.
    int fileDownloadUrl(const Document::ID& documentID, const Object::ID& fileID, std::string& address);
    /// Asks whether the server holds the record's file. Only a first entry
    /// of Ok counts: its download address is taken, and the file is present
    /// when the entry has a size and a hash and they match the record's (a
    /// size of 0 or an empty hash in the record matches anything).
    [[nodiscard]] FileCheck checkFileRecord(const Document::ID& documentID, const FileInfo& file);
    /// checkFileRecord() with the size and hash of the stored file, or none
    /// when the files storage has no usable row. Nothing for a zero
    /// identifier.
    [[nodiscard]] FileCheck checkFile(const Document::ID& documentID, const Object::ID& fileID);
    /// For a stored file: when the server holds it, the check (present, its
    /// download address); otherwise (false, an upload address). Never hands
    /// a download address to an upload. Nothing for a zero identifier, a
    /// closed storage or a file without a usable row.
    [[nodiscard]] FileCheck checkFileForUpload(const Document::ID& documentID, const Object::ID& fileID);
    /// Puts the record's encrypted file to a fresh upload address and has the
    /// server approve it: Ok, else UploadFailed whichever step failed.
    int uploadFile(const Document::ID& documentID, const FileInfo& file);
    /// uploadFile() of the stored file unless the server already holds it
    /// (Ok without a transfer). BadInput for a zero identifier, a closed storage
    /// or a file without a usable row.
    int uploadFileIfMissing(const Document::ID& documentID, const Object::ID& fileID);
    /// Makes the server's file the local copy: nothing to do when the local
    /// copy is the server's, else fetched from the check's address or a
    /// download address (no check without a local copy). The file manager
    /// keeps the fetched bytes' MD5, which the next check compares with the
    /// server's. True when the file is now present locally; false without a
    /// token or for a zero identifier.
    bool downloadFileIfMissing(const Document::ID& documentID, const Object::ID& fileID);
    /// downloadFileIfMissing() with its status: Ok when the file is now
    /// present locally; else the status of the step that failed. BadInput for a
    /// zero identifier, Unauthorized without a token; the download address's status
    /// as fileDownloadUrl() gives it; for the transfer, the storage's 4xx
    /// (a refusal) or 5xx as it came, and NoReply when it brought no usable
    /// answer (none at all, a cut body, a time-out, Pending or 429, the file
    /// not placed here, the pump stopping).
    int downloadFileIfMissingStatus(const Document::ID& documentID, const Object::ID& fileID);
    /// uploadFile() of the stored file without asking first whether the
    /// server holds it. BadInput for a zero identifier or a closed storage; UploadFailed
    /// for a file without a usable row, as for a failed upload.
    int uploadDocumentFile(const Document::ID& documentID, const Object::ID& fileID);

    // For tests.

    /// A new, empty connection whose connections use `stepTimeout`; the old
    /// one goes once its running requests are done.
    void reset(std::chrono::milliseconds stepTimeout = AsioRPCTransport::DefaultStepTimeout);

private:
    friend class Shareton<ProtoKernel>;
    ProtoKernel();

    /// send() that also tells whether it renewed the token.
    int send(ProtoRequest& request, bool& renewed);

    mutable std::mutex m_mutex;
    std::shared_ptr<SenderReceiver> m_connection;
    // interruptRequests() calls so far.
    std::atomic<std::uint64_t> m_cuts{0};
    Tls::RootCertificate m_root;
};

} // namespace CQ
