// The contacts screen's controller against the development server on 127.0.0.1, signed in as the demo
// account: adding, editing and deleting contacts (the service's requests and its address book), the search,
// a refresh with the service stopped, the server's contact events while the screen is shown, and emptying
// the list. Each case starts from an empty address book and stores its own contacts.
#include "Lists/ContactsController.h"

#include "../shell/ShellTestMain.h"
#include "Models/ContactListModel.h"
#include "Models/ContactModel.h"
#include "records/ContactInfo.h"
#include "records/DocumentParticipant.h"
#include "records/KernelEvents.h"
#include "session/Contacts.h"
#include "session/Session.h"
#include "session/TLAuthSession.h"
#include "support/DemoServer.h"
#include "support/JsonActionPeer.h"
#include "support/PumpIdle.h"
#include "support/QtWaits.h"
#include "support/TempFolder.h"
#include "sync/ProtoEventer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QStringList>
#include <QThread>
#include <QtTest>

namespace {

using CQ::ContactInfo;
using CQ::Test::DemoModel;
using CQ::Test::DemoServer;
using CQ::Test::JsonActionPeer;
using ParticipantID = CQ::DocumentParticipant::ID;

// A contact to store: names, company, e-mail.
struct Seed
{
    std::string first;
    std::string last;
    std::string company;
    std::string email;
};

// Kernel calls that may reach the network run off the GUI thread.
void onWorker(const std::function<void()>& work)
{
    // The join makes it fine for the work to write to the caller's locals, which are complete when
    // this returns. The GUI thread handles no events meanwhile, so the work must not wait for it.
    std::thread(work).join();
}

// Until the event pump has sent what it queued (10 s): it also writes local contact changes to the server's
// book, and one arriving late would undo a later step there.
bool pumpDrained()
{
    // False means that changes may still be on their way, so the result has to be checked.
    return CQ::Test::waitFor(CQ::Test::pumpIsIdle);
}

// Stores the contacts through the service (not users: known by e-mail); false when one is missing after.
bool store(const std::vector<Seed>& seeds)
{
    std::vector<ContactInfo> contacts;
    for (const Seed& seed : seeds)
        contacts.emplace_back(ParticipantID(), 0, seed.first, seed.last, seed.company, seed.email, "", 0);
    // Filled on the worker and read after its join, so it needs no lock.
    std::size_t saved = 0;
    onWorker([&] { saved = CQ::Contacts::getInstance()->saveContacts(contacts, false).size(); });
    // When fewer contacts come back than were given, the answer is false at once, without waiting
    // for the pump.
    return saved == seeds.size() && pumpDrained();
}

QString text(const std::string& utf8)
{
    // Decodes the kernel's text as UTF-8.
    return QString::fromStdString(utf8);
}

// The e-mail addresses of the server's address book of the demo account, sorted.
QStringList serverBook(DemoServer& server)
{
    // Read from the server's own model, not from the local store or the list, so it shows what has
    // arrived there. An unknown account gives an empty list.
    QStringList emails;
    if (const auto account = server.model().account(DemoModel::DemoUserID)) {
        for (const auto& contact : account->addressBook)
            emails << text(contact.email);
    }
    // Sorted so that a comparison does not depend on the order in which the server keeps its
    // entries.
    emails.sort();
    return emails;
}

// The development server's own answer to an account-service action.
CQ::Test::HttpTestResponse answerFromModel(DemoModel& model, const nlohmann::json& request)
{
    // The model carries out the action, so a handler built on this still changes the server's
    // address book. Body and HTTP status are passed on as they are.
    const DemoModel::JsonAnswer answer = model.accountAction(request);
    return JsonActionPeer::json(answer.body, answer.httpStatus);
}

// Holds a server handler until opened (at most 10 s).
class Gate
{
public:
    // Called by the server's handler, while the test calls open() and entered(). The mutex guards
    // both flags.
    void pass()
    {
        std::unique_lock lock(m_mutex);
        // Set before the wait, so the test can see that a request has arrived while it is still
        // held. The wait gives up the mutex, which lets open() and entered() run. An open() that
        // came first is not lost, because the condition reads the flag. When the time runs out the
        // handler simply goes on.
        m_entered = true;
        (void)m_opened.wait_for(lock, CQ::Test::scaled(CQ::Test::kWait), [this] { return m_open; });
    }
    void open()
    {
        {
            // The flag changes under the mutex, so a handler between its look at the flag and its
            // sleep cannot miss the wake-up. The inner block frees the mutex before the
            // notification. Nothing closes a gate again, so each case makes its own.
            const std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_opened.notify_all();
    }
    // Stays true once a request has come, also after the gate was opened.
    [[nodiscard]] bool entered() const
    {
        const std::lock_guard lock(m_mutex);
        return m_entered;
    }

private:
    // Mutable so that the const entered() can lock it.
    mutable std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_entered = false;
    bool m_open = false;
};

// Returns only when the broadcast has ended, on either thread, so capturing the event by reference
// is enough.
void broadcast(const CQ::Event& event, bool onGuiThread)
{
    const auto send = [&event] { CQ::ProtoEventer::getInstance()->broadcast(event); };
    // The other branch stands in for the event pump's thread. The join blocks the GUI thread, so
    // work handed over to it cannot have run yet when this returns. events() relies on that.
    if (onGuiThread)
        send();
    else
        std::thread(send).join();
}

enum class EventCase
{
    SavedUnknown, // 15 for a contact not listed
    SavedListed,  // 15 for row 1, with another e-mail
    RemovedTwo,   // 16 naming rows 0 and 2
};

} // namespace

// Lets the enum travel through the test table in a variant. It has to stand at global scope and
// before the first use in events_data().
Q_DECLARE_METATYPE(EventCase)

class ContactsControllerTest final : public QObject
{
    Q_OBJECT

private:
    // Declared before the server that works in it, so that the folder is removed after the server
    // is gone.
    CQ::Test::TempFolder m_folder;
    // Empty until initTestCase() has checked the folder, and emptied again by cleanupTestCase().
    std::optional<DemoServer> m_server;
    // Borrowed from the controller's shared instance and not deleted here.
    ContactsController* m_controller = nullptr;
    // Set only while a case holds a delete. The server's handler has a share of its own, so the
    // gate outlives the reset in cleanup() if a request still uses it.
    std::shared_ptr<Gate> m_gate;

