// Adding documents through the main window against the development server in
// process: a PDF opens in the editor and reaches the server with its preview,
// a password-protected one asks for its password first, a damaged one shows
// the error message. A new document opens on its participants panel; a file named ".pdf" becomes "Untitled";
// files refused together are each named in the one message, whichever is refused first.
#include "App/AppController.h"
#include "Creation/CreateDocumentTask.h"
#include "Creation/CreateDocumentTasks.h"
#include "Creation/DocumentActionsManager.h"
#include "FixtureDocuments.h"
#include "Main/MainMenuController.h"
#include "protobuf/corequill/corequill_common.pb.h"
#include "protocol/ProtoConversions.h"
#include "support/TestTime.h"
#include "support/shell/MainWindowDriver.h"
#include "support/shell/MessageBoxWatcher.h"
#include "support/shell/QuickFind.h"
#include "support/shell/ShellTestApp.h"
#include "support/shell/SignedInApp.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace Quick = CQ::Test::Quick;

namespace {

constexpr int BudgetMs = 30000;

// The server holds the document, and the PDF and preview files its fields
// name, both uploaded for it.
bool serverHoldsWithFiles(CQ::Test::DemoModel& model, const CQ::Document::ID& id)
{
    const auto stored = model.document(id);
    if (!stored)
        return false;
    CQ::Document::ID pdf;
    CQ::Document::ID preview;
    for (const auto& field : stored->message.fields()) {
        if (field.field_type() == corequill::CONTENT_PDF)
            pdf = CQ::idFromProto(field.file_id());
        else if (field.field_type() == corequill::PROPERTY_PREVIEW)
            preview = CQ::idFromProto(field.file_id());
    }
    if (pdf.isZero() || preview.isZero())
        return false;
    const auto pdfFile = model.file(pdf);
    const auto previewFile = model.file(preview);
    return pdfFile && previewFile && pdfFile->documentID == id && previewFile->documentID == id &&
           pdfFile->size > 0 && previewFile->size > 0;
}

} // namespace

