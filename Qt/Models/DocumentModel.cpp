/*
 * Puts a kernel document behind Qt properties. Both constructors go through bind(), which sets the
 * document pointer once; from then on most getters ask the document itself, while the page count
 * and preview come from members. The setters for name, message and signing order share one
 * sequence: compare with the live value, change the document, update the cache, save, then signal.
 * The permission checks first resolve the signed-in user through currentUser() and then combine
 * the document's author, participants and annotation store, answering false as soon as a needed
 * piece is absent.
 */
#include "Models/DocumentModel.h"

#include "Services/CQDocumentPreviewProviderImpl.h"
#include "documents/AnnotationStore.h"
#include "documents/DocumentContent.h"
#include "documents/DocumentManager.h"
#include "documents/DocumentParticipantManager.h"
#include "foundation/Result.h"
#include "records/Document.h"
#include "session/Session.h"

#include <cstdint>
#include <utility>
#include <vector>

#include <QDateTime>
#include <QDebug>

namespace {

// State words from here up mark a document on its way to the server.
constexpr qint64 SendingStateFloor = 128;

// StatusNone counts as unread too, so a participant with no recorded status is treated like one
// marked unread.
bool isStatusUnread(std::int32_t status)
{
    return status == CQ::DocumentParticipant::StatusNone || status == CQ::DocumentParticipant::StatusUnread;
}

} // namespace

DocumentModel::DocumentModel(QObject* parent)
    : QObject(parent)
{
    std::vector<CQ::Object::ID> ids;
    const auto manager = CQ::DocumentManager::getInstance();
    // A successful listing with no documents is a normal start and stays silent. A failed listing
    // that leaves the vector empty falls through to the debug line below; either way the model
    // stays unbound.
    if (manager->getDocumentIDs(ids) == CQ::Result::Ok && ids.empty())
        return;
    std::shared_ptr<CQ::Document> document;
    // The empty test must come first, because front() on an empty vector is undefined.
    if (ids.empty() || manager->getDocument(ids.front(), document) != CQ::Result::Ok || !document) {
        qDebug("*doc unknown, null ptr return");
        return;
    }
    bind(std::move(document));
}

DocumentModel::DocumentModel(std::shared_ptr<CQ::Document> document, QObject* parent)
    : QObject(parent)
{
    bind(std::move(document));
}

// Runs only from the constructors. A null document leaves the default members in place, and the
// getters then answer from them.
void DocumentModel::bind(std::shared_ptr<CQ::Document> document)
{
    m_document = std::move(document);
    if (!m_document)
        return;
    // pageCount() reads only the member filled here, so it shows the count at binding time. The
    // signal fires during construction, before outside code can connect to it.
    if (const auto content = m_document->getContent()) {
        const int pages = content->getPageCount();
        if (pages != m_pageCount) {
            m_pageCount = pages;
            emit pageCountChanged(m_pageCount);
        }
    }
    m_name = QString::fromStdString(m_document->getName());
    // This cached order is also what hasOrder() falls back to if the document later has no
    // participant manager.
    if (const auto participants = m_document->getParticipantManager())
        m_hasOrder = participants->hasSignOrder();
}

QString DocumentModel::docId() const
{
    return m_document ? QString::fromStdString(m_document->getID().toString()) : QString();
}

QString DocumentModel::name() const
{
    return m_document ? QString::fromStdString(m_document->getName()) : m_name;
}

int DocumentModel::status() const
{
    return m_document ? static_cast<int>(m_document->getState()) : m_status;
}

QString DocumentModel::statusToString() const
{
    // Without a document the text is "Unknown status"; a bound document in an unmapped state gives
    // "Unknown" from statusText().
    return m_document ? statusText(m_document->getState()) : QStringLiteral("Unknown status");
}

QDate DocumentModel::creationDate() const
{
    if (!m_document)
        return m_creationDate;
    // The conversion to local time has to precede date(): a document created at 23:30 UTC shows
    // the next day's date for a user at UTC+2.
    return QDateTime::fromSecsSinceEpoch(m_document->getCreationDate()).toLocalTime().date();
}

QString DocumentModel::message() const
{
    return m_document ? QString::fromStdString(m_document->getNote()) : m_message;
}

