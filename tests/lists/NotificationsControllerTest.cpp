// The in-app notifications against the development server in process (StepsRig: the demo account A
// signed in, stored contacts B "Second Signer", C, D): the rules and titles per event, removals by a
// deletion notice, the actions, the identifiers and an account-service reply held while events go on.
// Events come as the event pump announces them, from another thread.
#include "Lists/NotificationsController.h"

#include "../shell/ShellTestMain.h"
#include "documents/AnnotationStore.h"
#include "documents/DocumentContent.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentParticipantManager.h"
#include "editor/StepsRig.h"
#include "records/DocumentEvents.h"
#include "storage/Storage.h"
#include "storage/UsersStorage.h"
#include "support/DemoServer.h"
#include "support/JsonActionPeer.h"
#include "support/QtWaits.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using CQ::Test::EditorRig;
using CQ::Test::StepsRig;
using ParticipantID = CQ::DocumentParticipant::ID;

namespace {

constexpr int HeldReplyLimitMs = 5000;

// Until every event the controller took has reached the list (each wait on the worker up to 10 s).
[[nodiscard]] bool settle(NotificationsController& controller)
{
    QCoreApplication::processEvents();
    for (int round = 0; round < 100; ++round) {
        if (!controller.waitForWorker(10000))
            return false;
        QCoreApplication::processEvents();
        if (controller.eventsPending() == 0)
            return true;
    }
    return false;
}

QList<NotificationData> lastList(const QSignalSpy& spy)
{
    return spy.isEmpty() ? QList<NotificationData>() : spy.last().at(0).value<QList<NotificationData>>();
}

// The account service's public card request, held until the test opens the gate (or 5 s pass).
struct Gate
{
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    // The handler has answered (set on the peer's thread).
    std::atomic<bool> answered{false};

    void release()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
};

} // namespace

