#pragma once

#include "foundation/Object.h"
#include "foundation/Result.h"
#include "records/AnnotationData.h"
#include "records/Document.h"
#include "records/DocumentContentData.h"
#include "records/DocumentData.h"
#include "records/DocumentParticipantManagerData.h"
#include "storage/SQLRequest.h"
#include "storage/StorageBase.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace CQ {

/// The file "d": the signed-in user's documents and folders.
///
/// Tables: Documents (one row of properties per document or folder),
/// Annotations and Participants (annotation fields and participants known
/// by user number), RedAnnotations, RedParticipants and RedFields (the same
/// for participants known only by e-mail address, with their own fields),
/// and Structure (the folder tree: one row per object inside a folder).
/// Identifiers are stored as their 32-character text.
///
/// Results: Ok, or Failed for the document, share-identifier and listing
/// operations, Rejected for the folder links (setParent, getParent,
/// removeEntry) and for saveDocument and loadDocument, false for
/// hasDocument; a closed storage gives the same. Every operation runs under
/// the storage mutex and in one transaction where it writes, rolled back on
/// failure.
///
/// Lock order. The document model's locks (its undo-history lock, a
/// document's write lock, its record mutexes: the CQ::Data mutexes of
/// documents, contents, participant managers, annotation stores and
/// annotations) all come before the storage mutex, never after it. The
/// storage keeps its side of that rule by never taking a model lock and
/// calling nothing outside its database while it holds its own:
/// saveDocument and loadDocument work on copies of the records. The model
/// copies each record out under its own mutex, one at a time, releasing each
/// before the next and before calling saveDocument (it may hold the
/// document's write lock, which serialises the writes of one document so the
/// last write holds the newest copy); after loadDocument it installs the
/// records through their setters.
class DocumentsStorage : public StorageBase<DocumentsStorage>
{
public:
    /// The fields of one page, by identifier (the annotation store's page).
    using AnnotationPage = std::map<Object::ID, AnnotationData>;
    /// The fields of a document by 0-based page index.
    using AnnotationPages = std::map<std::uint32_t, AnnotationPage>;

    /// Everything saveDocument writes and loadDocument reads for one document:
    /// the document's record, its content's record, its participant manager's
    /// record and its annotation store's pages.
    struct Records
    {
        DocumentData document;
        DocumentContentData content;
        DocumentParticipantManagerData participants;
        AnnotationPages annotations;

        friend bool operator==(const Records& a, const Records& b)
        {
            return a.document == b.document && a.content == b.content && a.participants == b.participants &&
                   a.annotations == b.annotations;
        }
        friend bool operator!=(const Records& a, const Records& b) { return !(a == b); }
    };

    /// Options of removeEntry().
    enum RemoveOption : unsigned
    {
        /// A folder that has contents is removed with them (else refused).
        RemoveContents = 1,
        /// The removed objects' document rows go too, not only their links.
        RemoveDocumentRows = 2,
    };

    /// Opens the file and creates the seven tables when missing; throws
    /// sd::db_error on failure. An existing file is used as it is.
    DocumentsStorage(const std::string& path, const std::string& key);

    /// Deletes every row of the document: its properties, fields,
    /// participants, e-mail participants' fields and its own folder link.
    /// Links of objects inside it stay. Ok also when there was nothing.
    [[nodiscard]] Result removeDocument(const Document::ID& documentID);
    [[nodiscard]] Result removeDocument(const std::string& documentIDText);
    /// True when the document has a property row.
    [[nodiscard]] bool hasDocument(const Document::ID& documentID);
    [[nodiscard]] bool hasDocument(const std::string& documentIDText);
    /// Changes the name or share identifier of an existing row; Failed when
    /// there is none.
    [[nodiscard]] Result setName(const Document::ID& documentID, const std::string& name);
    [[nodiscard]] Result setShareID(const Document::ID& documentID, const std::string& shareID);
    /// The stored share identifier; Failed (shareID untouched) without a row.
    [[nodiscard]] Result getShareID(const Document::ID& documentID, std::string& shareID);
    /// The document that carries the share identifier; Failed when none does.
    [[nodiscard]] Result getDocumentIDByShareID(const std::string& shareID, Document::ID& documentID);
    /// The documents that still carry the share identifier made with them
    /// here ("ShareID_" and their identifier's text): the server never
    /// acknowledged their creation. Empty when none, when closed or failing.
    [[nodiscard]] std::vector<Document::ID> getUnacknowledgedDocumentIDs();

