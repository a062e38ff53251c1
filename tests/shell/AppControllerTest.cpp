// The application controller over fakes: its windows, the logout paths, the screen connections and the exit
// routine.
#include "App/AppController.h"

#include "App/LogoutManager.h"
#include "AppControllerRig.h"
#include "Cloud/AddDocumentsFromRemoteStoragesController.h"
#include "Creation/CreateDocumentTask.h"
#include "Creation/DocumentActionsManager.h"
#include "Editor/Steps/AnnotationsPanelController.h"
#include "Editor/Steps/AuthorDocInfoController.h"
#include "Editor/Steps/ChooseSignerController.h"
#include "Editor/Steps/DocumentInfoController.h"
#include "Editor/Steps/ManageParticipantsController.h"
#include "Editor/Steps/TLDocumentInfoController.h"
#include "Editor/TLDocumentController.h"
#include "FakeAccountGateway.h"
#include "FakeSystemEventSource.h"
#include "Lists/AddTemplatesController.h"
#include "Lists/ContactsController.h"
#include "Lists/DocumentsController.h"
#include "Lists/NotificationsController.h"
#include "Login/SignInController.h"
#include "Main/MainMenuController.h"
#include "MemoryKeyring.h"
#include "Security/LocalSecurityManager.h"
#include "Security/LockScreenController.h"
#include "Services/ConnectivityProbe.h"
#include "Services/CriticalWork.h"
#include "Services/SettingsKeys.h"
#include "Services/TLSettings.h"
#include "Settings/SettingsController.h"
#include "ShellTestFiles.h"
#include "foundation/BroadcasterImpl.h"
#include "lists/ControllerSettle.h"
#include "support/QtWaits.h"
#include "support/shell/MessageBoxWatcher.h"
#include "support/shell/MessageLog.h"
#include "support/shell/QuickFind.h"
#include "support/shell/ShellTestApp.h"
#include "support/shell/StandInLog.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMetaMethod>
#include <QObject>
#include <QPointer>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

using namespace CQ::Test;

// The first showing of the window named `name`: which of its parts (the
// menu, the top bar, the documents list's placeholder) were there and
// visible at that moment, and whether its first frame has been swapped since.
class FirstShowing : public QObject
{
public:
    explicit FirstShowing(QString name)
        : m_name(std::move(name))
    {
        qApp->installEventFilter(this);
    }
    ~FirstShowing() override { qApp->removeEventFilter(this); }
    FirstShowing(const FirstShowing&) = delete;
    FirstShowing& operator=(const FirstShowing&) = delete;

    QStringList partsAtShow;
    std::atomic<bool> framed{false};

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show || m_shown || watched->objectName() != m_name)
            return false;
        auto* const window = qobject_cast<QQuickWindow*>(watched);
        if (window == nullptr)
            return false;
        m_shown = true;
        for (const char* part : {"leftMenu", "topBar", "noDocumentsLabel"}) {
            const auto* const item = window->findChild<QQuickItem*>(QString::fromLatin1(part));
            if (item != nullptr && item->isVisible())
                partsAtShow << QString::fromLatin1(part);
        }
        connect(
            window, &QQuickWindow::frameSwapped, window, [this] { framed = true; }, Qt::DirectConnection);
        return false;
    }

private:
    QString m_name;
    bool m_shown = false;
};

class AppControllerTest : public QObject
{
    Q_OBJECT

private:
    RecordFiles m_records;

    // Every visible top-level window but the lock window, as "objectName title".
    static QStringList shownBesideTheLock(AppController& app)
    {
        QStringList shown;
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            if (window->isVisible() && window != app.lockWindow())
                shown << window->objectName() + " " + window->title();
        }
        return shown;
    }

    // The visible window of a widget (a file dialog, a message box); null when none shows.
    static QWindow* visibleWidgetWindow()
    {
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            if (window->isVisible() && window->inherits("QWidgetWindow"))
                return window;
        }
        return nullptr;
    }

    // The message box widget titled `title`, shown or not; null when there is none.
    static QMessageBox* messageBoxWidget(const QString& title)
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* const box = qobject_cast<QMessageBox*>(widget);
            if (box != nullptr && box->windowTitle() == title)
                return box;
        }
        return nullptr;
    }

    // The file dialog on screen; null when none shows.
    static QFileDialog* visibleFileDialog()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* const dialog = qobject_cast<QFileDialog*>(widget);
            if (dialog != nullptr && dialog->isVisible())
                return dialog;
        }
        return nullptr;
    }