class NotificationsControllerTest final : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_folder;
    std::optional<StepsRig> m_rig;
    std::shared_ptr<NotificationsController> m_controller;
    std::unique_ptr<QAbstractItemModelTester> m_tester;
    // "Q3" drafts by A: signers B (3 fields) and C (1 field), observer D; a signer C without fields.
    std::shared_ptr<CQ::Document> m_bcd;
    std::shared_ptr<CQ::Document> m_signerC;

    [[nodiscard]] ParticipantID actor(const QString& name) const
    {
        return name == QLatin1String("A") ? EditorRig::me() : m_rig->contact(name.toStdString());
    }

    [[nodiscard]] std::shared_ptr<CQ::Document> document(const QString& name) const
    {
        return name == QLatin1String("BCD") ? m_bcd : m_signerC;
    }

    // As the pump applies a server change: kernel side, no event, nothing pushed.
    static void setState(CQ::Document& document, CQ::Document::State state)
    {
        dynamic_cast<CQ::DocumentImpl&>(document).setState(state);
    }

    static void push(int kind, std::int64_t eventId, const CQ::Document& document, const ParticipantID& who)
    {
        StepsRig::pushEvent(CQ::DocumentEventImpl({eventId, kind}, document.getID(), who));
    }

    [[nodiscard]] CQ::ContactInfo cardOf(const std::string& name) const
    {
        CQ::ContactInfo card;
        if (m_bcd->getParticipantManager()->getContactInfo(m_rig->contact(name), card) != CQ::Result::Ok)
            return {};
        return card;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        m_rig.emplace(m_folder.path());
        QVERIFY2(m_rig->start(), qPrintable(m_rig->error()));
        m_bcd = m_rig->draftWithBCD();
        QVERIFY2(m_bcd, qPrintable(m_rig->error()));
        m_signerC = m_rig->editor().threePages();
        QVERIFY2(m_signerC, qPrintable(m_rig->editor().error()));
        const auto manager = m_signerC->getParticipantManager();
        CQ::DocumentParticipant carol;
        carol.id = m_rig->contact("C");
        carol.role = CQ::DocumentParticipant::RoleSigner;
        carol.color = manager->generateColor();
        QCOMPARE(manager->inviteParticipant(carol), CQ::Result::Ok);
        // Renamed as a user does, so that the server has the name too: the device reads the
        // server's documents by itself, and a name set here alone would not last.
        for (const auto& document : {m_bcd, m_signerC})
            QCOMPARE(document->changeName("Q3"), CQ::Result::Ok);
        // Preconditions of the field rules.
        QCOMPARE(m_bcd->getContent()->getAnnotationStore()->getAnnotationIDsForUser(actor("B")).size(),
                 std::size_t(StepsRig::FieldsOfB));
        QVERIFY(m_signerC->getContent()->getAnnotationStore()->getAnnotationIDsForUser(actor("C")).empty());
        QCOMPARE(cardOf("B").firstName, std::string("Second"));
        QVERIFY(cardOf("B").avatarURL.empty());

        m_controller = NotificationsController::getInstance();
        m_tester = std::make_unique<QAbstractItemModelTester>(
            m_controller.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        m_controller->setEventListener();
        QVERIFY(m_controller->listening());
    }

    void init()
    {
        m_controller->deleteAllNotifications();
        QCOMPARE(m_controller->rowCount(), 0);
    }

    void cleanupTestCase()
    {
        if (m_controller) {
            m_controller->shutdown();
            QVERIFY(!m_controller->listening());
        }
        m_tester.reset();
        m_rig.reset();
    }

    void stateRules_data()
    {
        QTest::addColumn<uint>("state");
        QTest::addColumn<QVector<int>>("types"); // by the user, unknown or by another x owns fields or not
        using T = NotificationsController::Type;
        // {byOther no/owns no, byOther no/owns yes, byOther yes/owns no, byOther yes/owns yes}
        QTest::addRow("draft") << 0u << QVector<int>{0, 0, 0, T::Signed};
        QTest::addRow("signing") << 1u << QVector<int>{0, 0, 0, T::Signed};
        QTest::addRow("completed") << 2u
                                   << QVector<int>{T::Completed, T::Completed, T::Completed, T::Completed};
        QTest::addRow("archived") << 3u << QVector<int>{0, 0, T::Archived, T::Archived};
        QTest::addRow("deleted") << 4u << QVector<int>{0, 0, 0, T::Signed};
        QTest::addRow("template") << 5u << QVector<int>{0, 0, 0, T::Signed};
    }

    void stateRules()
    {
        // Scenario: kind DocumentStateChanged's type per plain state, actor and field ownership; archived by
        // someone who owns fields is still "archived", completed goes to everyone.
        QFETCH(uint, state);
        QFETCH(QVector<int>, types);
        int column = 0;
        for (const bool byOther : {false, true}) {
            for (const bool owns : {false, true}) {
                QVERIFY2(NotificationsController::stateChangeType(state, byOther, owns) == types.at(column),
                         qPrintable(QStringLiteral("byOther %1 owns %2").arg(byOther).arg(owns)));
                ++column;
            }
        }
    }

    void personNames_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("avatar");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("icon");
        const QString none = QString::fromLatin1(NotificationsController::DefaultIcon);
        QTest::addRow("both") << "Second"
                              << "Signer"
                              << ""
                              << "Second Signer" << none;
        QTest::addRow("first only") << "Second"
                                    << ""
                                    << "avatars/b.png"
                                    << "Second"
                                    << "avatars/b.png";
        QTest::addRow("last only") << ""
                                   << "Signer"
                                   << ""
                                   << "Signer" << none;
        QTest::addRow("neither") << ""
                                 << ""
                                 << ""
                                 << "b@tolvenard.test" << none;
    }

    void personNames()
    {
        // Scenario: the person's name in a title never starts or ends with a lone blank; without
        // names the e-mail stands in; the avatar address, else the default icon.
        QFETCH(QString, first);
        QFETCH(QString, last);
        QFETCH(QString, avatar);
        const CQ::ContactInfo card(first.toStdString(), last.toStdString(), "", "b@tolvenard.test",
                                   avatar.toStdString());
        QTEST(NotificationsController::personName(card), "name");
        QTEST(NotificationsController::iconOf(card), "icon");
    }

    void eventTable_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("actor");
        QTest::addColumn<QString>("document");
        QTest::addColumn<uint>("state");
        QTest::addColumn<int>("type"); // 0: no notification
        QTest::addColumn<QString>("title");
        using T = NotificationsController::Type;
        QTest::addRow("DocumentAdded by the user") << int{CQ::EventKind::DocumentAdded} << "A"
                                                   << "BCD" << 1u << 0 << QString();
        QTest::addRow("DocumentAdded by another")
            << int{CQ::EventKind::DocumentAdded} << "B"
            << "BCD" << 1u << int(T::Shared) << "Second Signer has shared the \"Q3\" document with you.";
        QTest::addRow("DocumentStateChanged signing, signer without fields")
            << int{CQ::EventKind::DocumentStateChanged} << "C"
            << "C" << 1u << 0 << QString();
        QTest::addRow("DocumentStateChanged signing, signer with fields")
            << int{CQ::EventKind::DocumentStateChanged} << "B"
            << "BCD" << 1u << int(T::Signed) << "Second Signer has signed the \"Q3\" document.";
        QTest::addRow("DocumentStateChanged completed by the user")
            << int{CQ::EventKind::DocumentStateChanged} << "A"
            << "BCD" << 2u << int(T::Completed)
            << "The status of the \"Q3\" document has been changed to Completed.";
        QTest::addRow("DocumentStateChanged archived by the user")
            << int{CQ::EventKind::DocumentStateChanged} << "A"
            << "BCD" << 3u << 0 << QString();
        QTest::addRow("DocumentStateChanged archived by another")
            << int{CQ::EventKind::DocumentStateChanged} << "B"
            << "BCD" << 3u << int(T::Archived) << "The \"Q3\" document has been archived!";
        QTest::addRow("DocumentStateChanged completed, pending bit")
            << int{CQ::EventKind::DocumentStateChanged} << "B"
            << "BCD" << 130u << int(T::Completed)
            << "The status of the \"Q3\" document has been changed to Completed.";
        QTest::addRow("DocumentListChanged by another") << int{CQ::EventKind::DocumentListChanged} << "B"
                                                        << "BCD" << 1u << 0 << QString();
    }

    void eventTable()
    {
        // Scenario: one event from another thread, as a server event arrives; the list gets at most one
        // notification with the exact title and the default icon (B has no avatar).
        QFETCH(int, kind);
        QFETCH(QString, actor);
        QFETCH(QString, document);
        const ParticipantID who = this->actor(actor);
        QFETCH(uint, state);
        QFETCH(int, type);
        QFETCH(QString, title);
        const auto doc = this->document(document);
        setState(*doc, state);
        QSignalSpy changed(m_controller.get(), &NotificationsController::notificationsListDidChange);
        constexpr std::int64_t EventId = 4100;
        push(kind, EventId, *doc, who);
        QVERIFY(settle(*m_controller));

        QCOMPARE(changed.count(), type == 0 ? 0 : 1);
        QCOMPARE(m_controller->rowCount(), type == 0 ? 0 : 1);
        if (type == 0)
            return;
        const NotificationData made = lastList(changed).value(0);
        QCOMPARE(made.type(), type);
        QCOMPARE(made.id64(), EventId);
        QCOMPARE(made.documentId(), doc->getID());
        const QModelIndex row = m_controller->index(0);
        QCOMPARE(m_controller->data(row, NotificationsController::TitleRole).toString(), title);
        QCOMPARE(m_controller->data(row, NotificationsController::IconSourcePathRole).toString(),
                 QString::fromLatin1(NotificationsController::DefaultIcon));
        QCOMPARE(m_controller->data(row, NotificationsController::IdRole).toUInt(), uint(EventId));
    }

    void removalAndActions()
    {
        // Scenario: a deletion notice removes every earlier notice of its document, one removal each,
        // then comes last; choosing it removes it, choosing another asks to open its document.
        const auto x = m_bcd;
        const auto y = m_signerC;
        setState(*x, CQ::Document::StateSigning);
        push(64, 11, *x, actor("B"));
        push(90, 12, *x, actor("B"));
        push(64, 13, *y, actor("B"));
        QVERIFY(settle(*m_controller));
        QCOMPARE(m_controller->rowCount(), 3);

        QSignalSpy removed(m_controller.get(), &QAbstractItemModel::rowsRemoved);
        StepsRig::pushEvent(CQ::DocumentRemoveEventImpl({14, CQ::EventKind::DocumentRemoved}, x->getID(),
                                                        "Q3", actor("B"), cardOf("B")));
        QVERIFY(settle(*m_controller));
        QCOMPARE(removed.count(), 2);
        QCOMPARE(m_controller->rowCount(), 2);
        QCOMPARE(m_controller->notificationIdAtIndex(0), 13u);
        QCOMPARE(m_controller->notificationIdAtIndex(1), 14u);
        QCOMPARE(m_controller->data(m_controller->index(1), NotificationsController::TitleRole).toString(),
                 QStringLiteral("Second Signer has deleted the \"Q3\" document."));

        std::vector<CQ::Document::ID> opened;
        connect(m_controller.get(), &NotificationsController::openDocumentWithId, this,
                [&opened](const CQ::Document::ID& id) { opened.push_back(id); });
        m_controller->makeActionById(14);
        QCOMPARE(m_controller->rowCount(), 1);
        QVERIFY(opened.empty());
        m_controller->makeActionById(13);
        QCOMPARE(opened.size(), std::size_t(1));
        QCOMPARE(opened.front(), y->getID());
        QCOMPARE(m_controller->rowCount(), 1);
        m_controller->makeActionById(999);
        QCOMPARE(opened.size(), std::size_t(1));
        QCOMPARE(m_controller->rowCount(), 1);
        disconnect(m_controller.get(), &NotificationsController::openDocumentWithId, this, nullptr);

        // The user's own removal (any device) makes no notice and removes nothing.
        StepsRig::pushEvent(CQ::DocumentRemoveEventImpl({15, CQ::EventKind::DocumentRemoved}, y->getID(),
                                                        "Q3", actor("A"), {}));
        QVERIFY(settle(*m_controller));
        QCOMPARE(m_controller->rowCount(), 1);
        QCOMPARE(m_controller->notificationIdAtIndex(0), 13u);
    }

    void identifiers()
    {
        // Scenario: the empty list answers the no-identifier value and clearing it announces nothing;
        // an event identifier above 2^32 is reached through its low word everywhere.
        QCOMPARE(m_controller->notificationIdAtIndex(0), 4294967295u);
        QCOMPARE(m_controller->notificationIdAtIndex(-1), 4294967295u);
        QCOMPARE(m_controller->indexOfNotificationWithId(5), -1);
        QSignalSpy aboutToRemove(m_controller.get(), &QAbstractItemModel::rowsAboutToBeRemoved);
        QSignalSpy reset(m_controller.get(), &QAbstractItemModel::modelReset);
        QSignalSpy changed(m_controller.get(), &NotificationsController::notificationsListDidChange);
        m_controller->deleteAllNotifications();
        QCOMPARE(aboutToRemove.count(), 0);
        QCOMPARE(reset.count(), 0);
        QCOMPARE(changed.count(), 0);

        setState(*m_bcd, CQ::Document::StateSigning);
        constexpr std::int64_t Wide = 0x1'0000'0005;
        push(64, Wide, *m_bcd, actor("B"));
        QVERIFY(settle(*m_controller));
        QCOMPARE(lastList(changed).value(0).id64(), Wide);
        QCOMPARE(m_controller->notificationIdAtIndex(0), 5u);
        QCOMPARE(m_controller->data(m_controller->index(0), NotificationsController::IdRole),
                 QVariant::fromValue(5u));
        QCOMPARE(m_controller->indexOfNotificationWithId(5), 0);
        int opened = 0;
        const auto connection = connect(m_controller.get(), &NotificationsController::openDocumentWithId,
                                        this, [&opened](const CQ::Document::ID&) { ++opened; });
        m_controller->makeActionById(5);
        disconnect(connection);
        QCOMPARE(opened, 1);
        m_controller->deleteNotificationWithId(5);
        QCOMPARE(m_controller->rowCount(), 0);
    }

    void shownNotificationsAreStored()
    {
        // Scenario: what the list shows is in the user's own database by the time it shows it, as a
        // process killed then (and started again) would find it. loadStored(), as a new start
        // does, shows the stored ones, an earlier run's first, each once; the user's deletions
        // leave the database as well.
        QVERIFY(settle(*m_controller));
        const auto users = CQ::Storage::getInstance()->usersStorage();
        QVERIFY(users);
        const auto stored = [&users] {
            std::vector<std::int64_t> events;
            std::vector<CQ::UsersStorage::Notification> rows;
            if (users->getNotifications(rows) == CQ::Result::Ok) {
                for (const auto& row : rows)
                    events.push_back(row.eventID);
            }
            return events;
        };
        QCOMPARE(stored(), std::vector<std::int64_t>{});
        // An earlier run's: stored, not shown in this one yet.
        QCOMPARE(users->addNotification({7001, NotificationsController::Shared, "Earlier", "/Images/earlier",
                                         m_signerC->getID().toString()}),
                 CQ::Result::Ok);

        push(CQ::EventKind::DocumentAdded, 7002, *m_bcd, actor("B"));
        QVERIFY(settle(*m_controller));
        QCOMPARE(m_controller->rowCount(), 1);
        QCOMPARE(stored(), (std::vector<std::int64_t>{7001, 7002}));

        for (int round = 0; round < 2; ++round) {
            m_controller->loadStored();
            QVERIFY(settle(*m_controller));
            QCOMPARE(m_controller->notificationsCount(), 2u);
            QCOMPARE(m_controller->notificationIdAtIndex(0), 7001u);
            QCOMPARE(
                m_controller->data(m_controller->index(0), NotificationsController::TitleRole).toString(),
                QStringLiteral("Earlier"));
            QCOMPARE(m_controller->notificationIdAtIndex(1), 7002u);
            QCOMPARE(
                m_controller->data(m_controller->index(1), NotificationsController::TitleRole).toString(),
                QStringLiteral("Second Signer has shared the \"Q3\" document with you."));
        }
        // The earlier one opens its document like any other.
        std::vector<CQ::Document::ID> opened;
        connect(m_controller.get(), &NotificationsController::openDocumentWithId, this,
                [&opened](const CQ::Document::ID& id) { opened.push_back(id); });
        m_controller->makeActionById(7001);
        disconnect(m_controller.get(), &NotificationsController::openDocumentWithId, this, nullptr);
        QCOMPARE(opened, std::vector<CQ::Document::ID>{m_signerC->getID()});

        m_controller->deleteNotificationWithId(7001);
        QVERIFY(settle(*m_controller));
        QCOMPARE(stored(), std::vector<std::int64_t>{7002});
        m_controller->deleteAllNotifications();
        QVERIFY(settle(*m_controller));
        QCOMPARE(stored(), std::vector<std::int64_t>{});
    }

    // Last: the account peer's public-card handler stays replaced for the rest of the binary.
    void heldAccountReply()
    {
        // Scenario: a share by a person known to neither side's address book needs the account
        // service; while its reply is held the broadcasting thread returns at once and the GUI thread
        // keeps running; the notice arrives with the card once the reply comes.
        auto gate = std::make_shared<Gate>();
        auto& peer = m_rig->editor().server().servers().accounts();
        peer.setHandler("getpublicuserinfo", [gate](const nlohmann::json&) {
            std::unique_lock<std::mutex> lock(gate->mutex);
            gate->opened.wait_for(lock, CQ::Test::scaled(std::chrono::milliseconds(HeldReplyLimitMs)),
                                  [&gate] { return gate->open; });
            gate->answered = true;
            return CQ::Test::JsonActionPeer::json({{"response", 200},
                                                   {"userinfo",
                                                    {{"id", 777001},
                                                     {"firstname", "Held"},
                                                     {"lastname", "Reply"},
                                                     {"username", "held@tolvenard.test"},
                                                     {"avatar", ""}}}});
        });
        const auto asked = [&peer] {
            int count = 0;
            for (const auto& request : peer.received())
                count +=
                    request.action == "getpublicuserinfo" && request.body.value("userid", "") == "777001";
            return count;
        };
        QCOMPARE(asked(), 0);

        QTimer ticker;
        QSignalSpy ticks(&ticker, &QTimer::timeout);
        ticker.start(10);
        push(64, 4200, *m_bcd, ParticipantID::fromUser(777001));
        // The broadcast returned with the reply still held: it did not wait for it.
        QVERIFY(!gate->answered);
        CQ_TRY_VERIFY(asked() == 1);
        const int before = ticks.count();
        CQ_TRY_VERIFY(ticks.count() >= before + 3);
        QCOMPARE(m_controller->eventsPending(), 1);
        QCOMPARE(m_controller->rowCount(), 0);
        gate->release();

        QVERIFY(settle(*m_controller));
        QCOMPARE(m_controller->rowCount(), 1);
        QCOMPARE(m_controller->data(m_controller->index(0), NotificationsController::TitleRole).toString(),
                 QStringLiteral("Held Reply has shared the \"Q3\" document with you."));
    }
};

CQ_SHELL_TEST_MAIN(NotificationsControllerTest)
#include "NotificationsControllerTest.moc"
