// The participants step end to end: the seed document's author adds a signer by e-mail and an
// observer from the invite window, turns the signing order on and renames the document; the
// development server then holds all of it. Screenshots: invite-window.png, participants-panel.png,
// finish-view.png.
#include "App/AppController.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "foundation/Crypto.h"
#include "protocol/ProtoConversions.h"
#include "records/ContactInfo.h"
#include "records/Document.h"
#include "session/Contacts.h"
#include "support/DemoModel.h"
#include "support/shell/MainWindowDriver.h"
#include "support/shell/QuickFind.h"
#include "support/shell/ShellTestApp.h"
#include "support/shell/SignedInApp.h"

#include <string>
#include <thread>

#include <QObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtTest>

namespace Quick = CQ::Test::Quick;
using CQ::Test::DemoModel;

namespace {

// Limit in milliseconds for each wait on the window; sign-in gets four times as much, 120000.
constexpr int BudgetMs = 30000;
constexpr int ServerBudgetMs = 60000;
// Saved as a contact, then looked up in the invite list and on the server by exact, case-sensitive
// comparison, so all three uses must share this spelling.
constexpr const char* ObserverEmail = "dave@tolvenard.test";
constexpr const char* NewName = "Q42 renamed";

// A null object gives an invalid QVariant, which converts to 0, an empty string or a null pointer,
// so callers can pass on a failed lookup unchecked.
QVariant read(QObject* object, const char* name)
{
    return object ? object->property(name) : QVariant();
}

// The row of the invite window's list whose suggestion has `email`; null when none is shown.
QQuickItem* inviteRowOf(QQuickItem* list, const QString& email)
{
    QObject* const model = read(list, "model").value<QObject*>();
    const int count = read(list, "count").toInt();
    for (int row = 0; model && row < count; ++row) {
        QVariant suggestion;
        // If the call by name fails, `suggestion` stays invalid, its e-mail reads as empty and the
        // row is passed over.
        QMetaObject::invokeMethod(model, "objectAt", Q_RETURN_ARG(QVariant, suggestion), Q_ARG(int, row));
        if (read(suggestion.value<QObject*>(), "email").toString() != email)
            continue;
        // A Qt Quick list view creates items only for rows in or near its visible part, so the row
        // is scrolled into view before its item is asked for. The item can still be null; the
        // caller's wait then tries again.
        QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, row), Q_ARG(int, 0));
        QQuickItem* item = nullptr;
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, row));
        return item;
    }
    return nullptr;
}

} // namespace

