/*
 * Turns kernel document events into the rows of a list model and keeps those rows in step with the
 * user's stored notifications. onEvent() copies the facts out of an event and queues a worker
 * task, which builds the notification, stores it and posts it to applyBuilt(); loadStored()
 * reaches applyStored() by the same route. Deletions change the rows at once and queue the
 * matching storage change through changeStored(). The rows belong to the object's own thread, so
 * tasks hand results over by queued calls instead of touching them, and shutdown() must come
 * before the members go.
 */
#include "Lists/NotificationsController.h"

#include "Services/KernelEventRelay.h"
#include "Services/ListRelay.h"
#include "Services/PoolTasks.h"
#include "documents/AnnotationStore.h"
#include "documents/DocumentContent.h"
#include "documents/DocumentManager.h"
#include "documents/DocumentParticipantManager.h"
#include "foundation/Event.h"
#include "foundation/Result.h"
#include "records/DocumentEvents.h"
#include "session/Session.h"
#include "storage/Storage.h"
#include "storage/UsersStorage.h"
#include "sync/RemoteEventer.h"

#include <algorithm>
#include <utility>

#include <QDebug>
#include <QMetaObject>
#include <QMetaType>

namespace {

// The person's card: the address book's, else the account service's public
// one (a network request; the worker's only). Empty when neither answers or
// nobody acted.
CQ::ContactInfo cardOf(CQ::Document& document, const CQ::DocumentParticipant::ID& actor)
{
    CQ::ContactInfo card;
    if (actor.isNone())
        return card;
    const auto manager = document.getParticipantManager();
    if (!manager)
        return card;
    const CQ::Result local = manager->getContactInfo(actor, card);
    if (local == CQ::Result::Ok)
        return card;
    // Only a Failed local lookup goes on to the network; any other result except Ok gives up here.
    if (local == CQ::Result::Failed && manager->getPublicInfo(actor, card) == CQ::Result::Ok)
        return card;
    // A fresh card instead of `card`, so nothing a failed lookup may have written reaches the
    // caller.
    return {};
}

// The signed-in user's number; none when nobody is.
std::optional<std::int64_t> signedInUser()
{
    std::int64_t me = 0;
    if (CQ::Session::getUserID(me) != CQ::Result::Ok)
        return std::nullopt;
    return me;
}

// The user's storage while `user` is the one signed in and it is open.
std::shared_ptr<CQ::UsersStorage> storageOf(std::int64_t user)
{
    const std::optional<std::int64_t> now = signedInUser();
    const auto storage = CQ::Storage::getInstance();
    // Checked when the task runs, not when it was queued: a task queued for user 7 gets null once
    // user 8 is signed in. An empty `now` equals no number, so being signed out gives null too.
    return now == user && storage->isOpen() ? storage->usersStorage() : nullptr;
}

// State, subtitle and flags are not stored. build() makes them 0, empty and 0, and fromStored()
// fills in the same values.
CQ::UsersStorage::Notification toStored(const NotificationData& data)
{
    return {data.id64(), data.type(), data.title().toStdString(), data.iconSourcePath().toStdString(),
            data.documentId().toString()};
}

// The title comes back as the finished sentence it was stored as, so a later rename of the
// document or the person does not alter it.
NotificationData fromStored(const CQ::UsersStorage::Notification& stored)
{
    return NotificationData(
        stored.type, 0, static_cast<qint64>(stored.eventID), QString::fromStdString(stored.title), QString(),
        QString::fromStdString(stored.icon), 0, CQ::Object::ID::fromString(stored.documentID));
}

// True when the annotation store lists at least one annotation for the actor; missing content or a
// missing store counts as none.
bool ownsFields(CQ::Document& document, const CQ::DocumentParticipant::ID& actor)
{
    const auto content = document.getContent();
    if (!content)
        return false;
    const auto store = content->getAnnotationStore();
    return store && !store->getAnnotationIDsForUser(actor).empty();
}

} // namespace

const std::vector<int>& NotificationsController::eventKinds()
{
    static const std::vector<int> kinds{CQ::EventKind::DocumentAdded, CQ::EventKind::DocumentRemoved,
                                        CQ::EventKind::DocumentListChanged,
                                        CQ::EventKind::DocumentStateChanged};
    return kinds;
}