    DemoServer& server() { return *m_server; }
    ContactListModel& list() { return *m_controller->contactListModel(); }

    // Until no task runs, their answers are applied and no read is out.
    [[nodiscard]] bool settle()
    {
        // Applying one answer can start the next task, so one round may not be enough. The limit
        // of 50 turns a controller that never comes to rest into a false answer instead of a hang.
        for (int round = 0; round < 50; ++round) {
            // Taken before the wait, so that a task started during this round shows. If it was 4
            // and an answer starts a fifth, 5 differs from 4 and another round waits for that one.
            const std::uint64_t started = m_controller->tasksStarted();
            // The wait comes before the events: the tasks' answers are then queued, and processing
            // the events applies them. The other way round they would be left for later.
            m_controller->waitForTasks();
            QCoreApplication::processEvents();
            // Processing events outside a running event loop need not carry out deferred deletes,
            // so they are sent explicitly.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            if (m_controller->tasksStarted() == started && !m_controller->readPending())
                return true;
        }
        return false;
    }

    // In list order, because several cases check that a row was added at the end or kept its
    // place.
    QStringList emails()
    {
        QStringList rows;
        for (int row = 0; row < list().rowCount(); ++row)
            rows << list().getEmail(row);
        return rows;
    }

    // For cases in which the order of the rows does not matter. It works on a copy.
    static QStringList sorted(QStringList rows)
    {
        rows.sort();
        return rows;
    }

    // Callers take the difference between two calls, so that requests made earlier in the run do
    // not count.
    std::size_t requestsOf(const char* action) { return server().servers().actions(action).size(); }

