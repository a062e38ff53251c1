#include "documents/FileGC.h"

#include "documents/AnnotationImpl.h"
#include "documents/EventRecorder.h"
#include "files/manager/FileManager.h"
#include "foundation/Log.h"
#include "records/KernelEvents.h"
#include "storage/EventFilters.h"
#include "storage/EventsStorage.h"
#include "storage/Storage.h"

#include <utility>

namespace CQ {

// A read that throws counts as a waiting upload: the file is kept rather
// than lost. With the storage closed nothing can be seen, and the file goes
// as before.
bool FileGC::uploadWaits(const Object::ID& fileID)
{
    try {
        const auto storage = Storage::getInstance();
        const auto events = storage->isOpen() ? storage->eventsStorage() : nullptr;
        if (!events)
            return false;
        using Request = EventsStorage::Request;
        const Request uploads = (Request::byEventType(EventKind::FileUploaded) ||
                                 Request::byEventType(EventsStorage::FailedMark + EventKind::FileUploaded)) &&
                                Request::byEventDataText(fileID.toString());
        bool waits = false;
        (void)events->enumEvents(uploads, [&fileID, &waits](const Event& event) {
            const auto* file = dynamic_cast<const FileEvent*>(&event);
            waits = file && file->fileID() == fileID;
            return !waits;
        });
        return waits;
    } catch (...) {
        return true;
    }
}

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
    bool mayComeBack = false;
    try {
        // The field shows the image again (its replacing step was undone):
        // the stored document still needs the file.
        if (m_field && m_field->data().fileID == m_fileID)
            return;
        // A value naming the image may have reached the server: another
        // device's change of the field, or the field added again, can still
        // name it there, so the server keeps it.
        mayComeBack = m_field && m_field->imageMayHaveGoneOut(m_fileID);
    } catch (...) {
        return;
    }
    // An upload still waiting for the file keeps it: released now, the
    // upload would find nothing to send and stay failed for good. The
    // removal from the server below still follows that upload.
    if (uploadWaits(m_fileID)) {
        Log::debug("documents", "history: file " + m_fileID.toString() + " kept: an upload of document " +
                                    m_documentID.toString() + " still needs it");
    } else {
        try {
            FileManager::getInstance()->releaseFile(m_fileID);
        } catch (...) {
            // Process exit: the file store has gone.
        }
    }
    if (mayComeBack) {
        Log::debug("documents", "history: file " + m_fileID.toString() + " of document " +
                                    m_documentID.toString() +
                                    " kept on the server: a value of its field sent from here named it");
        return;
    }
    try {
        eventRecorder()->queueFileEvent(m_documentID, m_fileID);
    } catch (...) {
        // Recording never throws; nothing is left to tell at exit.
    }
}

} // namespace CQ
