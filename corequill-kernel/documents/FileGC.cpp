#include "documents/FileGC.h"

#include "documents/AnnotationImpl.h"
#include "documents/EventRecorder.h"
#include "files/manager/FileManager.h"

#include <utility>

namespace CQ {

FileGC::FileGC(const Document::ID& documentID, const Object::ID& fileID,
               std::shared_ptr<const AnnotationImpl> field)
    : m_documentID(documentID)
    , m_fileID(fileID)
    , m_field(std::move(field))
{}

FileGC::~FileGC()
{
    if (m_fileID.isZero())
        return;
    try {
        // The field shows the image again (its replacing step was undone):
        // the stored document still needs the file.
        if (m_field && m_field->data().fileID == m_fileID)
            return;
    } catch (...) {
        return;
    }
    try {
        FileManager::getInstance()->releaseFile(m_fileID);
    } catch (...) {
        // Process exit: the file store has gone.
    }
    try {
        eventRecorder()->queueFileEvent(m_documentID, m_fileID);
    } catch (...) {
        // Recording never throws; nothing is left to tell at exit.
    }
}

} // namespace CQ