    // The screen shown with every stored contact listed.
    [[nodiscard]] bool showList()
    {
        // Showing the list also makes the controller listen to contact events until
        // onClosedContactsScreen() is called, as events() checks.
        m_controller->showContactsList();
        return settle();
    }

private slots:
    // When a check fails here, Qt Test runs none of the cases. The order counts: the server needs
    // the folder, the session needs the server's configuration, and the login needs the session.
    void initTestCase()
    {
        QVERIFY(m_folder.valid());
        m_server.emplace(DemoServer::Options{m_folder.path()});
        QCOMPARE(CQ::Session::init(server().sessionConfig()), CQ::Result::Ok);
        // Starts at a value that is not success, so that only the login itself can set it to 0.
        int login = -1;
        onWorker([&] { login = CQ::TLAuthSession::login(DemoModel::DemoLogin, DemoModel::DemoPassword); });
        QCOMPARE(login, 0);
        QVERIFY(server().signedInAndIdle());
        m_controller = ContactsController::getInstance().get();
    }

    // The controller is shut down first, while the server it talks to still runs, and the server
    // goes last.
    void cleanupTestCase()
    {
        m_controller->shutdown();
        m_controller->clearContacts();
        m_server.reset();
    }

    // Runs before each data row. The screen is closed first so that the controller no longer
    // listens, and the deletes below cannot start work in the list.
    void init()
    {
        m_controller->onClosedContactsScreen();
        m_controller->clearContacts();
        QVERIFY(settle());
        QVERIFY(pumpDrained());
        // The service's book into the store, then every stored contact deleted.
        bool emptied = false;
        // The update comes first so that contacts known only to the server are in the store, and
        // are deleted as well.
        onWorker([&] {
            const auto contacts = CQ::Contacts::getInstance();
            (void)contacts->updateContacts();
            std::vector<ParticipantID> users;
            for (const ContactInfo& contact : contacts->getContacts())
                users.push_back(contact.user);
            // An empty store already counts as emptied, so no delete is sent without contacts.
            emptied = users.empty() || contacts->deleteContacts(users);
        });
        QVERIFY(emptied);
        // The store is empty by now, but the server's book may follow only when the pump has sent
        // its queue, so it is compared after that.
        QVERIFY(pumpDrained());
        QCOMPARE(serverBook(server()), QStringList{});
    }

    // Runs after a failed case too, which may have left a delete waiting at the server.
    void cleanup()
    {
        if (m_gate) {
            // Opened before settle() below, which would otherwise wait for a task whose answer is
            // being held.
            m_gate->open();
            m_gate.reset();
            // A handler stays set after its case, so the plain answer is put back and later
            // deletes do not pass through the old gate.
            server().servers().accounts().setHandler(
                "delete_contacts",
                [this](const nlohmann::json& request) { return answerFromModel(server().model(), request); });
        }
        QVERIFY(settle());
    }

    // An empty error text means that the contact has to be added. The last column counts the
    // requests that reach the service, and 0 means that the controller refuses without asking it.
    void addContact_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("storedBefore");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("requests");
        const QString own = QString::fromUtf8(DemoModel::DemoLogin);
        QTest::newRow("already a contact") << "dup@tolvenard.test" << true << false
                                           << "Contact with this email is already in the list!" << 0;
        QTest::newRow("own e-mail") << own << false << false << "You can't add yourself as contact!" << 0;
        // The check for one's own address compares the letter case as well. In capitals the
        // address passes it, goes out as one request and is accepted.
        QTest::newRow("own e-mail in capitals") << own.toUpper() << false << false << QString() << 1;
        QTest::newRow("refused by the service")
            << "refused@tolvenard.test" << false << true << "Failed to add contact! Incorrect e-mail." << 1;
        QTest::newRow("new") << "ann@tolvenard.test" << false << false << QString() << 1;
    }