// Both names joined by a space, else the one that is present, else the e-mail address; a card with
// none of them gives an empty string.
QString NotificationsController::personName(const CQ::ContactInfo& card)
{
    const QString first = QString::fromStdString(card.firstName);
    const QString last = QString::fromStdString(card.lastName);
    if (!first.isEmpty() && !last.isEmpty())
        return first + QLatin1Char(' ') + last;
    if (!first.isEmpty())
        return first;
    if (!last.isEmpty())
        return last;
    return QString::fromStdString(card.email);
}

QString NotificationsController::iconOf(const CQ::ContactInfo& card)
{
    return card.avatarURL.empty() ? QString::fromLatin1(DefaultIcon) : QString::fromStdString(card.avatarURL);
}

// Completed and Archived name nobody, so `name` is ignored for them. With name Ann and document
// Plan, Signed gives: Ann has signed the "Plan" document. An unknown type gives a null string.
QString NotificationsController::titleOf(int type, const QString& name, const QString& document)
{
    const QString quoted = QLatin1Char('"') + document + QLatin1Char('"');
    switch (type) {
    case Shared:
        return name + QStringLiteral(" has shared the ") + quoted + QStringLiteral(" document with you.");
    case Signed:
        return name + QStringLiteral(" has signed the ") + quoted + QStringLiteral(" document.");
    case Completed:
        return QStringLiteral("The status of the ") + quoted +
               QStringLiteral(" document has been changed to Completed.");
    case Archived:
        return QStringLiteral("The ") + quoted + QStringLiteral(" document has been archived!");
    case Deleted:
        return name + QStringLiteral(" has deleted the ") + quoted + QStringLiteral(" document.");
    default:
        return {};
    }
}

// Expects a state without its pending bit, and returns 0 when the change calls for no
// notification. Someone else archiving gives Archived, while the user's own archiving falls
// through all three tests to 0.
int NotificationsController::stateChangeType(CQ::Document::State plainState, bool byOther, bool ownsFields)
{
    // Completed first, whoever acted; then archived by someone else; a
    // signature only counts from someone else who owns fields.
    if (plainState == CQ::Document::StateCompleted)
        return Completed;
    if (byOther && plainState == CQ::Document::StateArchived)
        return Archived;
    if (byOther && ownsFields)
        return Signed;
    return 0;
}

NotificationsController::NotificationsController()
{
    // Queued connections copy their arguments through the meta type system, so both types are
    // registered by name before a signal carries them.
    qRegisterMetaType<NotificationData>("NotificationData");
    qRegisterMetaType<QList<NotificationData>>("QList<NotificationData>");
    // The controller hears its own signal: emitting addNewNotification is what appends a row.
    // Being connected first, the slot runs before listeners on this thread that connect later.
    connect(this, &NotificationsController::addNewNotification, this,
            &NotificationsController::onAddNewNotification);
}

// Worker tasks capture `this`, so the worker has to be stopped while the members are still alive.
NotificationsController::~NotificationsController()
{
    shutdown();
}

int NotificationsController::rowCount(const QModelIndex& parent) const
{
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : m_notifications.size();
}

QVariant NotificationsController::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.parent().isValid() || index.column() != 0 || index.row() < 0 ||
        index.row() >= m_notifications.size())
        return {};
    const NotificationData& row = m_notifications.at(index.row());
    switch (role) {
    case TitleRole:
        return row.title();
    case IconSourcePathRole:
        return row.iconSourcePath();
    case IdRole:
        // Views get the low 32 bits only; deleteNotificationWithId() and makeActionById() take the
        // same half back.
        return QVariant::fromValue(static_cast<uint>(row.id()));
    default:
        return {};
    }
}

QHash<int, QByteArray> NotificationsController::roleNames() const
{
    return {{TitleRole, "title"}, {IconSourcePathRole, "iconSourcePath"}, {IdRole, "id"}};
}

void NotificationsController::setEventListener()
{
    // Repeated calls are harmless while the relay is attached, and after shutdown() nothing is
    // attached again.
    if (m_shutDown || listening())
        return;
    listenAgain(
        m_relay, this, eventKinds(), [this](const CQ::Event& event) { onEvent(event); },
        "The notifications cannot follow the kernel's events",
        [](KernelEventRelay& relay) { (void)relay.attach(CQ::RemoteEventer::getInstance()); });
}