class ParticipantsEndToEndTest final : public QObject
{
    Q_OBJECT

private slots:
    // The demo account signs in; the seed document is local; B (the server's second account) and
    // D are in the address book.
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        const QString error = m_signedIn.start(m_folder.path(), 4 * BudgetMs);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        bool stored = true;
        // The saves run off the main thread. The immediate join keeps the captured reference valid
        // and makes the result visible to the check below.
        std::thread([&stored] {
            const auto contacts = CQ::Contacts::getInstance();
            // A none result counts as a failed save, and after a failed first save the second is
            // not tried.
            stored =
                !contacts
                     ->saveContact(CQ::ContactInfo("Second", "Signer", "", DemoModel::SignerLogin, ""), false)
                     .isNone() &&
                !contacts->saveContact(CQ::ContactInfo("", "", "", ObserverEmail, ""), false).isNone();
        }).join();
        // Checked here and not in the thread, where a failing QVERIFY would return from the lambda
        // alone and let the set-up go on.
        QVERIFY(stored);
    }

    // The signer typed by e-mail, the observer chosen in the invite window, the signing order on,
    // the document renamed in the summary; after closing, the server holds all of it.
    void participantsNamedOrderedAndKept()
    {
        m_signedIn.app().onOpenDocument(m_signedIn.seed());
        // Read straight after the open call, so the window must exist by the time that call
        // returns; only its exposure is waited for.
        QQuickWindow* const editor = m_signedIn.app().editorWindow();
        QVERIFY(editor);
        QVERIFY(Quick::waitFor([&] { return editor->isExposed(); }, BudgetMs));
        QVERIFY(Quick::click(Quick::item(editor, "stepParticipants")));

        QQuickItem* const signers = Quick::item(editor, "signersList");
        QQuickItem* const observers = Quick::item(editor, "observersList");
        QVERIFY(signers && observers);
        // Starting from zero, a count of 1 further down can only come from the signer typed here.
        QCOMPARE(read(signers, "count").toInt(), 0);
        QQuickItem* const signerField = Quick::item(editor, "signerEmailField");
        Quick::typeText(signerField, QString::fromUtf8(DemoModel::SignerLogin));
        // The key goes to the window, which hands it to the item with active focus, so it must
        // follow the typing directly.
        QTest::keyClick(editor, Qt::Key_Return);
        QVERIFY(Quick::waitFor([&] { return read(signers, "count").toInt() == 1; }, BudgetMs));
        QVERIFY(Quick::waitFor([&] { return read(signerField, "text").toString().isEmpty(); }, BudgetMs));

        QVERIFY(Quick::click(Quick::item(editor, "observerEmailFieldAction")));
        QObject* const invite = Quick::findByName(editor, QStringLiteral("inviteParticipantsWindow"));
        QVERIFY(invite);
        QVERIFY(Quick::waitForProperty(invite, "opened", true, BudgetMs));
        QQuickItem* inviteList = nullptr;
        QQuickItem* observerRow = nullptr;
        // The list and its row are looked up afresh on each try, since either may not exist yet
        // when the window has just opened.
        QVERIFY(Quick::waitFor(
            [&] {
                inviteList = Quick::item(editor, "inviteList");
                observerRow = inviteRowOf(inviteList, QString::fromUtf8(ObserverEmail));
                return observerRow != nullptr;
            },
            BudgetMs));
        QVERIFY(Quick::click(observerRow));
        // Taken before Apply, which closes the invite window.
        QVERIFY(!Quick::saveScreenshot(editor, QStringLiteral("invite-window.png")).isEmpty());
        QVERIFY(Quick::click(Quick::item(editor, "inviteApplyButton")));
        QVERIFY(Quick::waitFor([&] { return read(observers, "count").toInt() == 1; }, BudgetMs));
        // The invite window must be gone before the next click, which is aimed at a switch in the
        // editor itself.
        QVERIFY(Quick::waitForProperty(invite, "opened", false, BudgetMs));

        QQuickItem* const orderSwitch = Quick::item(editor, "signOrderSwitch");
        QVERIFY(Quick::click(orderSwitch));
        QVERIFY(Quick::waitForProperty(orderSwitch, "checked", true, BudgetMs));
        QVERIFY(!Quick::saveScreenshot(editor, QStringLiteral("participants-panel.png")).isEmpty());

        QVERIFY(Quick::click(Quick::item(editor, "stepFinish")));
        QQuickItem* nameField = nullptr;
        QVERIFY(Quick::waitFor(
            [&] {
                nameField = Quick::item(editor, "documentNameField");
                return nameField && nameField->isVisible();
            },
            BudgetMs));
        // Selects the old name so that typing replaces it; otherwise the new text would be added
        // to it and the comparison with NewName would fail.
        QMetaObject::invokeMethod(nameField, "selectAll");
        Quick::typeText(nameField, QString::fromUtf8(NewName));
        QTest::keyClick(editor, Qt::Key_Return);
        // The rename must reach the local document before the editor is closed; the server is
        // checked only afterwards.
        QVERIFY(Quick::waitFor([&] { return m_signedIn.seedDocument()->getName() == NewName; }, BudgetMs));
        QVERIFY(!Quick::saveScreenshot(editor, QStringLiteral("finish-view.png")).isEmpty());

        QVERIFY(Quick::click(Quick::item(editor, "editorCloseButton")));
        QVERIFY(Quick::waitFor([&] { return m_signedIn.app().editorWindow() == nullptr; }, BudgetMs));
        // The check is repeated until the server has caught up, with the longer budget because the
        // changes may arrive one by one.
        QVERIFY2(Quick::waitFor([&] { return serverHoldsTheChanges(); }, ServerBudgetMs),
                 qPrintable(m_lastSeen));
    }

    void cleanupTestCase() { m_signedIn.stop(); }

private:
    // The server's seed document: B a signer, D an observer, the signing order on, the new name
    // (read with the document's content key). m_lastSeen says what it held last.
    bool serverHoldsTheChanges()
    {
        // Reads the server's model directly in this process, so the check does not depend on what
        // the client believes it has sent.
        const auto document = m_signedIn.demo().server().model().document(m_signedIn.seed());
        std::shared_ptr<CQ::DocumentImpl> local;
        // The local document is needed for its content key. If either copy is unavailable the
        // answer is false, m_lastSeen keeps its former text and the wait tries again.
        if (!document || CQ::DocumentManagerImpl::getInstance()->getDocumentImpl(m_signedIn.seed(), local) !=
                             CQ::Result::Ok)
            return false;
        bool signer = false;
        bool observer = false;
        // Each flag stays true once a participant matches, so order and further participants do
        // not matter. The signer is matched by user id, the observer by e-mail, each together with
        // its role.
        for (const auto& user : document->message.participants()) {
            signer = signer || (user.user_id() == DemoModel::SignerUserID && user.role() == 3);
            observer = observer || (user.email() == ObserverEmail && user.role() == 2);
        }
        // Stays empty when the server has no name field, which then fails the comparison; if there
        // were several, the last would count.
        std::string name;
        for (const auto& field : document->message.fields()) {
            if (field.field_type() == corequill::PROPERTY_NAME)
                name = CQ::Crypto::decryptText(field.string_data(), local->getEncryptionKey());
        }
        const bool ordered = document->message.sign_order() == 1;
        // The flags print as 1 or 0, for example "signer 1, observer 1, order 0". The name is
        // filled in last, so a percent sign in it cannot be taken for a placeholder.
        m_lastSeen = QStringLiteral("signer %1, observer %2, order %3, name \"%4\"")
                         .arg(signer)
                         .arg(observer)
                         .arg(ordered)
                         .arg(QString::fromStdString(name));
        return signer && observer && ordered && name == NewName;
    }

    // Declared before m_signedIn and so destroyed after it: the folder outlasts the application
    // started in it.
    QTemporaryDir m_folder;
    CQ::Test::SignedInApp m_signedIn;
    QString m_lastSeen;
};

CQ_SHELL_APP_TEST_MAIN(ParticipantsEndToEndTest)
#include "ParticipantsEndToEndTest.moc"
