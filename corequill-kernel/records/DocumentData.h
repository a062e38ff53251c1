#pragma once

#include "records/Document.h"

#include <cstdint>
#include <string>

namespace CQ {

/// The stored fields of one document or folder.
struct DocumentData
{
    /// The folder that holds the entry; zero at the top level.
    Document::ID parentID;
    Document::ID documentID;
    /// The plain content key; empty when only the wrapped form is known.
    std::string encryptionKey;
    /// The content key encrypted with the user's public key, in Base64.
    std::string wrappedKey;
    Document::State state = Document::StateDraft;
    std::string shareID;
    /// Identifiers of the document's own server fields (name, note, creation
    /// and update time, preview); made once with the document.
    Object::ID nameFieldID;
    std::string name;
    Object::ID noteFieldID;
    std::string note;
    Object::ID creationDateFieldID;
    /// Seconds since 1970-01-01 00:00 UTC.
    std::int64_t creationDate = 0;
    Object::ID updateDateFieldID;
    std::int64_t updateDate = 0;
    Object::ID previewFieldID;
    /// The preview image's file; zero when there is none.
    Object::ID previewFileID;

    friend bool operator==(const DocumentData& a, const DocumentData& b)
    {
        return a.parentID == b.parentID && a.documentID == b.documentID &&
               a.encryptionKey == b.encryptionKey && a.wrappedKey == b.wrappedKey && a.state == b.state &&
               a.shareID == b.shareID && a.nameFieldID == b.nameFieldID && a.name == b.name &&
               a.noteFieldID == b.noteFieldID && a.note == b.note &&
               a.creationDateFieldID == b.creationDateFieldID && a.creationDate == b.creationDate &&
               a.updateDateFieldID == b.updateDateFieldID && a.updateDate == b.updateDate &&
               a.previewFieldID == b.previewFieldID && a.previewFileID == b.previewFileID;
    }
    friend bool operator!=(const DocumentData& a, const DocumentData& b) { return !(a == b); }
};

} // namespace CQ