bool DocumentModel::hasOrder() const
{
    if (!m_document)
        return m_hasOrder;
    const auto participants = m_document->getParticipantManager();
    return participants ? participants->hasSignOrder() : m_hasOrder;
}

bool DocumentModel::editable() const
{
    return m_document ? m_document->isEditableByMe() : m_editable;
}

void DocumentModel::setName(const QString& name)
{
    // The parameter hides the getter, hence this->name(). Comparing with the live name rather than
    // m_name also notices a rename made elsewhere.
    if (name == this->name())
        return;
    // Emitting the unchanged name makes a bound text field read it again, replacing the emptied
    // text.
    if (name.isEmpty()) {
        emit nameChanged(this->name());
        return;
    }
    if (!m_document) {
        m_name = name;
        return;
    }
    // A refused change (a document this user may not edit) leaves the cache
    // and the listeners alone.
    if (m_document->changeName(name.toStdString()) != CQ::Result::Ok)
        return;
    m_name = name;
    if (save())
        emit nameChanged(name);
}

void DocumentModel::setStatus(int status)
{
    if (status == m_status)
        return;
    m_status = status;
    emit statusChanged(status);
    emit statusStringChanged(statusToString());
}

void DocumentModel::setCreationDate(const QDate& date)
{
    m_creationDate = date;
    emit creationDateChanged(date);
}

void DocumentModel::setMessage(const QString& message)
{
    if (message == this->message())
        return;
    if (!m_document) {
        m_message = message;
        return;
    }
    if (m_document->changeNote(message.toStdString()) != CQ::Result::Ok)
        return;
    m_message = message;
    if (save())
        emit messageChanged(message);
}

void DocumentModel::setHasOrder(bool hasOrder)
{
    if (hasOrder == this->hasOrder())
        return;
    if (!m_document) {
        m_hasOrder = hasOrder;
        return;
    }
    // The order lives in the participant manager, so a document without one refuses the change
    // just as a failed changeSignOrder() does.
    const auto participants = m_document->getParticipantManager();
    if (!participants || participants->changeSignOrder(hasOrder) != CQ::Result::Ok)
        return;
    m_hasOrder = hasOrder;
    if (save())
        emit hasOrderChanged(hasOrder);
}

void DocumentModel::setEditable(bool editable)
{
    if (editable == m_editable)
        return;
    m_editable = editable;
    emit editableChanged(editable);
}

void DocumentModel::setPreview(const QString& preview)
{
    if (preview == m_preview)
        return;
    m_preview = preview;
    emit previewChanged(preview);
}

bool DocumentModel::canNotify(int signerIndex) const
{
    CQ::DocumentParticipant::ID me;
    if (!m_document || !currentUser(me))
        return false;
    const auto participants = m_document->getParticipantManager();
    // Rejects bad indexes before the lookup: with 3 participants only 0, 1 and 2 pass.
    if (!participants || signerIndex < 0 || signerIndex >= participants->count())
        return false;
    CQ::DocumentParticipant info;
    if (participants->getParticipantInfoAt(signerIndex, info) != CQ::Result::Ok)
        return false;
    // Both halves are needed: the current user must be the author, and the participant at the
    // index must be able to sign now.
    return m_document->getAuthor().id == me && participants->canSign(info.id);
}

bool DocumentModel::canUndo() const
{
    if (!m_document)
        return false;
    const auto content = m_document->getContent();
    // The store is reached through the content, and either may be null; both cases end as false.
    // canRedo() follows the same path.
    const auto store = content ? content->getAnnotationStore() : nullptr;
    return store && store->canUndo();
}

bool DocumentModel::canRedo() const
{
    if (!m_document)
        return false;
    const auto content = m_document->getContent();
    const auto store = content ? content->getAnnotationStore() : nullptr;
    return store && store->canRedo();
}

