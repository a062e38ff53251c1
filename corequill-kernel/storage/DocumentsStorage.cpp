/*
 * Keeps each document as rows spread over seven tables, tied together by the text of its
 * identifier, and the folder tree as child-to-parent links in Structure. A save deletes the
 * document's rows and inserts the new ones in one transaction; a load collects everything in a
 * fresh record and hands it over only when complete. Owners and participants known by user number
 * go to the plain tables, those known by e-mail to the Red ones, and loading merges the two.
 * Public operations do their work inside run(); the private helpers rely on being called from
 * there and report trouble by throwing, which skips the commit.
 */
#include "storage/DocumentsStorage.h"

#include "foundation/CompactJson.h"
#include "storage/sd/query.h"

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

namespace CQ {

namespace {

using Json = nlohmann::json;
using ParticipantID = DocumentParticipant::ID;

// IF NOT EXISTS leaves a table that is already in the file as it is, so a column added here does
// not reach existing files by itself. Annotation and field identifiers are primary keys over the
// whole file, not per document. The two participant tables have no key at all: what keeps a
// document's rows from piling up is the delete that precedes each save.
const char* const kCreateTables[] = {
    "CREATE TABLE IF NOT EXISTS Documents (documentID TEXT PRIMARY KEY, encryptionKey TEXT, "
    "state INTEGER, shareID TEXT, nameFieldID TEXT, name TEXT, noteFieldID TEXT, note TEXT, "
    "creationDateFieldID TEXT, creationDate BIGINT, updateDateFieldID TEXT, updateDate BIGINT, "
    "previewFileIDFieldID TEXT, previewFileID TEXT, pdfFileIDFieldID TEXT, pdfFileID TEXT, "
    "pdfPasswordFieldID TEXT, pdfPassword TEXT, numberOfPagesFieldID TEXT, numberOfPages INTEGER, "
    "signOrder INTEGER)",
    "CREATE TABLE IF NOT EXISTS Annotations (annotationID TEXT PRIMARY KEY, documentID TEXT, "
    "page INTEGER, type INTEGER, frameLeft REAL, frameTop REAL, frameWidth REAL, frameHeight REAL, "
    "ownerUserID BIGINT, jsonData TEXT)",
    "CREATE TABLE IF NOT EXISTS Participants (documentID TEXT, userID BIGINT, priority INTEGER, "
    "status INTEGER, role INTEGER, color INTEGER)",
    "CREATE TABLE IF NOT EXISTS Structure (objectID TEXT PRIMARY KEY, parentID TEXT)",
    "CREATE TABLE IF NOT EXISTS RedParticipants (documentID TEXT, email TEXT, priority INTEGER, "
    "status INTEGER, role INTEGER, color INTEGER)",
    "CREATE TABLE IF NOT EXISTS RedAnnotations (annotationID TEXT PRIMARY KEY, documentID TEXT, "
    "page INTEGER, type INTEGER, frameLeft REAL, frameTop REAL, frameWidth REAL, frameHeight REAL, "
    "ownerUserEmail TEXT, jsonData TEXT)",
    "CREATE TABLE IF NOT EXISTS RedFields (fieldID TEXT PRIMARY KEY, documentID TEXT, type INTEGER, "
    "ownerUserEmail TEXT, jsonData TEXT)",
};

// Every save deletes a document's rows by its identifier, and reads them
// back by it: without these each of those statements reads the whole table.
// A file of an earlier version gets them when opened.
const char* const kCreateIndexes[] = {
    "CREATE INDEX IF NOT EXISTS AnnotationsByDocument ON Annotations (documentID)",
    "CREATE INDEX IF NOT EXISTS ParticipantsByDocument ON Participants (documentID)",
    // The signing lists: a user's rows by role and status, and the documents
    // of a state in update order, each with what the lists read, so that
    // neither reads a table row (one per document, scattered over the file,
    // read anew once the file outgrows the page cache).
    "DROP INDEX IF EXISTS ParticipantsByUser",
    "CREATE INDEX IF NOT EXISTS ParticipantsByUserRole ON Participants (userID, role, status, documentID)",
    "CREATE INDEX IF NOT EXISTS DocumentsListed ON Documents (state, updateDate, documentID, name)",
    "CREATE INDEX IF NOT EXISTS RedParticipantsByDocument ON RedParticipants (documentID)",
    "CREATE INDEX IF NOT EXISTS RedAnnotationsByDocument ON RedAnnotations (documentID)",
    "CREATE INDEX IF NOT EXISTS RedFieldsByDocument ON RedFields (documentID)",
    "CREATE INDEX IF NOT EXISTS StructureByParent ON Structure (parentID)",
    "CREATE INDEX IF NOT EXISTS DocumentsByShareID ON Documents (shareID)",
};

// The rows of one document, in the order they are removed.
const char* const kDeleteDocumentRows[] = {
    "DELETE FROM Documents WHERE documentID=?",       "DELETE FROM Annotations WHERE documentID=?",
    "DELETE FROM RedAnnotations WHERE documentID=?",  "DELETE FROM Participants WHERE documentID=?",
    "DELETE FROM RedParticipants WHERE documentID=?", "DELETE FROM Structure WHERE objectID=?",
    "DELETE FROM RedFields WHERE documentID=?",
};

const char* const kSelectDocument = "SELECT * FROM Documents WHERE documentID=?";
const char* const kDeleteLink = "DELETE FROM Structure WHERE objectID=?";
const char* const kInsertLink = "INSERT INTO Structure (objectID, parentID) VALUES (?, ?)";
const char* const kSelectChildren = "SELECT objectID FROM Structure WHERE parentID=?";
// Must equal the 'green' literal in the two UNION queries below; a row with any other level is
// taken as one known by e-mail.
const char* const kLevelGreen = "green";

// Packs the values that only one kind of annotation has into the jsonData column; identifier,
// page, frame and owner have columns of their own. The keys must stay in step with
// readAnnotationJson(), which insists on them. An unknown type throws, so a save fails instead of
// storing a row that could not be loaded again.
std::string annotationJson(const AnnotationData& annotation)
{
    Json json = Json::object();
    switch (annotation.type) {
    case AnnotationData::TypeSignature:
        json["signature"] = annotation.fileID.toString();
        break;
    case AnnotationData::TypeInitials:
        json["initials"] = annotation.fileID.toString();
        break;
    case AnnotationData::TypeFreepaint:
        json["image"] = annotation.fileID.toString();
        break;
    case AnnotationData::TypeText:
        json["font"] = annotation.fontName;
        json["size"] = annotation.fontSize;
        json["text"] = annotation.text;
        json["textColor"] = annotation.fontColor.argb();
        break;
    case AnnotationData::TypeDate:
        json["date"] = annotation.date;
        json["font"] = annotation.fontName;
        json["size"] = annotation.fontSize;
        json["textColor"] = annotation.fontColor.argb();
        break;
    case AnnotationData::TypeCheckbox:
        json["state"] = annotation.state;
        break;
    default:
        throw std::runtime_error("Unknown annotation type");
    }
    return compactJson(json);
}

// Reads the kind's values into a record that holds the kind's defaults. A
// missing key (other than "size") or a value of the wrong type throws.
void readAnnotationJson(const std::string& text, AnnotationData& annotation)
{
    // Text that is not valid JSON throws here, and through loadAnnotations() fails the load of the
    // whole document.
    const Json json = Json::parse(text);
    switch (annotation.type) {
    case AnnotationData::TypeSignature:
        annotation.fileID = Object::ID::fromString(json.at("signature").get<std::string>());
        break;
    case AnnotationData::TypeInitials:
        annotation.fileID = Object::ID::fromString(json.at("initials").get<std::string>());
        break;
    case AnnotationData::TypeFreepaint:
        annotation.fileID = Object::ID::fromString(json.at("image").get<std::string>());
        break;
    case AnnotationData::TypeText:
    case AnnotationData::TypeDate:
        if (annotation.type == AnnotationData::TypeText)
            annotation.text = json.at("text").get<std::string>();
        else
            annotation.date = json.at("date").get<std::int64_t>();
        annotation.fontName = json.at("font").get<std::string>();
        annotation.fontColor = Color::fromArgb(json.at("textColor").get<std::uint32_t>());
        // The record was constructed for its type, so without this key it keeps the font size set
        // there.
        if (json.contains("size"))
            annotation.fontSize = json.at("size").get<std::uint32_t>();
        break;
    case AnnotationData::TypeCheckbox:
        annotation.state = json.at("state").get<std::uint32_t>();
        break;
    default:
        throw std::runtime_error("Unknown annotation type");
    }
}

// Keeps the 32 bits but makes them signed, so that the column can be read back into an int. Opaque
// black, 0xFF000000 or 4278190080, is stored as -16777216, and colorFromStored() turns that back
// into 4278190080.
std::int32_t storedColor(const Color& color)
{
    return static_cast<std::int32_t>(color.argb());
}

Color colorFromStored(int stored)
{
    return Color::fromArgb(static_cast<std::uint32_t>(stored));
}

// Reads the next column as an identifier; NULL and "" give the zero one.
Object::ID readID(sd::query& q)
{
    std::string text;
    q >> text;
    return Object::ID::fromString(text);
}

// Each read moves on to the next column, so calls must follow the order of the SELECT list. Keep
// them in separate statements: the order in which function arguments are evaluated is not fixed,
// and two reads in one call could swap columns.
std::string readText(sd::query& q)
{
    std::string text;
    q >> text;
    return text;
}

// For statements with exactly one placeholder and no result to read. The query ends with the
// function, so nothing stays open when the next statement runs.
void runStatement(sd::database& db, const char* statement, const std::string& parameter)
{
    sd::query q(db);
    q << statement << parameter;
    q.step();
}

} // namespace

DocumentsStorage::DocumentsStorage(const std::string& path, const std::string& key)
    : StorageBase(path, key)
{
    // Tables come first because an index can only be created on a table that exists. Both lists
    // run at every opening, so each statement in them has to be harmless when repeated.
    for (const char* statement : kCreateTables)
        m_db.exec(statement);
    for (const char* statement : kCreateIndexes)
        m_db.exec(statement);
}

// ---- Rows of one document

bool DocumentsStorage::hasDocumentRow(const std::string& idText)
{
    sd::query q(m_db);
    q << kSelectDocument << idText;
    return q.step();
}

// Also called by saveDocumentRows() and removeEntryStep() while their caller's transaction is
// open, so begin() and commit() have to nest: an inner commit that ended the outer transaction
// would cut a save or a subtree removal in two. Each statement of the list takes the identifier as
// its only parameter. Only the document's own link goes; links of objects that name it as their
// parent stay.
void DocumentsStorage::deleteDocumentRows(const std::string& idText)
{
    m_db.begin();
    for (const char* statement : kDeleteDocumentRows)
        runStatement(m_db, statement, idText);
    m_db.commit();
}

Result DocumentsStorage::removeDocument(const Document::ID& documentID)
{
    return removeDocument(documentID.toString());
}

Result DocumentsStorage::removeDocument(const std::string& documentIDText)
{
    // A DELETE that matches nothing is no error, so removing an unknown document also gives Ok.
    return run(Result::Failed, [&] {
        deleteDocumentRows(documentIDText);
        return Result::Ok;
    });
}

bool DocumentsStorage::hasDocument(const Document::ID& documentID)
{
    return hasDocument(documentID.toString());
}

bool DocumentsStorage::hasDocument(const std::string& documentIDText)
{
    // The fallback is false as well, so false means either that there is no such row or that the
    // lookup failed.
    return run(false, [&] { return hasDocumentRow(documentIDText); });
}

// Changes one column of an existing document. The statement must take the value as its first
// parameter and the identifier as its second.
void DocumentsStorage::setColumn(const char* statement, const Document::ID& documentID,
                                 const std::string& value)
{
    const std::string idText = documentID.toString();
    m_db.begin();
    // An UPDATE that matches no row succeeds silently, so a missing document has to be detected
    // here. The check stands inside the transaction so that it and the update belong together.
    if (!hasDocumentRow(idText))
        throw std::runtime_error("Can't find document");
    sd::query q(m_db);
    q << statement << value << idText;
    q.step();
    m_db.commit();
}

Result DocumentsStorage::setName(const Document::ID& documentID, const std::string& name)
{
    return run(Result::Failed, [&] {
        setColumn("UPDATE Documents SET name=? WHERE documentID=?", documentID, name);
        return Result::Ok;
    });
}

Result DocumentsStorage::setShareID(const Document::ID& documentID, const std::string& shareID)
{
    return run(Result::Failed, [&] {
        setColumn("UPDATE Documents SET shareID=? WHERE documentID=?", documentID, shareID);
        return Result::Ok;
    });
}

Result DocumentsStorage::getShareID(const Document::ID& documentID, std::string& shareID)
{
    return run(Result::Failed, [&] {
        sd::query q(m_db);
        q << "SELECT shareID FROM Documents WHERE documentID=?" << documentID.toString();
        if (!q.step())
            throw std::runtime_error("Can't find document");
        // Assigned only once a row was found, so a failed call leaves the caller's text as it was.
        shareID = readText(q);
        return Result::Ok;
    });
}

// The shareID column is indexed but not unique. Should several documents hold the same value, the
// result is whichever row the engine delivers first.
Result DocumentsStorage::getDocumentIDByShareID(const std::string& shareID, Document::ID& documentID)
{
    return run(Result::Failed, [&] {
        sd::query q(m_db);
        q << "SELECT documentID FROM Documents WHERE shareID=?" << shareID;
        if (!q.step())
            throw std::runtime_error("Can't find document");
        documentID = readID(q);
        return Result::Ok;
    });
}

// Selects the documents whose shareID is the prefix followed by their own identifier: document abc
// is listed while its shareID is ShareID_abc. The outcome of run() is dropped, so an empty list
// can also mean that the query failed.
std::vector<Document::ID> DocumentsStorage::getUnacknowledgedDocumentIDs()
{
    std::vector<Document::ID> ids;
    (void)run(Result::Failed, [&] {
        ids = listIDs("SELECT documentID FROM Documents WHERE shareID='ShareID_' || documentID", nullptr);
        return Result::Ok;
    });
    return ids;
}

// ---- Identifier lists

std::vector<Object::ID> DocumentsStorage::listIDs(const std::string& statement, const std::string* parameter)
{
    // The statement must deliver the identifier as its first column, and have one placeholder
    // exactly when a parameter is given. No rows is a normal outcome here; listOrFail() is the
    // variant that objects to it.
    std::vector<Object::ID> ids;
    sd::query q(m_db);
    q << statement;
    if (parameter)
        q << *parameter;
    while (q.step())
        ids.push_back(readID(q));
    return ids;
}

// Treats an empty result as a failure. Through it a lookup in an empty database, a request that
// matches nothing and the children of an empty folder all end as Failed, so callers cannot tell
// these from a database error by the result alone.
Result DocumentsStorage::listOrFail(const std::string& statement, const std::string* parameter,
                                    std::vector<Object::ID>& out)
{
    out = listIDs(statement, parameter);
    if (out.empty())
        throw std::runtime_error("Can't get objects by: " + statement);
    return Result::Ok;
}

Result DocumentsStorage::getObjects(const std::string& statement, std::vector<Object::ID>& objects)
{
    // Cleared before run(), so that the list does not keep old entries even when the body is never
    // reached.
    objects.clear();
    return run(Result::Failed, [&] { return listOrFail(statement, nullptr, objects); });
}

Result DocumentsStorage::getDocumentIDs(std::vector<Document::ID>& documentIDs)
{
    documentIDs.clear();
    return run(Result::Failed,
               [&] { return listOrFail("SELECT documentID FROM Documents", nullptr, documentIDs); });
}

Result DocumentsStorage::getDocumentIDs(const SQLRequest<SelectDocuments>& request,
                                        std::vector<Document::ID>& documentIDs)
{
    documentIDs.clear();
    // The SQL text needs nothing from the database, so it is put together before run() is entered.
    const std::string statement =
        SQLRequest<SelectDocuments>::render("SELECT documentID FROM Documents", request);
    return run(Result::Failed, [&] { return listOrFail(statement, nullptr, documentIDs); });
}

// ---- Folder structure

std::vector<Object::ID> DocumentsStorage::childrenOf(const Object::ID& folderID)
{
    // Uses listIDs() rather than listOrFail(), because the tree walks meet folders without
    // contents and objects that are no folders, and for both an empty list is right.
    const std::string idText = folderID.toString();
    return listIDs(kSelectChildren, &idText);
}

// Makes parentID the object's only parent. The old link has to go first, since objectID is the
// primary key of Structure and a second row for it would be refused.
void DocumentsStorage::writeLink(const std::string& idText, const Object::ID& parentID)
{
    runStatement(m_db, kDeleteLink, idText);
    // Top level is expressed by having no row. A row with a zero parent would hide the object from
    // Filters::inFolder(), which finds top-level documents with NOT EXISTS.
    if (parentID.isZero())
        return;
    sd::query q(m_db);
    q << kInsertLink << idText << parentID.toString();
    q.step();
}

// Neither identifier is looked up in Documents, and a link that closes a circle is stored like any
// other. The walks below therefore each carry their own protection against cycles.
Result DocumentsStorage::setParent(const Object::ID& objectID, const Object::ID& parentID)
{
    return run(Result::Rejected, [&] {
        m_db.begin();
        writeLink(objectID.toString(), parentID);
        m_db.commit();
        return Result::Ok;
    });
}

// An object at top level has no row in Structure, so asking for its parent gives Rejected and
// leaves parentID alone; it does not give Ok with a zero identifier.
Result DocumentsStorage::getParent(const Object::ID& objectID, Object::ID& parentID)
{
    return run(Result::Rejected, [&] {
        const std::string idText = objectID.toString();
        sd::query q(m_db);
        q << "SELECT parentID FROM Structure WHERE objectID=?" << idText;
        if (!q.step())
            throw std::runtime_error("Can't load entry: " + idText);
        parentID = readID(q);
        return Result::Ok;
    });
}

Result DocumentsStorage::getChildren(const Object::ID& folderID, std::vector<Object::ID>& children)
{
    children.clear();
    return run(Result::Failed, [&] {
        const std::string idText = folderID.toString();
        return listOrFail(kSelectChildren, &idText, children);
    });
}

// Appends the object after everything beneath it, so whoever works through the list in order meets
// contents before their folder. If A holds B and C, and B holds D, the result is D, B, C, A when B
// is listed before C. The object is marked before its children are visited; with A inside B and B
// inside A the walk from A therefore ends with B, A. The recursion goes as deep as the folders are
// nested.
void DocumentsStorage::collectTree(const Object::ID& objectID, std::set<Object::ID>& visited,
                                   std::vector<Object::ID>& tree)
{
    visited.insert(objectID);
    for (const auto& child : childrenOf(objectID)) {
        if (visited.count(child) == 0)
            collectTree(child, visited, tree);
    }
    tree.push_back(objectID);
}

Result DocumentsStorage::getTree(const Object::ID& objectID, std::vector<Object::ID>& tree)
{
    return run(Result::Failed, [&] {
        // Collected in a local list so that a failure half-way leaves the caller's tree untouched.
        // An object without any links yields a list of just itself, whether or not it has a
        // document row.
        std::set<Object::ID> visited;
        std::vector<Object::ID> collected;
        collectTree(objectID, visited, collected);
        tree = std::move(collected);
        return Result::Ok;
    });
}

Result DocumentsStorage::getSubtree(const Object::ID& objectID, std::vector<Object::ID>& subtree)
{
    return run(Result::Failed, [&] {
        // UNION, not UNION ALL: a row already produced is not followed again,
        // so a cycle in the links ends.
        const std::string idText = objectID.toString();
        // VALUES seeds the result with the object itself, so it is part of the subtree. With A
        // inside B and B inside A, starting from A yields A and B, and the second A is dropped.
        // Unlike getTree(), this promises no order of contents before folders.
        subtree =
            listIDs("WITH RECURSIVE cnt(id) AS ( VALUES(?) UNION SELECT Structure.objectID FROM Structure "
                    "JOIN cnt ON Structure.parentID = cnt.id ) SELECT id FROM cnt",
                    &idText);
        return Result::Ok;
    });
}

// Removes one object and, where it is a folder, its contents first. Gives Failed when the object
// has no row in Documents and NotReady for a folder with contents when RemoveContents is not set;
// in both cases nothing of this object has been changed yet. The caller owns the transaction and
// the visited set, which keeps a cycle of links from recursing for ever.
Result DocumentsStorage::removeEntryStep(const Object::ID& objectID, unsigned options,
                                         std::set<Object::ID>& visited)
{
    const std::string idText = objectID.toString();
    visited.insert(objectID);
    int state = 0;
    {
        // The block closes this query before the recursion and the deletes below, so that no read
        // of Documents is still open while its rows are removed.
        sd::query q(m_db);
        q << "SELECT state FROM Documents WHERE documentID=?" << idText;
        if (!q.step())
            return Result::Failed;
        q >> state;
    }
    if (static_cast<Document::State>(state) & Document::FolderFlag) {
        // The list is complete before the first child is removed, so deleting links during the
        // loop does not disturb it. The options are passed down unchanged: once RemoveContents
        // lets the loop run, no folder further down can answer NotReady.
        const std::vector<Object::ID> children = childrenOf(objectID);
        if (!children.empty() && (options & RemoveContents) == 0)
            return Result::NotReady;
        for (const auto& child : children) {
            // An object inside that cannot be removed does not stop its folder.
            if (visited.count(child) == 0)
                static_cast<void>(removeEntryStep(child, options, visited));
        }
    }
    // The link goes whatever the options are. Without RemoveDocumentRows the document itself stays
    // and, having no link any more, counts as top level.
    runStatement(m_db, kDeleteLink, idText);
    if (options & RemoveDocumentRows)
        deleteDocumentRows(idText);
    return Result::Ok;
}

Result DocumentsStorage::removeEntry(const Object::ID& objectID, unsigned options)
{
    return run(Result::Rejected, [&] {
        // One transaction for the whole subtree: a database failure half-way
        // leaves the tree as it was.
        m_db.begin();
        std::set<Object::ID> visited;
        // Turned into an exception so that commit() is not reached. The caller sees Rejected both
        // for a missing object and for a folder that still has contents; only the message carries
        // the options.
        if (removeEntryStep(objectID, options, visited) != Result::Ok)
            throw std::runtime_error("Can't remove entry: " + objectID.toString() +
                                     " with options: " + std::to_string(options));
        m_db.commit();
        return Result::Ok;
    });
}

// ---- Saving a document

void DocumentsStorage::saveAnnotations(const std::string& idText, const AnnotationPages& pages)
{
    for (const auto& [page, annotations] : pages) {
        for (const auto& entry : annotations) {
            const AnnotationData& annotation = entry.second;
            // Built before the query, so an unknown annotation type throws before a statement is
            // prepared.
            const std::string json = annotationJson(annotation);
            const ParticipantID& owner = annotation.owner;
            sd::query q(m_db);
            // Both statements take ten values in the same order and differ only in the table and
            // the ninth column, the owner. That is what lets the binding below be shared, so a
            // column added to one must be added to the other at the same place.
            if (owner.kind == ParticipantID::UserKind) {
                q << "INSERT INTO Annotations (annotationID, documentID, page, type, frameLeft, frameTop, "
                     "frameWidth, frameHeight, ownerUserID, jsonData) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
            } else if (owner.kind == ParticipantID::EmailKind) {
                q << "INSERT INTO RedAnnotations (annotationID, documentID, page, type, frameLeft, "
                     "frameTop, frameWidth, frameHeight, ownerUserEmail, jsonData) "
                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
            } else {
                throw std::runtime_error("Unknown participant level");
            }
            q << annotation.id.toString() << idText << static_cast<std::int64_t>(page)
              << static_cast<int>(annotation.type) << annotation.rect.x << annotation.rect.y
              << annotation.rect.width << annotation.rect.height;
            if (owner.kind == ParticipantID::UserKind)
                q << owner.userID;
            else
                q << owner.email;
            q << json;
            q.step();
        }
    }
}

// Writes one participant to the table that fits the kind of its identifier. An identifier of
// another kind throws and thereby fails the whole save.
void DocumentsStorage::saveParticipant(const std::string& idText, const DocumentParticipant& participant)
{
    const ParticipantID& id = participant.id;
    sd::query q(m_db);
    if (id.kind == ParticipantID::UserKind) {
        q << "INSERT INTO Participants (documentID, userID, status, role, color, priority) "
             "VALUES (?, ?, ?, ?, ?, ?)"
          << idText << id.userID;
    } else if (id.kind == ParticipantID::EmailKind) {
        q << "INSERT INTO RedParticipants (documentID, email, status, role, color, priority) "
             "VALUES (?, ?, ?, ?, ?, ?)"
          << idText << id.email;
    } else {
        throw std::runtime_error("Unknown participant level");
    }
    // Both inserts above leave these four for last, in this order; it differs from the order in
    // the table definitions, where priority comes before status.
    q << participant.status << participant.role << storedColor(participant.color) << participant.priority;
    q.step();

    // Fields are stored for participants known by e-mail only. Those attached to a participant
    // with a user number are not written, so they are absent after the next load.
    if (id.kind != ParticipantID::EmailKind)
        return;
    for (const auto& [type, field] : participant.fields) {
        const std::string fieldIDText = field.first.toString();
        // The field may have been stored with another document before.
        runStatement(m_db, "DELETE FROM RedFields WHERE fieldID=?", fieldIDText);
        // The braces make an object with the single key "string", which loadParticipants() asks
        // for by that name. The owner's e-mail address is stored along, as the load finds the
        // fields by document and address.
        sd::query insert(m_db);
        insert << "INSERT INTO RedFields (fieldID, documentID, type, ownerUserEmail, jsonData) "
                  "VALUES (?, ?, ?, ?, ?)"
               << fieldIDText << idText << static_cast<int>(type) << id.email
               << compactJson(Json{{"string", field.second}});
        insert.step();
    }
}

// The author shares the tables with everybody else and is recognised again by role when loading,
// not by position. An author saved with a different role would come back in the participants list.
void DocumentsStorage::saveParticipants(const std::string& idText,
                                        const DocumentParticipantManagerData& participants)
{
    // A slot that holds nobody is not a participant: writing it would bring
    // it back as one more entry of the list on every load.
    if (!participants.author.id.isNone())
        saveParticipant(idText, participants.author);
    for (const auto& participant : participants.participants)
        saveParticipant(idText, participant);
}

// Replaces all rows of one document. It starts by deleting the old version, so the caller must
// have a transaction open: only its rollback can bring the old rows back when a later insert
// fails.
void DocumentsStorage::saveDocumentRows(const Records& records)
{
    const DocumentData& document = records.document;
    const DocumentContentData& content = records.content;
    const std::string idText = document.documentID.toString();

    deleteDocumentRows(idText);
    {
        sd::query q(m_db);
        // Values are bound by position and must follow the column list exactly; a swapped pair of
        // texts would be stored without any error. The flag signOrder is kept as 1 or 0.
        q << "INSERT INTO Documents (documentID, encryptionKey, state, shareID, nameFieldID, name, "
             "noteFieldID, note, creationDateFieldID, creationDate, updateDateFieldID, updateDate, "
             "previewFileIDFieldID, previewFileID, pdfFileIDFieldID, pdfFileID, pdfPasswordFieldID, "
             "pdfPassword, numberOfPagesFieldID, numberOfPages, signOrder) "
             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
          << idText << document.encryptionKey << static_cast<int>(document.state) << document.shareID
          << document.nameFieldID.toString() << document.name << document.noteFieldID.toString()
          << document.note << document.creationDateFieldID.toString() << document.creationDate
          << document.updateDateFieldID.toString() << document.updateDate
          << document.previewFieldID.toString() << document.previewFileID.toString()
          << content.pdfFieldID.toString() << content.pdfFileID.toString()
          << content.passwordFieldID.toString() << content.password << content.pagesFieldID.toString()
          << content.pageCount << (records.participants.signOrder ? 1 : 0);
        q.step();
    }
    saveAnnotations(idText, records.annotations);
    saveParticipants(idText, records.participants);
    // The delete above removed the old link too, so the folder is always taken from the record:
    // saving with a zero parentID moves the document to top level.
    writeLink(idText, document.parentID);
}

Result DocumentsStorage::saveDocument(const Records& records)
{
    return run(Result::Rejected, [&] {
        m_db.begin();
        saveDocumentRows(records);
        m_db.commit();
        return Result::Ok;
    });
}

// One transaction covers the whole list, so a single record that cannot be stored undoes the
// others as well. If a document occurs twice the later record stays, because its save first
// deletes the rows of the earlier one. An empty list gives Ok and writes nothing.
Result DocumentsStorage::saveDocuments(const std::vector<Records>& documents)
{
    return run(Result::Rejected, [&] {
        m_db.begin();
        for (const Records& records : documents)
            saveDocumentRows(records);
        m_db.commit();
        return Result::Ok;
    });
}

// ---- Loading a document

void DocumentsStorage::loadAnnotations(const std::string& idText, AnnotationPages& pages)
{
    // The halves of the UNION must have matching columns, so each fills the owner column it lacks
    // with a constant and adds its level as a tag. The identifier is bound twice, once for each
    // half. Rows are sorted by page alone; their order within a page is not fixed.
    sd::query q(m_db);
    q << "SELECT * FROM (SELECT 'green' as level, annotationID, page, type, frameLeft, frameTop, frameWidth, "
         "frameHeight, ownerUserID, '' as ownerUserEmail, jsonData FROM Annotations WHERE documentID=? UNION "
         "SELECT 'red' as level, annotationID, page, type, frameLeft, frameTop, frameWidth, frameHeight, "
         "0 as ownerUserID, ownerUserEmail, jsonData FROM RedAnnotations WHERE documentID=? ) AS tbl "
         "ORDER BY page"
      << idText << idText;
    while (q.step()) {
        const std::string level = readText(q);
        const Object::ID annotationID = readID(q);
        std::int64_t page = 0;
        int type = 0;
        Rect rect;
        std::int64_t ownerUserID = 0;
        // These reads follow the SELECT list, and both owner columns are read for every row even
        // though only one of them is used: skipping one would shift everything after it.
        q >> page >> type >> rect.x >> rect.y >> rect.width >> rect.height >> ownerUserID;
        const std::string ownerEmail = readText(q);
        const std::string json = readText(q);

        // Checked before the record is constructed, since the type decides its defaults. One row
        // of an unknown type fails the whole load; it is not skipped.
        if (!AnnotationData::isKnownType(type))
            throw std::runtime_error("Unknown annotation type");
        AnnotationData annotation(type);
        annotation.id = annotationID;
        annotation.rect = rect;
        annotation.owner = level == kLevelGreen ? ParticipantID::fromUser(ownerUserID)
                                                : ParticipantID::fromEmail(ownerEmail);
        readAnnotationJson(json, annotation);
        // The first annotation of an identifier on a page stays.
        pages[static_cast<std::uint32_t>(page)].try_emplace(annotationID, std::move(annotation));
    }
}

void DocumentsStorage::loadParticipants(const std::string& idText,
                                        DocumentParticipantManagerData& participants)
{
    participants.participants.clear();
    sd::query q(m_db);
    // Higher role numbers come first, and within a role the lower priority. UNION also drops rows
    // that are equal in every column, so a participant stored twice with the same values is loaded
    // once.
    q << "SELECT * FROM (SELECT 'green' as level, userID, '' as email, status, role, color, priority "
         "FROM Participants WHERE documentID=? UNION SELECT 'red' as level, 0 as userID, email, status, "
         "role, color, priority FROM RedParticipants WHERE documentID=? ) AS tbl ORDER BY role DESC, priority"
      << idText << idText;
    while (q.step()) {
        DocumentParticipant participant;
        const std::string level = readText(q);
        std::int64_t userID = 0;
        q >> userID;
        const std::string email = readText(q);
        int color = 0;
        q >> participant.status >> participant.role >> color >> participant.priority;
        participant.color = colorFromStored(color);

        if (level == kLevelGreen) {
            participant.id = ParticipantID::fromUser(userID);
        } else {
            participant.id = ParticipantID::fromEmail(email);
            // A second query of its own, run while the outer one is still in the middle of its
            // rows; reusing q here would lose the place in the participants.
            sd::query fields(m_db);
            fields
                << "SELECT fieldID, type, jsonData FROM RedFields WHERE documentID = ? AND ownerUserEmail = ?"
                << idText << email;
            while (fields.step()) {
                const Object::ID fieldID = readID(fields);
                int type = 0;
                fields >> type;
                const Json json = Json::parse(readText(fields));
                // The map is keyed by field type, so when a participant has two stored fields of
                // one type the first one read is kept.
                participant.fields.try_emplace(type, fieldID, json.at("string").get<std::string>());
            }
        }

        // The author goes to a separate slot, the rest to the list in query order. Without a row
        // of that role the author slot keeps its initial value, which matches saveParticipants()
        // not writing an empty one.
        if (participant.role == DocumentParticipant::RoleAuthor)
            participants.author = std::move(participant);
        else
            participants.participants.push_back(std::move(participant));
    }
}

Result DocumentsStorage::loadDocument(const Document::ID& documentID, Records& records)
{
    return run(Result::Rejected, [&] {
        const std::string idText = documentID.toString();
        // Everything is read into this record first. A missing document, malformed JSON or an
        // unknown annotation type leaves the caller's records as they were.
        Records loaded;
        DocumentData& document = loaded.document;
        DocumentContentData& content = loaded.content;
        int signOrder = 0;
        {
            sd::query q(m_db);
            q << "SELECT encryptionKey, state, shareID, nameFieldID, name, noteFieldID, note, "
                 "creationDateFieldID, creationDate, updateDateFieldID, updateDate, previewFileIDFieldID, "
                 "previewFileID, pdfFileIDFieldID, pdfFileID, pdfPasswordFieldID, pdfPassword, "
                 "numberOfPagesFieldID, numberOfPages, signOrder FROM Documents WHERE documentID=?"
              << idText;
            if (!q.step())
                throw std::runtime_error("Can't load document");
            int state = 0;
            // From here on the reads mirror the SELECT list one by one. Most neighbours are texts
            // and would be accepted in the wrong place, so a change to the list needs the same
            // change here.
            document.encryptionKey = readText(q);
            q >> state;
            document.state = static_cast<Document::State>(state);
            document.shareID = readText(q);
            document.nameFieldID = readID(q);
            document.name = readText(q);
            document.noteFieldID = readID(q);
            document.note = readText(q);
            document.creationDateFieldID = readID(q);
            q >> document.creationDate;
            document.updateDateFieldID = readID(q);
            q >> document.updateDate;
            document.previewFieldID = readID(q);
            document.previewFileID = readID(q);
            content.pdfFieldID = readID(q);
            content.pdfFileID = readID(q);
            content.passwordFieldID = readID(q);
            content.password = readText(q);
            content.pagesFieldID = readID(q);
            q >> content.pageCount >> signOrder;
        }
        document.documentID = documentID;
        {
            sd::query q(m_db);
            q << "SELECT parentID FROM Structure WHERE objectID=?" << idText;
            // No link is not an error: the document is at top level and parentID keeps the value
            // of a new record.
            if (q.step())
                document.parentID = readID(q);
        }
        loadAnnotations(idText, loaded.annotations);
        // Set outside loadParticipants(), which fills only the author and the list; the flag is
        // stored in the row of the document. Any value other than 0 counts as true.
        loaded.participants.signOrder = signOrder != 0;
        loadParticipants(idText, loaded.participants);
        records = std::move(loaded);
        return Result::Ok;
    });
}

} // namespace CQ