class CreationEndToEndTest final : public QObject
{
    Q_OBJECT

private slots:
    // The demo account signs in through the login window; the main window
    // lists the seed document.
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        QVERIFY(m_files.isValid());
        const QString signInError =
            m_signedIn.start(m_folder.path(), BudgetMs, CQ::Test::SignedInApp::Ready::SignedIn);
        QVERIFY2(signInError.isEmpty(), qPrintable(signInError));
        QVERIFY(Quick::waitFor(
            [&] { return Quick::documentNames(m_signedIn.app().mainWindow()).size() == 1; }, BudgetMs));
        m_menu = MainMenuController::getInstance().get();
        QVERIFY(m_menu != nullptr);
    }

    // One PDF chosen in the explorer opens the editor on a document of the
    // file's name; once the editor is closed the main window lists it, and
    // the server holds it with its PDF and preview.
    void pdfOpensInTheEditorAndReachesTheServer()
    {
        const QString path = copyOf("three-pages.pdf", "Quill intro.pdf");
        QVERIFY(!path.isEmpty());
        QSignalSpy opened(m_menu, &MainMenuController::showDocumentEditor);
        m_menu->addDocumentsFromExplorerDidClick({path});

        QVERIFY2(Quick::waitFor([&] { return m_signedIn.app().editorWindow() != nullptr; }, BudgetMs),
                 "no editor");
        QQuickWindow* const editor = m_signedIn.app().editorWindow();
        QVERIFY(Quick::waitForProperty(Quick::item(editor, "editorDocumentName"), "text",
                                       QStringLiteral("Quill intro"), BudgetMs));
        QCOMPARE(opened.count(), 1);
        const auto id = opened.at(0).at(0).value<CQ::Document::ID>();
        QVERIFY(!id.isZero());
        QVERIFY(QFile::exists(path));
        // It opens on its first step, the participants, with their panel shown.
        QVERIFY2(Quick::waitFor([&] { return Quick::shownStepPanel(editor) == "manageParticipantsPanel"; },
                                BudgetMs),
                 qPrintable(Quick::shownStepPanel(editor)));
        QVERIFY(!Quick::saveScreenshot(editor, QStringLiteral("creation-new-document.png")).isEmpty());

        closeEditor();
        QVERIFY2(
            Quick::waitFor(
                [&] { return Quick::documentNames(m_signedIn.app().mainWindow()).contains("Quill intro"); },
                BudgetMs),
            qPrintable(Quick::documentNames(m_signedIn.app().mainWindow()).join(QStringLiteral(", "))));
        QVERIFY2(Quick::waitFor([&] { return serverHoldsWithFiles(m_signedIn.demo().server().model(), id); },
                                BudgetMs),
                 "the server lacks the document or its files");
    }

    // A PDF whose file is named ".pdf", chosen in the file dialog, becomes a
    // document named "Untitled": the editor's title and the card show it.
    void fileWithoutBaseNameIsUntitled()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QVERIFY(QFile::copy(CQ::Test::fixtureDocument("three-pages.pdf"),
                            folder.filePath(QStringLiteral(".pdf"))));
        QVERIFY(chooseFiles(folder.path(), {QStringLiteral(".pdf")}));

        QVERIFY2(Quick::waitFor([&] { return m_signedIn.app().editorWindow() != nullptr; }, BudgetMs),
                 "no editor");
        QQuickWindow* const editor = m_signedIn.app().editorWindow();
        QVERIFY(Quick::waitForProperty(Quick::item(editor, "editorDocumentName"), "text",
                                       QStringLiteral("Untitled"), BudgetMs));
        QCOMPARE(editor->title(), QStringLiteral("Untitled"));
        QVERIFY(!Quick::saveScreenshot(editor, QStringLiteral("creation-untitled-editor.png")).isEmpty());
        closeEditor();
        QVERIFY2(Quick::waitFor(
                     [&] {
                         return Quick::documentNames(m_signedIn.app().mainWindow())
                             .contains(QStringLiteral("Untitled"));
                     },
                     BudgetMs),
                 qPrintable(Quick::documentNames(m_signedIn.app().mainWindow()).join(QStringLiteral(", "))));
        QVERIFY(!Quick::saveScreenshot(m_signedIn.app().mainWindow(),
                                       QStringLiteral("creation-untitled-card.png"))
                     .isEmpty());
    }

    // A PDF locked with a password shows the password window; the right
    // password closes it and the document is made once and opened.
    void lockedPdfAsksForItsPassword()
    {
        const QString path = copyOf("three-pages-locked.pdf", "Locked lease.pdf");
        QVERIFY(!path.isEmpty());
        QSignalSpy opened(m_menu, &MainMenuController::showDocumentEditor);
        m_menu->addDocumentsFromExplorerDidClick({path});

        QQuickWindow* window = nullptr;
        QVERIFY2(Quick::waitFor(
                     [&] {
                         window = qobject_cast<QQuickWindow*>(
                             Quick::findInWindows(QStringLiteral("pdfPasswordWindow")));
                         return window != nullptr && window->isVisible() && window->isExposed();
                     },
                     BudgetMs),
                 "no password window");
        QCOMPARE(CreateDocumentTask::live(), 0);
        QVERIFY(!Quick::saveScreenshot(window, QStringLiteral("pdf-password-window.png")).isEmpty());

        Quick::typeText(Quick::item(window, "pdfPasswordField"), QStringLiteral("secret"));
        QCOMPARE(Quick::item(window, "pdfPasswordField")->property("text").toString(),
                 QStringLiteral("secret"));
        QVERIFY(Quick::click(Quick::item(window, "pdfPasswordConfirm")));
        QVERIFY(Quick::waitFor([&] { return !window->isVisible(); }, BudgetMs));

        QVERIFY2(Quick::waitFor([&] { return m_signedIn.app().editorWindow() != nullptr; }, BudgetMs),
                 "no editor");
        QVERIFY(Quick::waitForProperty(Quick::item(m_signedIn.app().editorWindow(), "editorDocumentName"),
                                       "text", QStringLiteral("Locked lease"), BudgetMs));
        QVERIFY(Quick::waitFor([] { return CreateDocumentTask::live() == 0; }, BudgetMs));
        QCoreApplication::processEvents();
        QCOMPARE(opened.count(), 1);
        closeEditor();
    }

    // A file named .pdf that is no PDF is named in the error message, once;
    // no editor opens and the dialog goes once answered.
    void damagedPdfShowsTheError()
    {
        const QString path = m_files.filePath(QStringLiteral("Broken.pdf"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write("%PDF-1.7\nnot really a document\n") > 0);
        }
        QSignalSpy opened(m_menu, &MainMenuController::showDocumentEditor);
        MessageBoxWatcher boxes;
        boxes.setNextAction([](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); });
        m_menu->addDocumentsFromExplorerDidClick({path});

        QVERIFY(Quick::waitFor([&] { return boxes.count() == 1; }, BudgetMs));
        QCOMPARE(boxes.lastTitle(), QStringLiteral("Error!"));
        QCOMPARE(
            boxes.lastText(),
            QStringLiteral("\u201CBroken.pdf\u201D could not be read as a PDF document and was not added."));
        QObject* const loader =
            Quick::findByName(m_signedIn.app().mainWindow(), QStringLiteral("creationErrorLoader"));
        QVERIFY(loader != nullptr);
        QVERIFY(
            Quick::waitFor([&] { return loader->property("item").value<QObject*>() == nullptr; }, BudgetMs));
        QVERIFY(Quick::waitFor([] { return CreateDocumentTask::live() == 0; }, BudgetMs));
        QCoreApplication::processEvents();
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(opened.count(), 0);
        QVERIFY(m_signedIn.app().editorWindow() == nullptr);
    }

    // An empty file, a file that is no PDF and a good PDF chosen together in
    // the file dialog: each refused file is named in the one message,
    // whichever check ends first and also when a refusal comes while the
    // message already shows; the good one is listed.
    void everyRefusedFileIsNamed_data()
    {
        QTest::addColumn<QStringList>("order"); // the files whose tasks end, in this order
        QTest::newRow("empty first") << QStringList{"empty.pdf", "not-a-pdf.pdf", "Chosen together.pdf"};
        QTest::newRow("not a PDF first") << QStringList{"not-a-pdf.pdf", "Chosen together.pdf", "empty.pdf"};
    }

    void everyRefusedFileIsNamed()
    {
        QFETCH(QStringList, order);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QVERIFY(QFile(folder.filePath(QStringLiteral("empty.pdf"))).open(QIODevice::WriteOnly));
        {
            QFile file(folder.filePath(QStringLiteral("not-a-pdf.pdf")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write("plain text, not a document\n") > 0);
        }
        QVERIFY(QFile::copy(CQ::Test::fixtureDocument("three-pages.pdf"),
                            folder.filePath(QStringLiteral("Chosen together.pdf"))));

        // Each task waits before it tells its result until the test lets it go: the files' checks
        // end in the order of the row.
        struct Held
        {
            std::mutex mutex;
            std::condition_variable changed;
            QStringList arrived;
            QStringList released;
        };
        auto held = std::make_shared<Held>();
        DocumentActionsManager* const manager = m_menu->docActionsManager();
        manager->setTaskHook([held](CreateDocumentTask& task, ResultActionType) {
            const auto* fromFile = dynamic_cast<const CreateDocumentFromPdfTask*>(&task);
            const QString name = fromFile ? QFileInfo(fromFile->path()).fileName() : QString();
            task.setBeforeDelivery([held, name] {
                std::unique_lock lock(held->mutex);
                held->arrived << name;
                held->changed.notify_all();
                (void)held->changed.wait_for(lock, CQ::Test::scaled(std::chrono::milliseconds(BudgetMs)),
                                             [&] { return held->released.contains(name); });
            });
        });
        auto unhook = qScopeGuard([&] {
            const std::lock_guard lock(held->mutex);
            held->released = order;
            held->changed.notify_all();
        });
        const auto release = [&](const QString& name) {
            const std::lock_guard lock(held->mutex);
            held->released << name;
            held->changed.notify_all();
        };
        const auto arrived = [&](const QString& name) {
            const std::lock_guard lock(held->mutex);
            return held->arrived.contains(name);
        };

        const QString good = QStringLiteral("Chosen together.pdf");
        const auto refusalOf = [](const QString& name) {
            return QStringLiteral("\u201C") + name +
                   QStringLiteral("\u201D could not be read as a PDF document and was not added.");
        };
        // Lets `name` tell its result and waits until the window shows it: a refusal in the
        // box showing (none yet: it opens with it), the good file on the list.
        QStringList expected;
        const auto releaseAndWait = [&](const QString& name, QMessageBox* box) {
            release(name);
            if (name == good) {
                return Quick::waitFor(
                    [&] {
                        return Quick::documentNames(m_signedIn.app().mainWindow())
                            .contains(QStringLiteral("Chosen together"));
                    },
                    BudgetMs);
            }
            expected << refusalOf(name);
            return !box || Quick::waitFor([&] { return box->text() == expected.join('\n'); }, BudgetMs);
        };

        // The box runs its own loop: the rest of the files end while it shows, then the test
        // answers it.
        MessageBoxWatcher boxes;
        int next = 0;
        QStringList seen;
        bool answered = false;
        boxes.setNextAction([&](QMessageBox* box) {
            seen << box->text();
            while (next < order.size()) {
                if (!releaseAndWait(order[next++], box))
                    break;
                seen << box->text();
            }
            (void)Quick::saveScreenshot(box, QStringLiteral("creation-refused-files.png"));
            box->button(QMessageBox::Ok)->click();
            answered = true;
        });
        QVERIFY(chooseFiles(folder.path(), {"empty.pdf", "not-a-pdf.pdf", "Chosen together.pdf"}));
        QVERIFY(Quick::waitFor([&] { return arrived(order[0]) && arrived(order[1]) && arrived(order[2]); },
                               BudgetMs));
        // Until the first refusal, which opens the box.
        while (next < order.size()) {
            const QString name = order[next++];
            QVERIFY(releaseAndWait(name, nullptr));
            if (name != good)
                break;
        }
        QVERIFY(Quick::waitFor([&] { return answered; }, BudgetMs + 3 * BudgetMs));
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(next, int(order.size()));
        QCOMPARE(seen.last(), expected.join('\n'));
        QCOMPARE(expected.size(), 2);

        QObject* const loader =
            Quick::findByName(m_signedIn.app().mainWindow(), QStringLiteral("creationErrorLoader"));
        QVERIFY(
            Quick::waitFor([&] { return loader->property("item").value<QObject*>() == nullptr; }, BudgetMs));
        QVERIFY(Quick::waitFor([] { return CreateDocumentTask::live() == 0; }, BudgetMs));
        manager->setTaskHook({});
        QVERIFY(m_signedIn.app().editorWindow() == nullptr);
    }

    void cleanupTestCase() { m_signedIn.stop(); }

private:
    // Chooses `names` in `folder` as the user does: the add button, "From
    // computer", then the file dialog, its names typed and Open pressed.
    bool chooseFiles(const QString& folder, const QStringList& names)
    {
        QQuickWindow* const window = m_signedIn.app().mainWindow();
        if (!Quick::click(Quick::item(window, "addButton")))
            return false;
        QQuickItem* const fromComputer = Quick::item(window, "fromComputerItem");
        if (!Quick::waitFor([&] { return fromComputer && fromComputer->isVisible(); }, BudgetMs) ||
            !Quick::click(fromComputer))
            return false;
        QFileDialog* dialog = nullptr;
        if (!Quick::waitFor([&] { return (dialog = visibleFileDialog()) != nullptr; }, BudgetMs))
            return false;
        dialog->setDirectory(folder);
        auto* const nameEdit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!nameEdit)
            return false;
        QStringList quoted;
        for (const QString& name : names)
            quoted << QLatin1Char('"') + name + QLatin1Char('"');
        nameEdit->setFocus();
        nameEdit->selectAll();
        QTest::keyClicks(nameEdit, quoted.join(QLatin1Char(' ')));
        QTest::keyClick(nameEdit, Qt::Key_Return);
        return Quick::waitFor([] { return visibleFileDialog() == nullptr; }, BudgetMs);
    }

    static QFileDialog* visibleFileDialog()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* const dialog = qobject_cast<QFileDialog*>(widget);
            if (dialog != nullptr && dialog->isVisible())
                return dialog;
        }
        return nullptr;
    }

    // A copy of the fixture PDF `fixture` named `name`; "" when it failed.
    QString copyOf(const char* fixture, const char* name)
    {
        const QString path = m_files.filePath(QString::fromUtf8(name));
        return QFile::copy(CQ::Test::fixtureDocument(fixture), path) ? path : QString();
    }

    // Closes the editor with its button; the main window comes back.
    void closeEditor()
    {
        QQuickWindow* const editor = m_signedIn.app().editorWindow();
        QVERIFY(editor != nullptr);
        QVERIFY(Quick::click(Quick::item(editor, "editorCloseButton")));
        QVERIFY(Quick::waitFor(
            [&] {
                return m_signedIn.app().editorWindow() == nullptr &&
                       m_signedIn.app().mainWindow()->isVisible();
            },
            BudgetMs));
    }

    QTemporaryDir m_folder;
    QTemporaryDir m_files;
    CQ::Test::SignedInApp m_signedIn;
    MainMenuController* m_menu = nullptr;
};

CQ_SHELL_APP_TEST_MAIN(CreationEndToEndTest)

#include "CreationEndToEndTest.moc"