// Splits on editability. A document the user cannot edit is judged by the document manager; an
// editable one is judged here by who owns annotations.
bool DocumentModel::canSend() const
{
    CQ::DocumentParticipant::ID me;
    if (!m_document || !currentUser(me))
        return false;
    if (!m_document->isEditableByMe())
        return CQ::DocumentManager::getInstance()->isReadyToSend(m_document, me);

    const auto participants = m_document->getParticipantManager();
    const auto content = m_document->getContent();
    const auto store = content ? content->getAnnotationStore() : nullptr;
    if (!participants || !store)
        return false;

    bool answer = false;
    // Observer case: the list ends with an observer and does not start with
    // a signer; the author's own fields are what is sent.
    if (participants->hasObservers() && !participants->hasSigners())
        answer = !store->getAnnotationIDsForUser(me).empty();

    // Each signer must own at least one annotation. With signer A owning 2 and signer B owning
    // none, A sets the answer to true, but B then returns false at once. A list without signers
    // keeps the answer of the observer case, and an empty list gives false.
    const std::int32_t count = participants->count();
    for (std::int32_t i = 0; i < count; ++i) {
        CQ::DocumentParticipant info;
        // An entry that cannot be read is skipped and neither blocks nor permits sending.
        if (participants->getParticipantInfoAt(i, info) != CQ::Result::Ok)
            continue;
        if (info.role != CQ::DocumentParticipant::RoleSigner)
            continue;
        // This return also overrides a true answer from the observer case, for example when a
        // signer stands between two observers.
        if (store->getAnnotationIDsForUser(info.id).empty())
            return false;
        answer = true;
    }
    return answer;
}

bool DocumentModel::isCurrentUserAuthor() const
{
    CQ::DocumentParticipant::ID me;
    if (!m_document || !currentUser(me))
        return false;
    return m_document->getAuthor().id == me;
}

bool DocumentModel::isDocumentUnread() const
{
    CQ::DocumentParticipant::ID me;
    if (!m_document || !currentUser(me))
        return false;
    const auto participants = m_document->getParticipantManager();
    if (!participants)
        return false;
    CQ::DocumentParticipant info;
    // The user's own participant entry decides when it is found. A Failed lookup is answered from
    // the author's status instead, and other results count as read.
    switch (participants->getParticipantInfo(me, info)) {
    case CQ::Result::Ok:
        return isStatusUnread(info.status);
    case CQ::Result::Failed:
        return isStatusUnread(m_document->getAuthor().status);
    default:
        return false;
    }
}

CQ::DocumentParticipant::ID DocumentModel::authorId() const
{
    if (!m_document) {
        qDebug("*Warning!!! authorID from null document");
        return {};
    }
    return m_document->getAuthor().id;
}

QString DocumentModel::statusText(qint64 state)
{
    // The range test comes before the switch because it covers every value from 128 up: 128 and
    // 200 both give "Sending", while 127 reaches the default and gives "Unknown".
    if (state >= SendingStateFloor)
        return QStringLiteral("Sending");
    switch (state) {
    case CQ::Document::StateDraft:
        return QStringLiteral("Draft");
    case CQ::Document::StateSigning:
        return QStringLiteral("Waiting for");
    case CQ::Document::StateCompleted:
        return QStringLiteral("Completed");
    case CQ::Document::StateArchived:
        return QStringLiteral("Archive");
    case CQ::Document::StateTemplate:
        return QStringLiteral("Template");
    default:
        return QStringLiteral("Unknown");
    }
}

// Callers check m_document first, since it is handed on as it is. The method can be const because
// it changes no member of this model.
bool DocumentModel::save() const
{
    return CQ::DocumentManager::getInstance()->saveDocument(
               m_document, *CQDocumentPreviewProviderImpl::getInstance()) == CQ::Result::Ok;
}

bool DocumentModel::currentUser(CQ::DocumentParticipant::ID& me)
{
    std::int64_t userID = 0;
    // A user number of 0 means nobody is signed in, even when the call itself succeeds. On false,
    // `me` is left untouched, so callers must not use it.
    if (CQ::Session::getUserID(userID) != CQ::Result::Ok || userID == 0)
        return false;
    me = CQ::DocumentParticipant::ID::fromUser(userID);
    return true;
}

void DocumentModel::reloadFromDocument()
{
    if (!m_document)
        return;
    // The getters read the document live, so no cache needs refreshing first. If other code
    // renames a bound document from "A" to "B", the signal carries "B" even though m_name still
    // holds "A".
    emit nameChanged(name());
    emit messageChanged(message());
    emit hasOrderChanged(hasOrder());
}
