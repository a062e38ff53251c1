#include "documents/AnnotationImpl.h"

#include "documents/AnnotationStoreImpl.h"
#include "documents/CheckboxAnnotationImpl.h"
#include "documents/DateAnnotationImpl.h"
#include "documents/DocumentContentImpl.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/EventRecorder.h"
#include "documents/FileGC.h"
#include "documents/FreepaintAnnotationImpl.h"
#include "documents/InitialsAnnotationImpl.h"
#include "documents/ModelContext.h"
#include "documents/SignatureAnnotationImpl.h"
#include "documents/TextAnnotationImpl.h"
#include "files/manager/FileManager.h"
#include "foundation/Log.h"
#include "records/DocumentEvents.h"
#include "records/FieldEmptiness.h"
#include "session/SessionImpl.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

namespace CQ {

namespace {

// The document's annotation store; empty once the document has gone.
std::shared_ptr<AnnotationStoreImpl> storeOf(const std::shared_ptr<DocumentImpl>& document)
{
    if (!document)
        return {};
    const auto content = document->getContentImpl();
    if (!content)
        return {};
    return content->getAnnotationStoreImpl();
}

// The history of the document's annotation store, held weakly by the field.
std::weak_ptr<UndoableImpl> historyOf(const std::shared_ptr<DocumentImpl>& document)
{
    return std::shared_ptr<UndoableImpl>(storeOf(document));
}

using Model::signedInUser;

} // namespace

AnnotationImpl::AnnotationImpl(const Object::ID& id, std::int32_t type,
                               const std::shared_ptr<DocumentImpl>& document)
    : UndoableSlaveImpl(historyOf(document))
    , Data<AnnotationData>(AnnotationData(type))
    , m_id(id)
    , m_document(document)
{
    m_data.id = id;
}

AnnotationImpl::~AnnotationImpl() = default;

std::shared_ptr<AnnotationImpl> AnnotationImpl::createByType(const Object::ID& id, int kind,
                                                             const std::shared_ptr<DocumentImpl>& document)
{
    switch (kind) {
    case AnnotationData::TypeSignature:
        return std::shared_ptr<AnnotationImpl>(new SignatureAnnotationImpl(id, document));
    case AnnotationData::TypeInitials:
        return std::shared_ptr<AnnotationImpl>(new InitialsAnnotationImpl(id, document));
    case AnnotationData::TypeText:
        return std::shared_ptr<AnnotationImpl>(new TextAnnotationImpl(id, document));
    case AnnotationData::TypeDate:
        return std::shared_ptr<AnnotationImpl>(new DateAnnotationImpl(id, document));
    case AnnotationData::TypeCheckbox:
        return std::shared_ptr<AnnotationImpl>(new CheckboxAnnotationImpl(id, document));
    case AnnotationData::TypeFreepaint:
        return std::shared_ptr<AnnotationImpl>(new FreepaintAnnotationImpl(id, document));
    default:
        throw std::runtime_error("Unknown annotation type");
    }
}

std::shared_ptr<AnnotationImpl> AnnotationImpl::createByType(int kind,
                                                             const std::shared_ptr<DocumentImpl>& document)
{
    return createByType(Object::ID::generate(), kind, document);
}

std::shared_ptr<AnnotationImpl> AnnotationImpl::cloneForDocument(const AnnotationImpl& source,
                                                                 const std::shared_ptr<DocumentImpl>& target)
{
    const AnnotationData from = source.data();
    auto field = createByType(from.type, target);
    AnnotationData record = field->data();
    record.rect = from.rect;
    if (AnnotationData::hasTextAttributes(from.type)) {
        record.fontName = from.fontName;
        record.fontColor = from.fontColor;
        record.fontSize = from.fontSize;
    }
    field->setData(std::move(record));
    return field;
}

int AnnotationImpl::getType() const
{
    return recordType();
}

std::int32_t AnnotationImpl::recordType() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_data.type;
}

Object::ID AnnotationImpl::getID() const
{
    return m_id;
}

bool AnnotationImpl::isEditable() const
{
    const auto store = storeOf(document());
    return store && store->isEditable();
}

bool AnnotationImpl::isMine() const
{
    std::int64_t userID = 0;
    if (signedInUser(userID) != Result::Ok)
        return false;
    const auto store = storeOf(document());
    if (!store || !store->mayUserFill(userID))
        return false;
    const DocumentParticipant::ID fieldOwner = getOwner();
    return fieldOwner.kind == DocumentParticipant::ID::UserKind &&
           (fieldOwner.userID == userID || fieldOwner.userID == 0);
}