void NotificationsController::shutdown()
{
    // The flag goes first, so a result posted earlier only lowers m_pending when it arrives. The
    // relay goes before the worker, so no further event queues a task on a stopped one. The
    // destructor calls this again, so each step must bear a second run.
    m_shutDown = true;
    m_relay.reset();
    m_worker.stop();
}

void NotificationsController::onEvent(const CQ::Event& event)
{
    const int kind = event.info().eventType;
    qDebug() << "Handle event by Notifications Controller" << kind;
    if (m_shutDown || (kind != CQ::EventKind::DocumentAdded && kind != CQ::EventKind::DocumentRemoved &&
                       kind != CQ::EventKind::DocumentStateChanged))
        return;
    const auto* documentEvent = dynamic_cast<const CQ::DocumentEvent*>(&event);
    if (!documentEvent)
        return;
    // The task runs after this call has returned, so the facts are copied instead of keeping a
    // reference to `event`.
    Incoming incoming;
    incoming.kind = kind;
    incoming.eventId = event.info().eventID;
    incoming.documentId = documentEvent->documentID();
    incoming.actor = documentEvent->participant();
    if (kind == CQ::EventKind::DocumentRemoved) {
        const auto* removal = dynamic_cast<const CQ::DocumentRemoveEvent*>(&event);
        if (!removal)
            return;
        incoming.documentName = removal->name();
        incoming.card = removal->contact();
    }
    // Lowered in applyBuilt() even when nothing was built, so it also counts results still waiting
    // in the event queue.
    ++m_pending;
    // Every queued event posts exactly once, so m_pending comes back to 0.
    m_worker.addAction([this, incoming] {
        // Declared outside the guarded calls, so that the post at the end happens with or without
        // a result.
        std::optional<NotificationData> built;
        guarded("Making a notification", [&] { built = build(incoming); });
        // Stored before it is shown, so that what the list showed outlives the process.
        const std::optional<std::int64_t> user = signedInUser();
        // Without a signed-in user the notification is still shown, but not stored.
        if (built && user) {
            guarded("Storing a notification", [&] {
                const auto storage = storageOf(*user);
                // The record takes over the number storage filed it under, because a later
                // deletion passes that number back to storage.
                std::int64_t storedAs = 0;
                if (storage && storage->addNotification(toStored(*built),
                                                        incoming.kind == CQ::EventKind::DocumentRemoved,
                                                        &storedAs) == CQ::Result::Ok)
                    built->setId64(storedAs);
                else
                    qWarning() << "[FILE]A notification could not be stored" << built->id64();
            });
        }
        // An event without an identifier (the lists' first load) whose notification storage did not
        // number: one of this run's own, apart from the stored ones.
        if (built && built->id64() == 0)
            built->setId64(m_unstoredId--);
        // The queued call runs on this object's thread, where the rows live; Qt drops it if the
        // object is destroyed first.
        QMetaObject::invokeMethod(
            this, [this, kind = incoming.kind, built] { applyBuilt(kind, built); }, Qt::QueuedConnection);
    });
}

// A relay that exists but is not attached counts as not listening, which lets setEventListener()
// try again.
bool NotificationsController::listening() const
{
    return m_relay && m_relay->attached();
}

// Waits for the worker alone: the rows change only once the event loop has run the calls it
// posted.
bool NotificationsController::waitForWorker(int timeoutMs)
{
    return m_worker.waitIdle(timeoutMs);
}