private slots:
    void initTestCase() { QVERIFY(m_records.valid()); }
    void init() { StandInLog::clear(); }

    void firstWindowFollowsTheRememberedCredentials()
    {
        // Remember-me with both an e-mail and a password opens the splash and
        // signs in automatically; any of them missing opens the login window
        // and signs in nobody.
        struct Case
        {
            Credentials credentials;
            bool automatic;
        };
        const Case cases[] = {
            {{true, "a@x.test", Password}, true},
            {{false, "a@x.test", Password}, false},
            {{true, "", Password}, false},
            {{true, "a@x.test", ""}, false},
        };
        for (const Case& c : cases) {
            qInfo() << "case" << c.credentials.remember;
            Rig rig(m_records.next(), c.credentials);
            AppController& app = rig.start();
            QCOMPARE(app.splashWindow() != nullptr, c.automatic);
            QCOMPARE(app.loginWindow() != nullptr, !c.automatic);
            if (c.automatic)
                CQ_TRY_COMPARE(app.mainWindow() != nullptr, true);
            rig.signIn->waitForTasks();
            QCOMPARE(rig.fake->count(FakeAccountGateway::Login), c.automatic ? 1 : 0);
        }
    }

    void firstWindowLeavesTheKeyringAlone()
    {
        // With the password in the keyring, the first window (splash or
        // login) is chosen and shown without reading it on the GUI thread;
        // the automatic sign-in reads it once, on its pool thread, and signs
        // in with it.
        for (const bool remember : {true, false}) {
            qInfo() << "remember" << remember;
            MemoryKeyring keyring;
            Rig rig(m_records.next(), {remember, "a@x.test", Password}, false, keyring.source());
            AppController& app = rig.start();
            QCOMPARE(app.splashWindow() != nullptr, remember);
            QCOMPARE(app.loginWindow() != nullptr, !remember);
            if (remember)
                CQ_TRY_VERIFY(app.mainWindow() != nullptr);
            rig.signIn->waitForTasks();
            QCOMPARE(keyring.guiThreadLookups.load(), 0);
            QCOMPARE(keyring.lookups.load(), remember ? 1 : 0);
            const std::vector<FakeAccountGateway::Call> calls = rig.fake->calls();
            const auto login =
                std::find_if(calls.begin(), calls.end(), [](const FakeAccountGateway::Call& call) {
                    return call.operation == FakeAccountGateway::Login;
                });
            QCOMPARE(login != calls.end(), remember);
            if (remember)
                QCOMPARE(login->arguments, (std::vector<std::string>{"a@x.test", Password}));
        }
    }

    void kernelSetUpTheLoginWindowDoesNotNeedFollowsIt()
    {
        // The kernel's set-up the login window does not need (the export's
        // fonts) runs once, and the application lock's system events start
        // (bus connections): after the login window is made, not while, or
        // at the latest when the main window comes.
        for (const bool waitForIt : {true, false}) {
            qInfo() << "wait for it" << waitForIt;
            Rig rig(m_records.next(), {false, "a@x.test", ""});
            AppController& app = rig.start();
            QVERIFY(app.loginWindow() != nullptr);
            QCOMPARE(rig.deferredKernelSetups, 0);
            QVERIFY(!rig.source->receiving);
            if (waitForIt) {
                CQ_TRY_COMPARE(rig.deferredKernelSetups, 1);
                QVERIFY(rig.source->receiving);
            }
            QVERIFY(signInWithMainWindow(rig));
            QCOMPARE(rig.deferredKernelSetups, 1);
            QVERIFY(rig.source->receiving);
            QCoreApplication::processEvents();
            QCOMPARE(rig.deferredKernelSetups, 1);
        }
    }

    void mainWindowFirstFrameHoldsItsFrameAndPlaceholder()
    {
        // After sign-in the main window shows only once it is whole: when it
        // becomes visible its menu, top bar and the documents list's
        // placeholder are there, and its first frame draws them (read from
        // its pixels: no black, the placeholder's text), rows to come as
        // they are read.
        Rig rig(m_records.next(), {false, "a@x.test", ""});
        rig.start();
        FirstShowing watch(QStringLiteral("mainWindow"));
        QVERIFY(signInWithMainWindow(rig));
        QCOMPARE(watch.partsAtShow, (QStringList{"leftMenu", "topBar", "noDocumentsLabel"}));
        CQ_TRY_VERIFY(watch.framed.load());
        const QImage frame = CQ::Test::Quick::grab(rig.app->mainWindow());
        QVERIFY(!frame.isNull());
        int black = 0;
        int samples = 0;
        for (int y = 0; y < frame.height(); y += 4) {
            for (int x = 0; x < frame.width(); x += 4, ++samples)
                black += frame.pixelColor(x, y).lightness() < 16 ? 1 : 0;
        }
        QVERIFY2(black < samples / 10, qPrintable(QStringLiteral("%1 of %2 black").arg(black).arg(samples)));
        // The placeholder's text is drawn where the label stands: more than
        // one colour there.
        auto* const label = rig.app->mainWindow()->findChild<QQuickItem*>(QStringLiteral("noDocumentsLabel"));
        QVERIFY(label != nullptr);
        const QImage text =
            frame.copy(label->mapRectToScene(QRectF(0, 0, label->width(), label->height())).toAlignedRect());
        QVERIFY(!text.isNull());
        bool inked = false;
        for (int y = 0; y < text.height() && !inked; ++y) {
            for (int x = 0; x < text.width() && !inked; ++x)
                inked = text.pixel(x, y) != text.pixel(0, 0);
        }
        QVERIFY(inked);
    }

    void lockedAutomaticSignInOpensTheLockWindow()
    {
        // An application that ended locked signs in automatically onto the
        // lock window, no main window; the right password makes the main
        // window and watches for the next lock.
        Rig rig(m_records.next(), {true, "a@x.test", Password}, true);
        AppController& app = rig.start();
        CQ_TRY_VERIFY(app.lockWindow() != nullptr);
        QVERIFY(app.mainWindow() == nullptr);
        const int starts = rig.source->starts;

        rig.signIn->replaceSessionPassword(Password);
        rig.lockScreen->unlock(QString::fromUtf8(Password));
        CQ_TRY_VERIFY(app.mainWindow() != nullptr);
        QVERIFY(rig.source->starts > starts);
        CQ_TRY_VERIFY(app.lockWindow() == nullptr);
    }

    void editorOpenLockAndClose()
    {
        // A document opens the editor, its step controllers sharing the
        // editor's model; a second one only reloads the list. The lock hides the
        // editor, the unlock shows it again over the hidden main window, and
        // closing it destroys it and shows the main window.
        Rig rig(m_records.next(), {false, "", ""});
        rig.documents = {CQ::Document::ID(1, 2, 3, 4), CQ::Document::ID(5, 6, 7, 8)};
        AppController& app = rig.start();
        QVERIFY(signInWithMainWindow(rig));
        StandInLog::clear();

        app.onOpenDocument(CQ::Document::ID(1, 2, 3, 4));
        QPointer<QQuickWindow> editor = app.editorWindow();
        QVERIFY(editor != nullptr);
        QVERIFY(app.docController() != nullptr);
        QVERIFY(app.docController()->docModel() != nullptr);
        QCOMPARE(StandInLog::entries(), QStringList{});
        // The real step controllers share the editor's model.
        TLDocumentInfoController* steps = app.infoController();
        QVERIFY(steps != nullptr);
        // One owner: the application's shared pointer, no QObject parent.
        QVERIFY(steps->parent() == nullptr);
        QCOMPARE(steps->authorDocInfoController()->docModel(), app.docController()->docModel());
        QCOMPARE(steps->documentInfoController()->docModel(), app.docController()->docModel());
        QCOMPARE(steps->participantController()->docModel(), app.docController()->docModel());
        QCOMPARE(steps->annotationsPanelController()->docModel(), app.docController()->docModel());
        QCOMPARE(steps->chooseSignerController()->docModel(), app.docController()->docModel());
        // The rig's document is not a kernel one: nothing to listen to.
        QVERIFY(!steps->listening());

        StandInLog::clear();
        const std::uint64_t asked = app.documentsController()->queriesAsked();
        app.onOpenDocument(CQ::Document::ID(5, 6, 7, 8));
        QCOMPARE(app.editorWindow(), editor.data());
        QCOMPARE(StandInLog::entries(), QStringList{});
        QCOMPARE(app.documentsController()->queriesAsked(), asked + 1);

        rig.security->lockApplication(QStringLiteral("test"));
        QVERIFY(app.lockWindow() != nullptr);
        QVERIFY(!editor->isVisible());
        QVERIFY(!app.mainWindow()->isVisible());
        rig.lockScreen->onUnlockSuccess();
        QVERIFY(editor->isVisible());
        QVERIFY(!app.mainWindow()->isVisible());

        QSignalSpy shown(&app, &AppController::showMainScreenWindow);
        StandInLog::clear();
        app.closeDocument();
        QCOMPARE(shown.count(), 1);
        QVERIFY(app.docController() == nullptr);
        QVERIFY(app.mainWindow()->isVisible());
        CQ_TRY_VERIFY(editor.isNull());
    }

    void nothingButTheLockShows()
    {
        // While locked only the lock window shows: an open cloud dialog hides
        // with the main window and comes back with it, unless it was closed
        // meanwhile; a document asked for meanwhile (an import that ended)
        // opens its editor only after the unlock.
        Rig rig(m_records.next(), {false, "", ""});
        rig.documents = {CQ::Document::ID(1, 2, 3, 4)};
        AppController& app = rig.start();
        QVERIFY(signInWithMainWindow(rig));
        QPointer<QWindow> panel;
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            if (window->objectName() == QLatin1String("remoteStoragePanel") &&
                window->transientParent() == app.mainWindow())
                panel = window;
        }
        QVERIFY(panel != nullptr);
        const auto onlyTheLockShows = [&app] {
            QStringList shown;
            for (QWindow* window : QGuiApplication::topLevelWindows()) {
                if (window->isVisible() && window != app.lockWindow())
                    shown << window->objectName() + " " + window->title();
            }
            return shown;
        };

        panel->show();
        rig.security->lockApplication(QStringLiteral("test"));
        QVERIFY(app.lockWindow() != nullptr);
        QCOMPARE(onlyTheLockShows(), QStringList());
        rig.lockScreen->onUnlockSuccess();
        QVERIFY(app.mainWindow()->isVisible());
        QVERIFY(panel->isVisible());

        // The rig's unlock leaves the stored state locked: the lock window
        // is asked for directly, as the menu's lock command does.
        app.showLockScreen();
        QVERIFY2(onlyTheLockShows().isEmpty(), qPrintable(onlyTheLockShows().join(", ")));
        // A window that opens while locked is hidden again.
        panel->show();
        CQ_TRY_VERIFY(onlyTheLockShows().isEmpty());
        // An import ends: the dialog closes, the new document is asked for.
        auto* remote = qobject_cast<AddDocumentsFromRemoteStoragesController*>(
            app.engine()
                .rootContext()
                ->contextProperty(QStringLiteral("addDocumentsFromRemoteStoragesController"))
                .value<QObject*>());
        QVERIFY(remote != nullptr);
        emit remote->fileDownloadingFromDriveDidEnd();
        app.onOpenDocument(CQ::Document::ID(1, 2, 3, 4));
        QCOMPARE(onlyTheLockShows(), QStringList());
        QVERIFY(app.editorWindow() == nullptr);

        rig.lockScreen->onUnlockSuccess();
        QVERIFY(app.editorWindow() != nullptr);
        QVERIFY(app.editorWindow()->isVisible());
        QVERIFY(!app.mainWindow()->isVisible());
        QVERIFY(!panel->isVisible());
    }

    void widgetDialogsHideWithTheLock()
    {
        // The file chooser (a widget dialog) hides with the lock and comes
        // back with the unlock, unanswered; a message box that opens while
        // locked is hidden too and shows after the unlock.
        Rig rig(m_records.next(), {false, "", ""});
        AppController& app = rig.start();
        QVERIFY(signInWithMainWindow(rig));
        QObject* const chooser = app.mainWindow()->findChild<QObject*>(QStringLiteral("fileDialog"));
        QVERIFY(chooser != nullptr);
        QSignalSpy accepted(chooser, SIGNAL(accepted()));
        QSignalSpy rejected(chooser, SIGNAL(rejected()));
        QVERIFY(QMetaObject::invokeMethod(chooser, "open"));
        QPointer<QWindow> chooserWindow;
        CQ_TRY_VERIFY((chooserWindow = visibleWidgetWindow()) != nullptr);

        rig.security->lockApplication(QStringLiteral("test"));
        QVERIFY(app.lockWindow() != nullptr);
        CQ_TRY_COMPARE(shownBesideTheLock(app), QStringList());
        QVERIFY(chooser->property("visible").toBool());

        // A failure to tell, while locked.
        QObject* const box = app.mainWindow()->findChild<QObject*>(QStringLiteral("oversizeDialog"));
        QVERIFY(box != nullptr);
        QVERIFY(QMetaObject::invokeMethod(box, "open"));
        QPointer<QMessageBox> boxWidget;
        CQ_TRY_VERIFY((boxWidget = messageBoxWidget(box->property("title").toString())) != nullptr);
        CQ_TRY_COMPARE(shownBesideTheLock(app), QStringList());

        rig.lockScreen->onUnlockSuccess();
        QVERIFY(chooserWindow && chooserWindow->isVisible());
        QVERIFY(chooser->property("visible").toBool());
        QVERIFY(box->property("visible").toBool());
        QVERIFY(boxWidget && boxWidget->isVisible());
        QCOMPARE(accepted.count() + rejected.count(), 0);
    }

    void closingTheLockWindowAsksAsQuittingDoes()
    {
        // The window manager's close of the lock window is the lock
        // window's quit: with critical work running the question comes
        // first and an unanswered one quits nothing; without, the
        // application quits.
        Rig rig(m_records.next(), {true, "a@x.test", Password});
        AppController& app = rig.start();
        CQ_TRY_VERIFY(app.mainWindow() != nullptr);
        rig.security->lockApplication(QStringLiteral("test"));
        QPointer<QQuickWindow> lock = app.lockWindow();
        QVERIFY(lock && lock->isVisible());
        {
            Shell::CriticalWork::Ticket work = Shell::CriticalWork::begin("upload");
            MessageBoxWatcher boxes;
            lock->close();
            CQ_TRY_COMPARE(boxes.count(), 1);
            QCOMPARE(boxes.lastText(),
                     QStringLiteral(
                         "Critical tasks were not finished! Are you sure you want to exit application?"));
            QCoreApplication::processEvents();
            QCOMPARE(rig.quits, 0);
            QVERIFY(lock && lock->isVisible());
        }
        lock->close();
        CQ_TRY_COMPARE(rig.quits, 1);
    }

    void lockKeepsTheAskedPassword()
    {
        // A protected file waits for its password when the lock comes: the
        // password window hides with the lock without giving the file up,
        // shows again after the unlock naming the same file, and the right
        // password there makes the document.
        Rig rig(m_records.next(), {false, "", ""});
        AppController& app = rig.start();
        QVERIFY(signInWithMainWindow(rig));
        DocumentActionsManager* const actions = rig.menu->docActionsManager();
        QVERIFY(actions != nullptr);
        QSignalSpy refused(actions, &DocumentActionsManager::fileRefused);
        // A refusal is told in a message box, ended at once here.
        MessageBoxWatcher boxes;
        const auto givenUp = [&refused] {
            return std::count_if(refused.begin(), refused.end(), [](const QList<QVariant>& call) {
                return call.at(1).value<DocumentActionsManager::Error>() ==
                       DocumentActionsManager::NoPassword;
            });
        };
        int created = 0;
        actions->setTaskHook([&created](CreateDocumentTask&, ResultActionType) { ++created; });
        QPointer<QWindow> asking;
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            if (window->objectName() == QLatin1String("pdfPasswordWindow"))
                asking = window;
        }
        QVERIFY(asking != nullptr);
        const QString locked =
            qEnvironmentVariable("CQ_TEST_DATA_DIR") + QStringLiteral("/documents/three-pages-locked.pdf");
        actions->createDocumentFromPath(locked, false, ResultActionType::AddToList);
        CQ_TRY_VERIFY(asking->isVisible());
        QCOMPARE(asking->property("path").toString(), locked);

        rig.security->lockApplication(QStringLiteral("test"));
        CQ_TRY_COMPARE(shownBesideTheLock(app), QStringList());
        // A check asked for after the hiding is answered after anything the
        // hiding set going: by then nothing was given up.
        QSignalSpy answeredWrong(actions, &DocumentActionsManager::passwordWrong);
        actions->checkPassword(locked, QStringLiteral("nope"));
        CQ_TRY_COMPARE(answeredWrong.count(), 1);
        QCOMPARE(givenUp(), 0);

        rig.lockScreen->onUnlockSuccess();
        QVERIFY(asking->isVisible());
        QCOMPARE(asking->property("path").toString(), locked);
        auto* const field = asking->findChild<QObject*>(QStringLiteral("pdfPasswordField"));
        QVERIFY(field != nullptr);
        field->setProperty("text", QStringLiteral("secret"));
        QVERIFY(QMetaObject::invokeMethod(asking, "confirm"));
        CQ_TRY_COMPARE(created, 1);
        CQ_TRY_VERIFY(!asking->isVisible());
        QCOMPARE(givenUp(), 0);
    }

    void fileChooserStartsInDocumentsOrHome_data()
    {
        QTest::addColumn<bool>("documents");
        QTest::newRow("no Documents folder") << false;
        QTest::newRow("a Documents folder") << true;
    }

    void fileChooserStartsInDocumentsOrHome()
    {
        // The chooser the user sees lists the Documents folder while there
        // is one, else the home folder; never the process's working folder.
        QFETCH(bool, documents);
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        QVERIFY(!folder.isEmpty());
        if (documents)
            QVERIFY(QDir().mkpath(folder));
        else
            QVERIFY(!QDir(folder).exists() || QDir(folder).removeRecursively());
        Rig rig(m_records.next(), {false, "", ""});
        AppController& app = rig.start();
        QVERIFY(signInWithMainWindow(rig));
        QObject* const chooser = app.mainWindow()->findChild<QObject*>(QStringLiteral("fileDialog"));
        QVERIFY(chooser != nullptr);
        QVERIFY(QMetaObject::invokeMethod(chooser, "open"));
        QPointer<QFileDialog> shown;
        CQ_TRY_VERIFY((shown = visibleFileDialog()) != nullptr);
        QCOMPARE(shown->directory().absolutePath(), documents ? folder : QDir::homePath());
        QVERIFY(QMetaObject::invokeMethod(chooser, "close"));
        CQ_TRY_VERIFY(visibleFileDialog() == nullptr);
    }

    void runningWorkIsCritical()
    {
        // An export, a print or an upload that runs counts as a critical
        // task beside the kernel's queue, so closing asks first.
        Rig rig(m_records.next(), {false, "", ""});
        AppController& app = rig.start();
        QVERIFY(!app.hasCriticalTasks());
        Shell::CriticalWork::Ticket print = Shell::CriticalWork::begin("print");
        Shell::CriticalWork::Ticket upload = Shell::CriticalWork::begin("upload");
        QVERIFY(app.hasCriticalTasks());
        print.reset();
        QVERIFY(app.hasCriticalTasks());
        upload.reset();
        QVERIFY(!app.hasCriticalTasks());
    }

    void closeDocumentWithNothingOpenChangesNothing()
    {
        // With no editor open, closing the document signals nothing, calls no
        // stand-in and leaves the windows as they are.
        Rig rig(m_records.next(), {false, "", ""});
        AppController& app = rig.start();
        QVERIFY(signInWithMainWindow(rig));
        QPointer<QQuickWindow> main = app.mainWindow();
        QPointer<QQuickWindow> login = app.loginWindow();
        StandInLog::clear();

        std::vector<std::unique_ptr<QSignalSpy>> spies;
        const QMetaObject* meta = app.metaObject();
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            if (meta->method(i).methodType() == QMetaMethod::Signal)
                spies.push_back(std::make_unique<QSignalSpy>(&app, meta->method(i)));
        }
        app.closeDocument();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (const auto& spy : spies)
            QCOMPARE(spy->count(), 0);
        QVERIFY(StandInLog::entries().isEmpty());
        QCOMPARE(app.mainWindow(), main.data());
        QVERIFY(main && main->isVisible());
        QCOMPARE(app.loginWindow(), login.data());
    }

    void changeOfAccountClosesTheEditor()
    {
        // The editor of a document open behind the lock window goes with the
        // change of account's logout: the next user opens documents in a new
        // editor, not into the old one.
        Rig rig(m_records.next(), {false, "", ""});
        rig.documents = {CQ::Document::ID(1, 2, 3, 4), CQ::Document::ID(5, 6, 7, 8)};
        AppController& app = rig.start();
        QVERIFY(signInWithMainWindow(rig));
        app.onOpenDocument(CQ::Document::ID(1, 2, 3, 4));
        QPointer<QQuickWindow> editor = app.editorWindow();
        QVERIFY(editor != nullptr);
        rig.security->lockApplication(QStringLiteral("test"));
        StandInLog::clear();
        rig.fake->block(FakeAccountGateway::Logout);

        rig.lockScreen->changeAccount();
        QVERIFY(rig.fake->waitUntilEntered(FakeAccountGateway::Logout));
        rig.fake->release();
        CQ_TRY_VERIFY(editor.isNull());
        QVERIFY(app.docController() == nullptr);
        QVERIFY(app.loginWindow() != nullptr);

        QVERIFY(signInWithMainWindow(rig));
        app.onOpenDocument(CQ::Document::ID(5, 6, 7, 8));
        QVERIFY(app.editorWindow() != nullptr);
        QVERIFY(app.docController() != nullptr);
    }

    void closingLogsOutOnlyWithoutRememberMe()
    {
        // Closing with remember-me off keeps the window busy until the logout
        // answered, then quits; with it on it quits at once. Both log the
        // closed-correctly line once the process ends (the exit routine),
        // not before.
        struct Case
        {
            bool remember;
            int logouts;
        };
        for (const Case& c : {Case{false, 1}, Case{true, 0}}) {
            qInfo() << "case" << c.remember;
            Rig rig(m_records.next(), {false, "a@x.test", ""});
            AppController& app = rig.start();
            QVERIFY(signInWithMainWindow(rig));
            rig.signIn->setRememberMe(c.remember);
            rig.fake->block(FakeAccountGateway::Logout);
            CQ::Test::MessageLog log;

            app.closeApplication();
            if (c.logouts != 0) {
                QVERIFY(app.busy());
                QVERIFY(rig.fake->waitUntilEntered(FakeAccountGateway::Logout));
                QCoreApplication::processEvents();
                QCOMPARE(rig.quits, 0);
                QVERIFY(app.mainWindow() != nullptr);
                rig.fake->release();
            }
            CQ_TRY_COMPARE(rig.quits, 1);
            QVERIFY(!app.busy());
            QVERIFY(app.mainWindow() == nullptr);
            QCOMPARE(rig.fake->count(FakeAccountGateway::Logout), c.logouts);
            QVERIFY(!log.contains(QStringLiteral("[FILE]Application closed correctly!")));
            app.shutdown();
            QVERIFY(log.contains(QStringLiteral("[FILE]Application closed correctly!")));
        }
    }

    void offlineShowsNoInternetAtOnce()
    {
        // Losing the connection shows "no internet" at once; the stop of the
        // synchronisation runs off the GUI thread.
        Rig rig(m_records.next(), {false, "", ""});
        AppController& app = rig.start();
        app.onNetworkStateChanged(false);
        QCOMPARE(rig.menu->syncState(), MainMenuController::Sync_No_Internet);
        app.waitForSyncRequests();
        QCOMPARE(rig.stopSyncs.load(), 1);
    }

    void chosenScreenGetsTheSearchText()
    {
        // The contacts screen alone gets the search text (its controller keeps it); the documents
        // screens reload the list; the settings screen is refreshed and gets
        // nothing. A connection the controller did not make stays.
        Rig rig(m_records.next(), {false, "", ""});
        AppController& app = rig.start();
        int ownReceiver = 0;
        connect(rig.menu.get(), &MainMenuController::searchStringChanged, this, [&] { ++ownReceiver; });
        QSignalSpy refreshed(rig.settingsController.get(), &SettingsController::userInfoChanged);

        struct Case
        {
            uint index;
            const char* text;
            const char* contactsSearch;
            std::uint64_t listQueries;
        };
        const Case cases[] = {{4, "x", "x", 0}, {0, "y", "x", 1}, {6, "z", "x", 0}, {4, "w", "w", 0}};
        ContactsController::getInstance()->setSearchString(QString());
        int searches = 0;
        for (const Case& c : cases) {
            qInfo() << "case" << c.index;
            rig.menu->setSelectedScreenIndex(c.index);
            StandInLog::clear();
            const std::uint64_t asked = app.documentsController()->queriesAsked();
            rig.menu->setSearchString(QString::fromLatin1(c.text));
            QCOMPARE(StandInLog::entries(), QStringList{});
            QCOMPARE(ContactsController::getInstance()->searchString(),
                     QString::fromLatin1(c.contactsSearch));
            QCOMPARE(app.documentsController()->queriesAsked() - asked, c.listQueries);
            QCOMPARE(ownReceiver, ++searches);
        }
        // The searches started pool reads (nobody signed in).
        ContactsController::getInstance()->waitForTasks();
        CQ_TRY_COMPARE(refreshed.count(), 1);
    }

    void replacedWindowsAreDestroyed()
    {
        // A second main window replaces the first, which is destroyed, not
        // only hidden; likewise a second lock window.
        Rig rig(m_records.next(), {false, "", ""});
        AppController& app = rig.start();
        QVERIFY(signInWithMainWindow(rig));
        QPointer<QQuickWindow> first = app.mainWindow();
        app.createMainScreen();
        QVERIFY(app.mainWindow() != first.data());
        CQ_TRY_VERIFY(first.isNull());

        app.showLockScreen();
        QPointer<QQuickWindow> lock = app.lockWindow();
        app.showLockScreen();
        QVERIFY(app.lockWindow() != lock.data());
        CQ_TRY_VERIFY(lock.isNull());
    }

    void closedLoginWindowGoesAndOnlyTheNewOneShowsTheError()
    {
        // The user closes the login window, a login window opens again, and
        // one sign-in error follows: the closed window is gone and the error
        // is shown once, by the new window.
        Rig rig(m_records.next(), {false, "", ""});
        AppController& app = rig.start();
        QPointer<QQuickWindow> first = app.loginWindow();
        QVERIFY(first && first->isVisible());
        first->close();
        CQ_TRY_VERIFY(first.isNull());

        app.showLoginScreen();
        QPointer<QQuickWindow> second = app.loginWindow();
        QVERIFY(second && second->isVisible());
        MessageBoxWatcher boxes;
        boxes.setNextAction([](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); });
        emit rig.signIn->loginError(QStringLiteral("Wrong password"));
        CQ_TRY_COMPARE(boxes.count(), 1);
        QCOMPARE(boxes.lastText(), QStringLiteral("Wrong password"));
        // The box was answered with OK; once the new window's dialog is gone, every
        // box the error could have opened has been shown.
        auto* const loader = second->findChild<QObject*>(QStringLiteral("errorDialogLoader"));
        QVERIFY(loader != nullptr);
        CQ_TRY_VERIFY(loader->property("item").value<QObject*>() == nullptr);
        QCOMPARE(boxes.count(), 1);
    }

    void exitRoutineRunsOnceInOrder()
    {
        // The exit routine stops the workers before the kernel, in one fixed
        // order, and runs once however often it is asked; its end, and only
        // its end, writes the closing line to the log.
        Rig rig(m_records.next(), {false, "", ""});
        AppController& app = rig.start();
        CQ::Test::MessageLog log;
        QCOMPARE(app.exitStepNames(), QStringList({"lists", "notifications", "main menu", "sync requests",
                                                   "printing", "document saves", "render session", "export",
                                                   "documents", "previews", "kernel", "render threads"}));
        StandInLog::clear();
        app.shutdown();
        app.shutdown();
        QVERIFY(!NotificationsController::getInstance()->listening());
        QCOMPARE(StandInLog::entries(),
                 QStringList({"kernel export", "kernel documents", "kernel previews", "kernel kernel"}));
        const QStringList lines = log.lines();
        QCOMPARE(lines.filter(QStringLiteral("Application closed correctly!")),
                 QStringList{QStringLiteral("[FILE]Application closed correctly!")});
        QVERIFY(lines.last().endsWith(QLatin1String("Application closed correctly!")));
    }

    void templateAddedRequeriesTemplatesScreen_data()
    {
        QTest::addColumn<int>("screen");
        QTest::addColumn<int>("queries");
        QTest::newRow("documents") << int{DocumentsController::Documents} << 0;
        QTest::newRow("templates") << int{DocumentsController::Templates} << 1;
        QTest::newRow("archive") << int{DocumentsController::Archives} << 0;
    }

    void templateAddedRequeriesTemplatesScreen()
    {
        // A template added from the add-templates dialog makes the documents
        // list query again while it shows the templates, and not on the
        // other screens.
        QFETCH(int, screen);
        QFETCH(int, queries);
        Rig rig(m_records.next(), {false, "", ""});
        AppController& app = rig.start();
        // The list opens with the rest of the start (its first query is not
        // the template's), as it does after the login window's first frame.
        app.ensureDeferredStart();
        DocumentsController& documents = *app.documentsController();
        documents.setDocumentsType(screen);
        QVERIFY(CQ::Test::settle(documents));
        const std::uint64_t asked = documents.queriesAsked();
        emit AddTemplatesController::getInstance()->templateAddedSuccessfully();
        QVERIFY(CQ::Test::settle(documents));
        QCOMPARE(documents.queriesAsked() - asked, static_cast<std::uint64_t>(queries));
    }

    void signInControllerOutlivesTheApplicationController()
    {
        // The sign-in controller's account change runs through the
        // application's logout while it lives, and through its own plain one
        // after it is gone.
        Rig rig(m_records.next(), {false, "a@x.test", ""});
        AppController& app = rig.start();
        QSignalSpy busy(&app, &AppController::busyChanged);
        QSignalSpy shown(rig.signIn.get(), &SignInController::showLoginScreen);
        rig.signIn->onChangeAccountSelected();
        CQ_TRY_COMPARE(shown.count(), 1);
        QCOMPARE(busy.count(), 2);

        rig.app.reset();
        rig.signIn->onChangeAccountSelected();
        CQ_TRY_COMPARE(shown.count(), 2);
        QCOMPARE(rig.fake->count(FakeAccountGateway::Logout), 2);
    }
};

CQ_SHELL_APP_TEST_MAIN(AppControllerTest)

#include "AppControllerTest.moc"