    /// Puts the object into the folder, replacing its earlier link in one
    /// transaction; a zero parent moves it to the top level.
    [[nodiscard]] Result setParent(const Object::ID& objectID, const Object::ID& parentID);
    /// The folder that holds the object; Rejected when it is at the top level.
    [[nodiscard]] Result getParent(const Object::ID& objectID, Object::ID& parentID);
    /// The objects directly in the folder, in stored order; Failed with an
    /// empty list when there are none.
    [[nodiscard]] Result getChildren(const Object::ID& folderID, std::vector<Object::ID>& children);
    /// The object and everything below it, depth first: an object's children
    /// in stored order, each with its own subtree before it, then the object
    /// itself; so every object comes before its folder and the starting
    /// object comes last, the order in which a folder is removed with its
    /// contents. An object without children (or unknown) gives itself alone.
    /// The tree comes from the server and may hold a cycle: every object is
    /// listed once.
    [[nodiscard]] Result getTree(const Object::ID& objectID, std::vector<Object::ID>& tree);
    /// The same objects from one recursive statement, the starting object
    /// first; each object once, also when the links form a cycle.
    [[nodiscard]] Result getSubtree(const Object::ID& objectID, std::vector<Object::ID>& subtree);
    /// Removes the object's folder link. A folder with contents is refused
    /// (Rejected, nothing changed) unless options has RemoveContents; then
    /// its contents are removed first with the same options, each on its own
    /// (an object inside that cannot be removed does not stop the folder).
    /// With RemoveDocumentRows the objects' rows go as in removeDocument().
    /// Rejected when the object has no property row. Ends on cycles.
    [[nodiscard]] Result removeEntry(const Object::ID& objectID, unsigned options);

    /// Runs the statement and lists the identifiers of its first column;
    /// Failed with an empty list when no row comes back. The statement is
    /// the caller's own text: it must not contain unescaped user input.
    [[nodiscard]] Result getObjects(const std::string& statement, std::vector<Object::ID>& objects);
    /// Every document's identifier; Failed with an empty list when none.
    [[nodiscard]] Result getDocumentIDs(std::vector<Document::ID>& documentIDs);
    /// The documents the request selects, in its order (see
    /// SQLRequestFilters<SelectDocuments>); Failed with an empty list when none.
    [[nodiscard]] Result getDocumentIDs(const SQLRequest<SelectDocuments>& request,
                                        std::vector<Document::ID>& documentIDs);

    /// Replaces everything stored for records.document.documentID with the
    /// records, in one transaction: the property row, the folder link (none
    /// for a zero parent), every annotation with its kind's values as JSON,
    /// the author and every participant (by user number, or by e-mail
    /// address with its fields). The author slot that holds no participant
    /// (kind 1, number 0) is not written. The wrapped content key is not
    /// stored. Rejected, with the earlier rows kept, when anything fails:
    /// an annotation kind outside 1 to 6, a participant or owner of neither
    /// kind, a database error.
    [[nodiscard]] Result saveDocument(const Records& records);
    /// saveDocument() of each in one transaction (rolled back as a whole on
    /// failure). Ok for an empty list.
    [[nodiscard]] Result saveDocuments(const std::vector<Records>& documents);
    /// Reads the document back into records: the record fields (the wrapped
    /// key empty), the content, the annotations by page, and the
    /// participants: signers, then observers, each by ascending priority,
    /// with the last author row in the author slot (the default record when
    /// there is none). The annotation store's page count is
    /// records.content.pageCount. Rejected, records untouched, when there is
    /// no row or a stored value cannot be read.
    [[nodiscard]] Result loadDocument(const Document::ID& documentID, Records& records);

private:
    // The steps below run on the connection without a lock of their own;
    // the caller holds the storage mutex.
    bool hasDocumentRow(const std::string& idText);
    void deleteDocumentRows(const std::string& idText);
    void setColumn(const char* statement, const Document::ID& documentID, const std::string& value);
    std::vector<Object::ID> listIDs(const std::string& statement, const std::string* parameter);
    Result listOrFail(const std::string& statement, const std::string* parameter,
                      std::vector<Object::ID>& out);
    std::vector<Object::ID> childrenOf(const Object::ID& folderID);
    void collectTree(const Object::ID& objectID, std::set<Object::ID>& visited,
                     std::vector<Object::ID>& tree);
    Result removeEntryStep(const Object::ID& objectID, unsigned options, std::set<Object::ID>& visited);
    void writeLink(const std::string& idText, const Object::ID& parentID);
    // Every row of one document, replacing its earlier ones; the caller's
    // transaction holds them together.
    void saveDocumentRows(const Records& records);
    void saveAnnotations(const std::string& idText, const AnnotationPages& pages);
    void saveParticipants(const std::string& idText, const DocumentParticipantManagerData& participants);
    void saveParticipant(const std::string& idText, const DocumentParticipant& participant);
    void loadAnnotations(const std::string& idText, AnnotationPages& pages);
    void loadParticipants(const std::string& idText, DocumentParticipantManagerData& participants);
};

} // namespace CQ