// The worker's half of onEvent(). Gives nullopt for the user's own share or removal, for a
// document that cannot be fetched, and for a state change that stateChangeType() rates 0.
std::optional<NotificationData> NotificationsController::build(const Incoming& incoming)
{
    std::int64_t me = 0;
    const bool known = CQ::Session::getUserID(me) == CQ::Result::Ok;
    const bool isMe =
        known && incoming.actor.kind == CQ::DocumentParticipant::ID::UserKind && incoming.actor.userID == me;
    // An unknown user counts as someone else for a share or a removal; the
    // state rules need to know who the user is.
    const bool byOther = known && !isMe;
    // An event identifier of 0 passes through unchanged; onEvent() numbers such a record
    // afterwards.
    const auto make = [&incoming](int type, const QString& title, const CQ::ContactInfo& card) {
        return NotificationData(type, 0, static_cast<qint64>(incoming.eventId), title, QString(),
                                iconOf(card), 0, incoming.documentId);
    };

    // Decided before the document lookup below: the name and the card of a removal come from the
    // event itself.
    if (incoming.kind == CQ::EventKind::DocumentRemoved) {
        if (isMe)
            return std::nullopt;
        return make(
            Deleted,
            titleOf(Deleted, personName(incoming.card), QString::fromStdString(incoming.documentName)),
            incoming.card);
    }
    if (incoming.kind != CQ::EventKind::DocumentAdded && incoming.kind != CQ::EventKind::DocumentStateChanged)
        return std::nullopt;
    // The user's own state changes are let through, because a completion is announced whoever
    // acted.
    if (incoming.kind == CQ::EventKind::DocumentAdded && isMe)
        return std::nullopt;

    std::shared_ptr<CQ::Document> document;
    if (CQ::DocumentManager::getInstance()->getDocument(incoming.documentId, document) != CQ::Result::Ok ||
        !document)
        return std::nullopt;
    const QString name = QString::fromStdString(document->getName());
    const CQ::ContactInfo card = cardOf(*document, incoming.actor);

    if (incoming.kind == CQ::EventKind::DocumentAdded)
        return make(Shared, titleOf(Shared, personName(card), name), card);

    // The pending bit must not hide a completed document.
    const CQ::Document::State state = CQ::Document::plainState(document->getState());
    // The annotation store is asked only when the answer can matter: Completed and Archived are
    // settled without it, and the user's own act never counts as a signature.
    const bool owns = byOther && state != CQ::Document::StateCompleted &&
                      state != CQ::Document::StateArchived && ownsFields(*document, incoming.actor);
    // In any other state, a change by someone who owns two fields gives Signed; by someone who
    // owns none it gives 0.
    const int type = stateChangeType(state, byOther, owns);
    if (type == 0)
        return std::nullopt;
    return make(type, titleOf(type, personName(card), name), card);
}

void NotificationsController::loadStored()
{
    const std::optional<std::int64_t> user = signedInUser();
    if (m_shutDown || !user)
        return;
    ++m_pending;
    // The user is fixed here and compared again in storageOf(), so after a change of account the
    // task reads nothing.
    m_worker.addAction([this, user = *user] {
        QList<NotificationData> stored;
        guarded("Reading the stored notifications", [&] {
            std::vector<CQ::UsersStorage::Notification> rows;
            const auto storage = storageOf(user);
            if (storage && storage->getNotifications(rows) == CQ::Result::Ok) {
                for (const auto& row : rows)
                    stored.append(fromStored(row));
            }
        });
        // Posted for an empty or failed read too, as applyStored() has to lower m_pending.
        QMetaObject::invokeMethod(
            this, [this, stored] { applyStored(stored); }, Qt::QueuedConnection);
    });
}

// Puts the stored rows first, in the order storage gave them, then the shown rows that are not
// among them. Stored 5 and 6 with 6 and 7 on show become 5, 6, 7, and the stored copy of 6 is the
// one kept.
void NotificationsController::applyStored(const QList<NotificationData>& stored)
{
    --m_pending;
    if (m_shutDown || stored.isEmpty())
        return;
    QList<NotificationData> rows = stored;
    for (const NotificationData& shown : m_notifications) {
        const bool kept = std::any_of(rows.cbegin(), rows.cend(), [&shown](const NotificationData& row) {
            return row.id64() == shown.id64();
        });
        if (!kept)
            rows.append(shown);
    }
    // A reset instead of inserts, since stored rows can land ahead of those already shown.
    beginResetModel();
    m_notifications = rows;
    endResetModel();
    emit notificationsListDidChange(m_notifications);
}

// Queues `change` for the user signed in now and returns before it has run, so callers update the
// rows without waiting and a failure is only logged. The task keeps `what` as a bare pointer: pass
// a string literal.
void NotificationsController::changeStored(const char* what,
                                           std::function<CQ::Result(CQ::UsersStorage&)> change)
{
    const std::optional<std::int64_t> user = signedInUser();
    if (m_shutDown || !user)
        return;
    m_worker.addAction([what, user = *user, change = std::move(change)] {
        guarded(what, [&] {
            const auto storage = storageOf(user);
            if (storage && change(*storage) != CQ::Result::Ok)
                qWarning() << "[FILE]" << what << "failed";
        });
    });
}