bool AnnotationImpl::isEmpty() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return isEmptyField(m_data);
}

Rect AnnotationImpl::getRect() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_data.rect;
}

Result AnnotationImpl::setRect(const Rect& rect)
{
    if (!isEditable())
        return Result::Unavailable;
    return setValue(&AnnotationData::rect, rect, false);
}

DocumentParticipant::ID AnnotationImpl::getOwner() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_data.owner;
}

Result AnnotationImpl::setOwner(const DocumentParticipant::ID& owner, bool quiet)
{
    if (!isEditable())
        return Result::Unavailable;
    if (owner == getOwner())
        return Result::Ok;
    auto history = master();
    if (!history)
        return Result::Unavailable;
    std::int64_t userID = 0;
    const bool toAnother = signedInUser(userID) == Result::Ok &&
                           !(owner.kind == DocumentParticipant::ID::UserKind && owner.userID == userID);
    Result result = Result::Ok;
    // One group under the history lock: no other thread's step joins it.
    history->runGroup([&] {
        result = setValue(&AnnotationData::owner, owner, quiet);
        // Another participant must not get this one's value: empty the
        // field as a further step of the same group.
        if (result == Result::Ok && toAnother)
            (void)reset();
    });
    return result;
}

void AnnotationImpl::notify(bool quiet)
{
    const auto owner = document();
    if (!owner)
        return;
    const Document::ID documentID = owner->getID();
    // The row goes to the queue before the document's save (claimed until
    // handed on): a process ended between the save and a later write kept
    // the change here, never sent. A queue that refuses it now hears of the
    // change after the save, as before, and that tells the failure. A new
    // image wrote it already (setImageFile()).
    ChangeAhead ahead;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        ahead = std::exchange(m_changeAhead, ChangeAhead());
    }
    const auto recorder = ahead.recorder ? ahead.recorder : eventRecorder();
    const StoredEvent row = ahead.row.rowID > 0
                                ? ahead.row
                                : recorder->storeAnnotationEvent(EventKind::FieldChanged, documentID, m_id);
    owner->setChanged(true);
    if (row.rowID > 0)
        recorder->queueStoredEvent(row);
    else
        recorder->queueAnnotationEvent84(documentID, m_id);
    std::int64_t userID = 0;
    (void)signedInUser(userID);
    Model::broadcast(DocumentAnnotationEventImpl({0, EventKind::FieldChanged}, documentID, m_id,
                                                 DocumentParticipant::ID::fromUser(userID), !quiet));
}

template <class T>
Result AnnotationImpl::setValue(T AnnotationData::*member, T value, bool quiet)
{
    auto history = master();
    if (!history)
        return Result::Unavailable;
    const std::shared_ptr<AnnotationImpl> self = shared_from_this();
    const auto assign = [self, member, quiet](const T& to, bool replay) {
        {
            std::lock_guard<std::recursive_mutex> lock(self->m_mutex);
            self->m_data.*member = to;
        }
        self->notify(replay || quiet);
    };
    // The old value is read under the history lock, so a step of another
    // thread cannot slip in between and be taken back by this one's undo.
    history->runGroup([&] {
        T old;
        {
            std::lock_guard<std::recursive_mutex> lock(m_mutex);
            old = m_data.*member;
        }
        history->addStep([assign, to = std::move(value)](bool replay) { assign(to, replay); },
                         [assign, to = std::move(old)](bool replay) { assign(to, replay); }, false);
    });
    return Result::Ok;
}

template Result AnnotationImpl::setValue(Rect AnnotationData::*, Rect, bool);
template Result AnnotationImpl::setValue(DocumentParticipant::ID AnnotationData::*, DocumentParticipant::ID,
                                         bool);
template Result AnnotationImpl::setValue(Color AnnotationData::*, Color, bool);
template Result AnnotationImpl::setValue(std::string AnnotationData::*, std::string, bool);
template Result AnnotationImpl::setValue(std::uint32_t AnnotationData::*, std::uint32_t, bool);
template Result AnnotationImpl::setValue(std::int64_t AnnotationData::*, std::int64_t, bool);