    // Adding an e-mail: the checks before the service, the service's refusal, and a success that lists one
    // more row and reaches the server's address book.
    void addContact()
    {
        QFETCH(QString, email);
        QFETCH(bool, storedBefore);
        QFETCH(bool, refused);
        QFETCH(QString, error);
        QFETCH(int, requests);
        // Stored before the list is shown, so that the address is already a row when it is added
        // again.
        if (storedBefore)
            QVERIFY(store({{"Dup", "", "", email.toStdString()}}));
        QVERIFY(showList());
        const QStringList before = emails();
        // The refusal is queued just before the request it is meant for, and it carries 400 both
        // in the body and as the HTTP status.
        if (refused)
            server().servers().accounts().queueReply("add_contacts",
                                                     JsonActionPeer::json({{"response", 400}}, 400));
        const std::size_t requestsBefore = requestsOf("add_contacts");
        QSignalSpy failed(m_controller, &ContactsController::contactAddingError);
        QStringList announced;
        // Context of the connection below. It is destroyed before the list that the lambda writes
        // to, also on the early return, so no later signal can reach a local that is gone.
        QObject scope;
        connect(m_controller, &ContactsController::contactAddingSuccess, &scope,
                [&](ContactModel* contact) { announced << contact->email(); });

        m_controller->addContact(email, "Ann", "Lee");
        // Either answer ends the wait. The call to settle() after it lets a wrong second signal
        // arrive, so that the counts below would show it.
        CQ_TRY_VERIFY_WITH_TIMEOUT(failed.count() + announced.count() > 0, 30000);
        QVERIFY(settle());

        QCOMPARE(requestsOf("add_contacts") - requestsBefore, std::size_t(requests));
        if (!error.isEmpty()) {
            QCOMPARE(failed.count(), 1);
            QCOMPARE(failed.at(0).at(0).toString(), error);
            QCOMPARE(announced, QStringList{});
            // A refusal of any kind leaves the rows as they were.
            QCOMPARE(emails(), before);
            return;
        }
        QCOMPARE(failed.count(), 0);
        QCOMPARE(announced, QStringList{email});
        // The new row comes last, so its number is the old row count: with no rows before, it is
        // row 0.
        QCOMPARE(emails(), before + QStringList{email});
        QCOMPARE(list().getFirstName(before.size()), QString("Ann"));
        // The server keeps the address as it was typed, so the row in capitals expects capitals
        // here too.
        QVERIFY(serverBook(server()).contains(email));
    }

    // An accepted edit announces the row and changes the server's record; the list itself is left to QML.
    void editUpdatesServer()
    {
        // The contacts start with an e-mail address only, so names and company found later can
        // come only from the edit.
        QVERIFY(store({{"", "", "", "amy@tolvenard.test"}, {"", "", "", "bo@tolvenard.test"}}));
        QVERIFY(showList());
        // Looked up by address, because the order of the rows is not taken for granted.
        const int row = emails().indexOf("bo@tolvenard.test");
        QVERIFY(row >= 0);
        QSignalSpy updated(m_controller, &ContactsController::updateContact);
        QSignalSpy failed(m_controller, &ContactsController::contactEditingError);

        m_controller->editContact(row, "Bo", "Berg", "Firm");
        // Waits for either answer, so that a refused edit ends here and shows in the next check
        // instead of running into the time limit.
        CQ_TRY_COMPARE_WITH_TIMEOUT(updated.count() + failed.count(), 1, 30000);
        QVERIFY(settle());

        QCOMPARE(failed.count(), 0);
        QCOMPARE(updated.count(), 1);
        QCOMPARE(updated.at(0).at(0).toInt(), row);
        // Kept in a local because the iterators below point into its address book. Two separate
        // calls could give begin and end of different lists.
        const auto account = server().model().account(DemoModel::DemoUserID);
        QVERIFY(account.has_value());
        const auto entry =
            std::find_if(account->addressBook.begin(), account->addressBook.end(),
                         [](const auto& contact) { return contact.email == "bo@tolvenard.test"; });
        QVERIFY(entry != account->addressBook.end());
        QCOMPARE(text(entry->firstName), QString("Bo"));
        QCOMPARE(text(entry->lastName), QString("Berg"));
        QCOMPARE(text(entry->company), QString("Firm"));
    }