void NotificationsController::deleteAllNotifications()
{
    // Asked even when no row is shown, because storage may hold notifications that loadStored()
    // has not brought in.
    changeStored("Deleting the stored notifications",
                 [](CQ::UsersStorage& storage) { return storage.removeNotifications(); });
    if (m_notifications.isEmpty())
        return;
    // The last row is the count minus one, which would be -1 for an empty list; hence the return
    // above.
    beginRemoveRows({}, 0, m_notifications.size() - 1);
    m_notifications.clear();
    endRemoveRows();
    emit notificationsListDidChange(m_notifications);
}

void NotificationsController::deleteNotificationAtIndex(int index)
{
    if (index < 0 || index >= m_notifications.size())
        return;
    // The identifier is copied into the task before the row that holds it is removed.
    changeStored("Deleting a stored notification",
                 [event = m_notifications.at(index).id64()](CQ::UsersStorage& storage) {
                     return storage.removeNotification(event);
                 });
    beginRemoveRows({}, index, index);
    m_notifications.removeAt(index);
    endRemoveRows();
    emit notificationsListDidChange(m_notifications);
}

void NotificationsController::deleteNotificationWithId(uint id)
{
    // An unknown identifier becomes index -1, which deleteNotificationAtIndex() ignores.
    deleteNotificationAtIndex(indexOfNotificationWithId(id));
}

void NotificationsController::makeActionById(uint id)
{
    const int index = indexOfNotificationWithId(id);
    if (index < 0)
        return;
    // The document of a deletion notice is gone, so acting on the notice dismisses it; other
    // notifications stay in the list and ask for their document to be opened.
    if (m_notifications.at(index).type() == Deleted)
        deleteNotificationAtIndex(index);
    else
        emit openDocumentWithId(m_notifications.at(index).documentId());
}

// Compares the low 32 bits and takes the first match from the top: 5 and 4294967301 both answer to
// 5.
int NotificationsController::indexOfNotificationWithId(uint id) const
{
    for (int i = 0; i < m_notifications.size(); ++i) {
        if (m_notifications.at(i).id() == id)
            return i;
    }
    return -1;
}

uint NotificationsController::notificationIdAtIndex(int index) const
{
    // An index outside the list gives NoId.
    return index >= 0 && index < m_notifications.size() ? m_notifications.at(index).id() : NoId;
}

uint NotificationsController::notificationsCount() const
{
    return static_cast<uint>(m_notifications.size());
}

// Appends without looking for duplicates; applyBuilt() has already taken out a row with the same
// identifier.
void NotificationsController::onAddNewNotification(NotificationData data)
{
    const int row = m_notifications.size();
    beginInsertRows({}, row, row);
    m_notifications.append(std::move(data));
    endInsertRows();
    emit notificationsListDidChange(m_notifications);
}

void NotificationsController::applyBuilt(int kind, const std::optional<NotificationData>& built)
{
    // Lowered before the early return, so an event that made nothing is counted off as well.
    --m_pending;
    if (m_shutDown || !built)
        return;
    // Earlier rows about the document go first, leaving its removal notice as the one that
    // remains.
    if (kind == CQ::EventKind::DocumentRemoved)
        removeNotificationsOf(built->documentId());
    // The same notification again (its event again, or its document loaded again) replaced the
    // stored one: it moves last here too.
    for (int i = m_notifications.size() - 1; i >= 0; --i) {
        if (m_notifications.at(i).id64() == built->id64()) {
            // Only the row goes, without the storage call deleteNotificationAtIndex() would make:
            // the record stored under this identifier is the new one.
            beginRemoveRows({}, i, i);
            m_notifications.removeAt(i);
            endRemoveRows();
        }
    }
    emit addNewNotification(*built);
}

void NotificationsController::removeNotificationsOf(const CQ::Document::ID& documentId)
{
    // Runs from the end because a removal shifts the rows behind it: going upwards, matches at 2
    // and 3 would leave the second unvisited. Each match is also deleted from storage and
    // announced by its own change signal.
    for (int i = m_notifications.size() - 1; i >= 0; --i) {
        if (m_notifications.at(i).documentId() == documentId)
            deleteNotificationAtIndex(i);
    }
}