std::string AnnotationImpl::imagePath() const
{
    Object::ID fileID;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        fileID = m_data.fileID;
    }
    const auto owner = document();
    if (!owner || fileID.isZero())
        return {};
    try {
        return FileManager::getInstance()->getFilePath(fileID, owner->getEncryptionKey());
    } catch (const std::exception&) {
        return {};
    }
}

Result AnnotationImpl::setImageFile(const std::string& path)
{
    if (!isMine())
        return Result::Unavailable;
    const auto owner = document();
    if (!owner)
        return Result::Unavailable;
    Object::ID fileID;
    if (!path.empty()) {
        const int stored = FileManager::getInstance()->addFile(path, owner->getEncryptionKey(), fileID);
        if (stored != 0)
            return static_cast<Result>(stored);
    }
    if (fileID.isZero())
        return replaceImage(fileID);
    // The field's change and the file's upload go to the queue, in the order
    // the server has always had them, before the step saves the document: a
    // process ended between that save and a later write kept a field naming
    // a file that no other device would ever get.
    const Document::ID documentID = owner->getID();
    const std::shared_ptr<EventRecorder> recorder = eventRecorder();
    RowsWrittenAhead upload(recorder);
    const StoredEvent change = recorder->storeAnnotationEvent(EventKind::FieldChanged, documentID, m_id);
    const auto takeBack = [&](const StoredEvent& row) {
        if (!recorder->takeBackStoredEvent(row))
            Log::warning("documents", "a queued change (row " + std::to_string(row.rowID) + ") of document " +
                                          documentID.toString() +
                                          " that was not made could not be taken back");
    };
    if (change.rowID <= 0 || !upload.keep(recorder->storeAnnotationFileUpload(documentID, m_id, fileID))) {
        takeBack(change);
        FileManager::getInstance()->releaseFile(fileID);
        Log::warning("documents", "an image of a field of document " + documentID.toString() +
                                      " could not be queued; nothing changed");
        return Result::Failed;
    }
    {
        // Noted before the field shows the file: a request reads it only
        // after that.
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_changeAhead = ChangeAhead{recorder, change};
        m_unsentImages.push_back(fileID);
    }
    const Result result = replaceImage(fileID);
    ChangeAhead unused;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        unused = std::exchange(m_changeAhead, ChangeAhead());
        if (result != Result::Ok)
            m_unsentImages.erase(std::remove(m_unsentImages.begin(), m_unsentImages.end(), fileID),
                                 m_unsentImages.end());
    }
    if (result != Result::Ok) {
        // No step was made: the rows (the upload's as `upload` goes) and the
        // file go.
        takeBack(unused.row);
        upload.takeBack();
        FileManager::getInstance()->releaseFile(fileID);
        return result;
    }
    // A step whose document went before it could notify left its row here.
    if (unused.row.rowID > 0)
        recorder->queueStoredEvent(unused.row);
    upload.handOn();
    return Result::Ok;
}

AnnotationData AnnotationImpl::dataForServer()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_unsentImages.erase(std::remove(m_unsentImages.begin(), m_unsentImages.end(), m_data.fileID),
                         m_unsentImages.end());
    return m_data;
}

bool AnnotationImpl::imageMayHaveGoneOut(const Object::ID& fileID) const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return std::find(m_unsentImages.begin(), m_unsentImages.end(), fileID) == m_unsentImages.end();
}

Result AnnotationImpl::replaceImage(const Object::ID& fileID)
{
    auto history = master();
    const auto owner = document();
    if (!history || !owner)
        return Result::Unavailable;
    const std::shared_ptr<AnnotationImpl> self = shared_from_this();
    const auto assign = [self](const Object::ID& to, bool replay) {
        {
            std::lock_guard<std::recursive_mutex> lock(self->m_mutex);
            self->m_data.fileID = to;
        }
        self->notify(replay);
    };
    const Document::ID documentID = owner->getID();
    history->runGroup([&] {
        Object::ID old;
        {
            std::lock_guard<std::recursive_mutex> lock(m_mutex);
            old = m_data.fileID;
        }
        // The backward closure keeps the replaced image stored while it can
        // bring it back; the guard holds the field to see whether it shows
        // it when the step goes.
        const auto guard = std::make_shared<FileGC>(documentID, old, self);
        history->addStep([assign, fileID](bool replay) { assign(fileID, replay); },
                         [assign, guard](bool replay) { assign(guard->fileID(), replay); }, false);
    });
    return Result::Ok;
}

} // namespace CQ
