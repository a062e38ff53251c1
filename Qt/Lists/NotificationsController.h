#pragma once

#include "Lists/DocumentListWorker.h"
#include "Lists/NotificationData.h"
#include "foundation/Result.h"
#include "foundation/Shareton.h"
#include "records/ContactInfo.h"
#include "records/Document.h"
#include "records/DocumentParticipant.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

namespace CQ {
class Event;
class UsersStorage;
} // namespace CQ
class KernelEventRelay;

/// The main window's in-app notifications ("notificationsController"): a
/// list of NotificationData, oldest first, made from the kernel's document
/// events.
///
/// Storage: what the list shows is kept in the signed-in user's own database
/// (UsersStorage's Notifications), as durably as the rest of the user's
/// data: the worker stores each notification before it posts it to the
/// list, and the user's deletions are removed there too (on the worker, for
/// the user who was signed in when they were made). loadStored() shows them
/// again after a new start. The logout's deleteAllNotifications() comes
/// when nobody is signed in any more: it empties the list shown and leaves
/// the stored ones for the user's next sign-in. A notification that could
/// not be stored is shown all the same and the failure logged.
///
/// What makes a notification (the acting participant is the user when the
/// session knows the user's number and the participant is that number):
/// - DocumentAdded by someone else: Shared, "NAME has shared the "DOC" document with you.";
/// - DocumentRemoved by someone else: every earlier notification of the document goes,
///   then Deleted, "NAME has deleted the "DOC" document.";
/// - DocumentStateChanged, on the document's plain state: 2 gives Completed (whoever acted);
///   else, by someone else while the user is known, 3 gives Archived and a
///   person owning at least one field of the document gives Signed;
/// - anything else (DocumentListChanged included): nothing.
/// NAME is personName() of the person's card: the address book's card,
/// else the account service's public card (kind DocumentRemoved: the card the event
/// carries). The icon is the card's avatar address, else DefaultIcon.
///
/// Threads:
/// - broadcasting thread: only the KernelEventRelay that setEventListener()
///   registers runs there (copy, queued post), so a broadcaster never waits
///   for this list, whatever the look-ups cost;
/// - GUI thread: onEvent() takes the copy's facts (Incoming) and queues them
///   on the one worker; every change of the list and every signal;
/// - the worker (one thread, events in arrival order): the look-ups of one
///   event (document, cards, fields; the account service over the network)
///   and the finished notification, posted back to the GUI thread in the
///   same order. A deletion notice removes the document's earlier
///   notifications there, on arrival.
///
/// Identifiers: a notification keeps its event's 64-bit identifier; one of an
/// event without an identifier (the lists' first load announces every listed
/// document so) takes the one storage gives it, below zero and its own (one
/// per document and type), or, not stored, one of this run below -2^31. The
/// invokables and role 259 use its low 32 bits (NotificationData::id()).
/// Where two share the low word, the first row answers. A notification made
/// again under an identifier shown already replaces that row and comes last,
/// as in storage.
///
/// Lifecycle: process-wide (CQ::Shareton), no QObject parent; the
/// constructor registers and starts nothing. shutdown() (the exit routine's
/// "notifications" step) unregisters, drops the worker's queue and joins it;
/// later events and outcomes are dropped.
class NotificationsController final : public QAbstractListModel, public CQ::Shareton<NotificationsController>
{
    Q_OBJECT

public:
    enum Roles
    {
        TitleRole = Qt::UserRole + 1, // 257 "title"
        IconSourcePathRole,           // 258 "iconSourcePath"
        IdRole,                       // 259 "id"
    };

    /// NotificationData::type() of the notifications made here.
    enum Type
    {
        Signed = 2,
        Completed = 3,
        Shared = 4,
        Deleted = 9,
        Archived = 10,
    };

    /// What onEvent() keeps of one event for the worker.
    struct Incoming
    {
        int kind = 0;
        std::int64_t eventId = 0;
        CQ::Document::ID documentId;
        CQ::DocumentParticipant::ID actor;
        /// Kind DocumentRemoved: the document's name and the actor's card, as the event carries them.
        std::string documentName;
        CQ::ContactInfo card;
    };

    /// The icon path of a person without an avatar.
    static constexpr const char* DefaultIcon = "/Images/imgUserPhotoDefault";
    /// notificationIdAtIndex() outside the rows.
    static constexpr uint NoId = 0xffffffffu;