    // "target" searches for the deleted contact's own address, "others" for the last name it does
    // not have, and an empty text starts no search.
    void deleteByIdentity_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("rows unchanged") << "";
        QTest::newRow("a search moved the row") << "target";
        QTest::newRow("a search left the row out") << "others";
    }

    // The server holds a delete while a search changes the rows: the answer removes the contact where it is
    // now, or nothing when it is no longer listed; never the row it had when the delete started.
    void deleteByIdentity()
    {
        QFETCH(QString, meanwhile);
        // Two last names with two contacts each, so a search for one of them always leaves exactly
        // two rows.
        QVERIFY(store({{"Ann", "Red", "", "ann.a@tolvenard.test"},
                       {"Bob", "Red", "", "bob.b@tolvenard.test"},
                       {"Cid", "Blue", "", "cid.c@tolvenard.test"},
                       {"Dan", "Blue", "", "dan.d@tolvenard.test"}}));
        QVERIFY(showList());
        QCOMPARE(list().rowCount(), 4);
        // Not row 0: a search for the target makes it the only row, so its number has to change
        // from 1 to 0 for the case to mean anything.
        const int startRow = 1;
        const QString target = list().getEmail(startRow);
        // Which contact stands in row 1 is not assumed. Its last name is read, and the other one
        // is taken for the search.
        const QString otherGroup = list().getLastName(startRow) == "Red" ? "Blue" : "Red";
        m_gate = std::make_shared<Gate>();
        server().servers().accounts().setHandler("delete_contacts",
                                                 [this, gate = m_gate](const nlohmann::json& request) {
                                                     // Waits before the model acts, so the server's book
                                                     // still has the contact while the delete is held.
                                                     gate->pass();
                                                     return answerFromModel(server().model(), request);
                                                 });
        QSignalSpy deleted(m_controller, &ContactsController::deleteContactSuccess);
        QSignalSpy removed(m_controller, &ContactsController::deleteContactModelSuccess);
        QSignalSpy failed(m_controller, &ContactsController::deleteContactError);

        m_controller->deleteContact(startRow);
        // Only once the request has reached the server does the search surely fall between the
        // request and its answer.
        CQ_TRY_VERIFY(m_gate->entered());
        if (meanwhile == "target")
            m_controller->setSearchString(target);
        else if (meanwhile == "others")
            m_controller->setSearchString(otherGroup);
        // settle() would not do here, because it waits for all tasks and the delete cannot end
        // while the gate is shut. Only the search's read is waited for.
        CQ_TRY_VERIFY(!m_controller->readPending());
        QStringList expected = emails();
        if (meanwhile == "target")
            QCOMPARE(expected, QStringList{target});
        else if (meanwhile == "others")
            QVERIFY(expected.size() == 2 && !expected.contains(target));
        // The row the answer has to remove: 1 when nothing was searched, 0 after the search for
        // the target, and -1 when the search left it out.
        const int now = expected.indexOf(target);
        // Makes sure that the search really changed the target's place, or the row at the start
        // and the row now could not be told apart.
        QVERIFY(now != startRow || meanwhile.isEmpty());
        m_gate->open();
        QVERIFY(settle());

        QCOMPARE(failed.count(), 0);
        if (now >= 0) {
            QCOMPARE(deleted.count(), 1);
            // Both signals name the row as it is when the answer comes, so that a view removes the
            // right one.
            QCOMPARE(deleted.at(0).at(0).toInt(), now);
            QCOMPARE(removed.count(), 1);
            QCOMPARE(removed.at(0).at(0).toInt(), now);
            expected.removeAt(now);
        } else {
            // Without a row there is nothing to announce, although the delete itself succeeded.
            QCOMPARE(deleted.count(), 0);
            QCOMPARE(removed.count(), 0);
        }
        QCOMPARE(emails(), expected);
        QVERIFY(!serverBook(server()).contains(target));
        // The server loses just this one contact of the four, whether or not the list still showed
        // it.
        QCOMPARE(serverBook(server()).size(), 3);
    }

    void search_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("lookupCached");
        // Has to stay in alphabetical order, since it is compared with the sorted rows.
        const QStringList all{"ann@tolvenard.test", "percent@tolvenard.test", "quote@tolvenard.test",
                              "underscore@tolvenard.test"};
        QTest::newRow("empty: every contact") << "" << all << false;
        // In an SQL LIKE pattern a percent sign matches any text, and would list all four contacts
        // here. Taken literally it finds only the name "100% sure".
        QTest::newRow("percent") << "%" << QStringList{"percent@tolvenard.test"} << false;
        // As a pattern an underscore stands for any single character. Only "a_b" really contains
        // one.
        QTest::newRow("underscore") << "_" << QStringList{"underscore@tolvenard.test"} << false;
        // An apostrophe ends a text in SQL, so it has to be passed on as plain data to find
        // "O'Brien".
        QTest::newRow("quote") << "'" << QStringList{"quote@tolvenard.test"} << false;
        QTest::newRow("capitals") << "ANN" << QStringList{"ann@tolvenard.test"} << false;
        QTest::newRow("a cached lookup card is no contact") << "signer" << QStringList{} << true;
        QTest::newRow("empty, with a cached lookup card") << "" << all << true;
    }

    // The search lists the address-book contacts whose names or e-mail contain the text literally, in any
    // letter case; the same text again starts nothing.
    void search()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        QFETCH(bool, lookupCached);
        // Each special character occurs in just one contact's names and in none of the addresses,
        // so each such search has one right answer.
        QVERIFY(store({{"Ann", "", "", "ann@tolvenard.test"},
                       {"100% sure", "", "", "percent@tolvenard.test"},
                       {"a_b", "", "", "underscore@tolvenard.test"},
                       {"", "O'Brien", "", "quote@tolvenard.test"}}));
        // Looking up a person who is not in the address book leaves a card behind that the search
        // must not list. The address is compared to make sure that the lookup really brought one.
        if (lookupCached) {
            ContactInfo card;
            onWorker([&] { card = CQ::Contacts::getInstance()->getPublicUserInfo(DemoModel::SignerUserID); });
            QCOMPARE(card.email, std::string(DemoModel::SignerLogin));
        }
        QVERIFY(showList());
        // Moves the search to a text without matches first. The query that follows is then a
        // change, also the empty one, which could otherwise equal the text already set and start
        // nothing.
        m_controller->setSearchString("nothing matches this");
        QVERIFY(settle());
        QCOMPARE(list().rowCount(), 0);

        m_controller->setSearchString(query);
        QVERIFY(settle());
        QCOMPARE(sorted(emails()), expected);

        const std::uint64_t started = m_controller->tasksStarted();
        m_controller->setSearchString(query);
        // Compared right after the call: a repeated text must not even start a task.
        QCOMPARE(m_controller->tasksStarted(), started);
    }

    // Crosses the kind of event with the broadcasting thread and with a closed screen. A broadcast
    // on the GUI thread is the case in which handling it at once would be easiest to miss.
    void events_data()
    {
        QTest::addColumn<EventCase>("which");
        QTest::addColumn<bool>("onGuiThread");
        QTest::addColumn<bool>("screenClosed");
        QTest::newRow("15, unknown contact") << EventCase::SavedUnknown << false << false;
        QTest::newRow("15, listed contact") << EventCase::SavedListed << false << false;
        QTest::newRow("16, two listed contacts") << EventCase::RemovedTwo << false << false;
        QTest::newRow("15, unknown contact, broadcast on the GUI thread")
            << EventCase::SavedUnknown << true << false;
        QTest::newRow("15 after the screen closed") << EventCase::SavedUnknown << false << true;
        QTest::newRow("16 after the screen closed") << EventCase::RemovedTwo << false << true;
    }

    // The server's contact events broadcast by the event pump: nothing changes during the broadcast; later,
    // on the GUI thread, a saved contact is added or updates its row (e-mail and colour kept), removed
    // contacts lose exactly their rows; after the screen closed nothing changes at all.
    void events()
    {
        QFETCH(EventCase, which);
        QFETCH(bool, onGuiThread);
        QFETCH(bool, screenClosed);
        QVERIFY(store({{"Ann", "Red", "Acme", "ann.a@tolvenard.test"},
                       {"Bob", "Red", "Acme", "bob.b@tolvenard.test"},
                       {"Cid", "Blue", "", "cid.c@tolvenard.test"},
                       {"Dan", "Blue", "", "dan.d@tolvenard.test"}}));
        QVERIFY(showList());
        QCOMPARE(list().rowCount(), 4);
        // Closing ends the listening but leaves the four rows in place, so a change made by a late
        // event would show.
        if (screenClosed)
            m_controller->onClosedContactsScreen();
        QCOMPARE(m_controller->listening(), !screenClosed);
        const QStringList before = emails();
        // Taken before the event, because the saved record brings no colour and the row has to
        // keep the one it has.
        const QVariant colour = list().data(list().index(1), ContactListModel::ColorRole);

        // What the controller announces, and whether any of it ran off the GUI thread.
        QStringList heard;
        int offGuiThread = 0;
        QObject scope;
        // Collects the announcements in order as text, so one comparison checks their kind, their
        // row and their number.
        const auto note = [&](const QString& line) {
            heard << line;
            if (QThread::currentThread() != qApp->thread())
                ++offGuiThread;
        };
        // Direct connections run the lambda on the thread that emits. By default a signal from
        // another thread would be queued to this one, and the thread check in note() could never
        // fail.
        connect(
            m_controller, &ContactsController::contactAddingSuccess, &scope,
            [&](ContactModel* contact) { note("added " + contact->email()); }, Qt::DirectConnection);
        connect(
            m_controller, &ContactsController::contactEditingSuccess, &scope,
            [&](int row, const QString& first, const QString& last, const QString& company) {
                note(QString("edited %1 %2 %3 %4").arg(row).arg(first, last, company));
            },
            Qt::DirectConnection);
        connect(
            m_controller, &ContactsController::deleteContactBySync, &scope,
            [&](int row) { note(QString("removed %1").arg(row)); }, Qt::DirectConnection);

        const ParticipantID newcomer = ParticipantID::fromEmail("new.one@tolvenard.test");
        switch (which) {
        case EventCase::SavedUnknown:
            broadcast(CQ::ContactEventImpl(
                          {0, 15}, std::vector<ContactInfo>{ContactInfo(newcomer, 9, "New", "One", "Newco",
                                                                        "new.one@tolvenard.test", "",
                                                                        ContactInfo::AccountNotAUser)}),
                      onGuiThread);
            break;
        case EventCase::SavedListed:
            // Row 1's own identifier with another address: the row has to be found by identity,
            // and the address in the record must not replace the one listed.
            broadcast(CQ::ContactEventImpl({0, CQ::EventKind::ContactsSaved},
                                           std::vector<ContactInfo>{ContactInfo(
                                               list().contactAt(1)->participantId(), 9, "Bea", "Brown",
                                               "Firm", "elsewhere@tolvenard.test", "", 7)}),
                      onGuiThread);
            break;
        case EventCase::RemovedTwo:
            // The identifiers are read before the broadcast. Rows 0 and 2 are not neighbours, so
            // removing the first shifts the second.
            broadcast(CQ::ContactEventImpl({0, CQ::EventKind::ContactsRemoved},
                                           std::vector<ParticipantID>{list().contactAt(0)->participantId(),
                                                                      list().contactAt(2)->participantId()}),
                      onGuiThread);
            break;
        }
        // Handed over, not handled, on the broadcasting thread.
        QCOMPARE(heard, QStringList{});
        // No events have been processed since the broadcast, so a change here would have been made
        // inside it.
        QCOMPARE(emails(), before);
        // Processes the queued events, which is when the controller may act.
        QVERIFY(settle());

        QCOMPARE(offGuiThread, 0);
        if (screenClosed) {
            QCOMPARE(heard, QStringList{});
            QCOMPARE(emails(), before);
            QVERIFY(!m_controller->listening());
            return;
        }
        switch (which) {
        case EventCase::SavedUnknown:
            QCOMPARE(heard, QStringList{"added new.one@tolvenard.test"});
            QCOMPARE(emails(), before + QStringList{"new.one@tolvenard.test"});
            // Four contacts were listed before, so the new one is row 4.
            QCOMPARE(list().getCompany(4), QString("Newco"));
            break;
        case EventCase::SavedListed:
            QCOMPARE(heard, QStringList{"edited 1 Bea Brown Firm"});
            QCOMPARE(emails(), before);
            QCOMPARE(list().getFirstName(1), QString("Bea"));
            QCOMPARE(list().getLastName(1), QString("Brown"));
            QCOMPARE(list().getCompany(1), QString("Firm"));
            QCOMPARE(list().data(list().index(1), ContactListModel::ColorRole), colour);
            break;
        case EventCase::RemovedTwo:
            // The second row is looked up after the first went.
            QCOMPARE(heard, (QStringList{"removed 0", "removed 1"}));
            // What remains are the former rows 1 and 3, in their old order.
            QCOMPARE(emails(), (QStringList{before.at(1), before.at(3)}));
            break;
        }
    }

    // The logout's clearContacts empties the list, and a read still out when it runs fills nothing.
    void clearContactsEmpties()
    {
        QVERIFY(store({{"Ann", "", "", "ann@tolvenard.test"}, {"Bo", "", "", "bo@tolvenard.test"}}));
        QVERIFY(showList());
        QCOMPARE(list().rowCount(), 2);

        m_controller->clearContacts();
        // Checked without settle(): the list has to be empty as soon as the call returns.
        QCOMPARE(list().rowCount(), 0);

        m_controller->onFilterContacts(QString());
        // Proves that the read is really under way. If it had ended already, the clearing below
        // would not be put to the test.
        QVERIFY(m_controller->readPending());
        m_controller->clearContacts();
        // Gives the read's answer the chance to arrive after the clearing. It has to be dropped,
        // or the contacts of an account that signed out would come back.
        QVERIFY(settle());
        QCOMPARE(list().rowCount(), 0);
    }

    // Last: the service stays stopped. A refresh that cannot reach it still ends with contactsLoadingSuccess
    // and lists what the store holds.
    void updateWithServiceStopped()
    {
        // Stored while the service still answers, since the helper needs it.
        QVERIFY(store({{"Ann", "", "", "ann@tolvenard.test"}, {"Bo", "", "", "bo@tolvenard.test"}}));
        // init() needs this service to empty the address book, and Qt Test runs the cases in the
        // order they are declared. A new case therefore belongs above this one.
        server().servers().accounts().stop();
        QSignalSpy started(m_controller, &ContactsController::contactsLoadingStarted);
        QSignalSpy loaded(m_controller, &ContactsController::contactsLoadingSuccess);

        m_controller->updateContacts();
        // The start is signalled within the call, so no wait comes before this check.
        QCOMPARE(started.count(), 1);
        // Allows more time than the other cases, because the attempts to reach the service have to
        // fail first.
        CQ_TRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 60000);
        QVERIFY(settle());

        QCOMPARE(sorted(emails()), (QStringList{"ann@tolvenard.test", "bo@tolvenard.test"}));
    }
};

// Like the other test class, this one is declared in a .cpp file, so its moc output has to be
// included below it.
CQ_SHELL_TEST_MAIN(ContactsControllerTest)

#include "ContactsControllerTest.moc"