    /// DocumentAdded, DocumentRemoved, DocumentListChanged, DocumentStateChanged.
    [[nodiscard]] static const std::vector<int>& eventKinds();
    /// First and last name joined by one blank when either is non-empty
    /// (only the non-empty one when the other is empty), else the e-mail.
    [[nodiscard]] static QString personName(const CQ::ContactInfo& card);
    /// The card's avatar address, else DefaultIcon.
    [[nodiscard]] static QString iconOf(const CQ::ContactInfo& card);
    /// The title of `type` with NAME `name` and DOC `document`; empty for
    /// another type.
    [[nodiscard]] static QString titleOf(int type, const QString& name, const QString& document);
    /// Kind DocumentStateChanged's type for the document's plain state, 0 for none. `byOther`:
    /// the user is known and did not act.
    [[nodiscard]] static int stateChangeType(CQ::Document::State plainState, bool byOther, bool ownsFields);

    /// shutdown().
    ~NotificationsController() override;

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    /// The three roles for a row; an invalid value otherwise.
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    /// Registers the relay with the remote eventer (once; again after a
    /// NotReady answer). GUI thread.
    void setEventListener();
    /// Unregisters, drops what waits, joins the worker; idempotent.
    void shutdown();
    /// The relay's handler (GUI thread): logs "Handle event by Notifications
    /// Controller <kind>", then queues kinds DocumentAdded, DocumentRemoved and DocumentStateChanged on the
    /// worker.
    void onEvent(const CQ::Event& event);

    // Tests.
    [[nodiscard]] bool listening() const;
    /// Events queued by onEvent() whose outcome has not reached the list.
    [[nodiscard]] int eventsPending() const { return m_pending; }
    /// Until the worker has nothing queued or running (its posts may still
    /// wait in the event loop); false after `timeoutMs`.
    [[nodiscard]] bool waitForWorker(int timeoutMs);
    /// The notification the worker makes for `incoming` (worker; any thread
    /// in tests). None when the event makes none.
    [[nodiscard]] static std::optional<NotificationData> build(const Incoming& incoming);

    /// Reads the signed-in user's stored notifications on the worker and
    /// shows them, oldest first, before those shown since that are not among
    /// them (one model reset, then notificationsListDidChange). Nothing when
    /// nobody is signed in. GUI thread; the application controller calls it
    /// whenever the main window is made.
    void loadStored();

    /// Nothing when empty; else one removal of every row, then
    /// notificationsListDidChange.
    Q_INVOKABLE void deleteAllNotifications();
    /// Nothing outside the rows; else one removal, then notificationsListDidChange.
    Q_INVOKABLE void deleteNotificationAtIndex(int index);
    Q_INVOKABLE void deleteNotificationWithId(uint id);
    /// Deleted: removes it. Another type: openDocumentWithId(its document)
    /// and it stays. Unknown identifier: nothing.
    Q_INVOKABLE void makeActionById(uint id);
    /// First row with that identifier; -1.
    Q_INVOKABLE int indexOfNotificationWithId(uint id) const;
    /// NoId outside the rows.
    Q_INVOKABLE uint notificationIdAtIndex(int index) const;
    Q_INVOKABLE uint notificationsCount() const;

public slots:
    /// One row at the end, then notificationsListDidChange. GUI thread.
    void onAddNewNotification(NotificationData data);

signals:
    /// After every change, with the whole list.
    void notificationsListDidChange(QList<NotificationData> notificationsList);
    /// A notification to append (connected to onAddNewNotification).
    void addNewNotification(NotificationData data);
    void openDocumentWithId(CQ::Document::ID documentId);

private:
    friend class CQ::Shareton<NotificationsController>;
    NotificationsController();

    /// GUI thread: one worker outcome, in order.
    void applyBuilt(int kind, const std::optional<NotificationData>& built);
    /// Removes every row of `documentId`, one removal each.
    void removeNotificationsOf(const CQ::Document::ID& documentId);
    /// GUI thread: the stored notifications first, then the rows shown that they lack.
    void applyStored(const QList<NotificationData>& stored);
    /// Queues `change` on the worker for the user signed in now; it runs only while that user is
    /// still signed in and their storage open. Nothing when nobody is.
    void changeStored(const char* what, std::function<CQ::Result(CQ::UsersStorage&)> change);

    QList<NotificationData> m_notifications;
    // The worker's: the next identifier of a notification of an event without one that was not stored.
    qint64 m_unstoredId = -(qint64{1} << 31) - 1;
    std::unique_ptr<KernelEventRelay> m_relay;
    int m_pending = 0;
    bool m_shutDown = false;
    // Last: joined (shutdown()) before the members above go.
    DocumentListWorker m_worker;
};
