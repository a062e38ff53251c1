// The documents screens' menus and the add-templates dialog through the main window against the development
// server in process: copy, template, use, export and delete on the seed document, then a template added from
// the dialog.
#include "App/AppController.h"
#include "Lists/DocumentItemModel.h"
#include "Lists/DocumentsController.h"
#include "QPdfium.h"
#include "Services/CriticalWork.h"
#include "documents/DocumentContent.h"
#include "records/Document.h"
#include "support/DemoModel.h"
#include "support/ProtocolPeer.h"
#include "support/TestTime.h"
#include "support/shell/DemoServerSession.h"
#include "support/shell/MainWindowDriver.h"
#include "support/shell/MessageBoxWatcher.h"
#include "support/shell/MessageLog.h"
#include "support/shell/QuickFind.h"
#include "support/shell/ShellTestApp.h"
#include "support/shell/SignedInApp.h"

#include <algorithm>
#include <vector>

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>

namespace Quick = CQ::Test::Quick;
using CQ::Test::DemoModel;

namespace {

constexpr int BudgetMs = 30000;
// A creation downloads nothing here, but a push to the server follows it.
constexpr int ServerBudgetMs = 60000;

std::vector<CQ::Document::ID> rowIds(DocumentItemModel& model)
{
    std::vector<CQ::Document::ID> ids;
    for (int row = 0; row < model.count(); ++row)
        ids.push_back(model.getDocumentId(row));
    return ids;
}

// The identifiers listed now that `before` lacked.
std::vector<CQ::Document::ID> added(DocumentItemModel& model, const std::vector<CQ::Document::ID>& before)
{
    std::vector<CQ::Document::ID> ids;
    for (const CQ::Document::ID& id : rowIds(model)) {
        if (std::find(before.begin(), before.end(), id) == before.end())
            ids.push_back(id);
    }
    return ids;
}

// The cell showing the row of `id`; null when none is shown.
QQuickItem* cellOf(QQuickWindow* main, DocumentItemModel& model, const CQ::Document::ID& id)
{
    return model.contains(id) ? Quick::documentCell(main, model.getDocumentIndex(id)) : nullptr;
}

// The cells' names and states, for a failure's message.
QString shownRows(QQuickWindow* main)
{
    QStringList rows;
    for (QQuickItem* cell : Quick::documentCells(main)) {
        rows.append(Quick::findByName(cell, QStringLiteral("documentName"))->property("text").toString() +
                    QStringLiteral(" (") +
                    Quick::findByName(cell, QStringLiteral("documentState"))->property("text").toString() +
                    QStringLiteral(")"));
    }
    return rows.join(QStringLiteral(", "));
}

bool serverLists(CQ::Test::DemoServerSession& demo, const CQ::Document::ID& id)
{
    const auto visible = demo.server().model().documentsVisibleTo(DemoModel::DemoUserID);
    return std::find(visible.begin(), visible.end(), id) != visible.end();
}

} // namespace

class ActionsEndToEndTest final : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    QTemporaryDir m_exports;
    CQ::Test::SignedInApp m_signedIn;

    // Exports the seed through its card's menu on the documents screen into `folder`, answered in the
    // folder dialog. Empty once the dialog has taken the folder, else what did not happen.
    QString exportSeedInto(const QString& folder)
    {
        QQuickWindow* const main = m_signedIn.app().mainWindow();
        DocumentItemModel& model = *m_signedIn.app().documentsController()->itemModel();
        const CQ::Document::ID seed = m_signedIn.seed();
        // The seed's card as a user sees it before pointing at it: named.
        const auto shown = [&] {
            QQuickItem* const cell = cellOf(main, model, seed);
            return cell &&
                   Quick::findByName(cell, QStringLiteral("documentName"))->property("text").toString() ==
                       QString::fromUtf8(DemoModel::SeedDocumentName);
        };
        if (!Quick::click(Quick::item(main, "menuEntry0")) || !Quick::waitFor(shown, BudgetMs))
            return QStringLiteral("the documents screen shows no seed");
        QObject* const menu = Quick::openCellMenu(main, cellOf(main, model, seed), BudgetMs);
        if (!menu || !Quick::click(Quick::item(menu, "menuExport")))
            return QStringLiteral("no export in the seed's menu");
        QObject* const folderDialog = Quick::findByName(main, QStringLiteral("exportFolderDialog"));
        if (!folderDialog ||
            !Quick::waitFor([&] { return folderDialog->property("visible").toBool(); }, BudgetMs))
            return QStringLiteral("no folder dialog");
        if (!folderDialog->setProperty("folder", QUrl::fromLocalFile(folder)) ||
            !QMetaObject::invokeMethod(folderDialog, "accept"))
            return QStringLiteral("the folder dialog took no folder");
        return {};
    }

private slots:
    // The demo account signs in through the login window; the seed document's content is local.
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        QVERIFY(m_exports.isValid());
        const QString error = m_signedIn.start(m_folder.path(), 4 * BudgetMs);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // On the documents screen the seed's menu makes a copy (a second row with its name, then on the server)
    // and a template (listed on the templates screen); the template's "Use" opens the editor on a new
    // document; the seed's export writes a PDF with its pages into the chosen folder; the copy's delete,
    // confirmed, drops it from the list and, after the push, from the server.
    void seedDocumentActions()
    {
        QQuickWindow* const main = m_signedIn.app().mainWindow();
        DocumentItemModel& model = *m_signedIn.app().documentsController()->itemModel();
        const QString name = QString::fromUtf8(DemoModel::SeedDocumentName);
        const CQ::Document::ID seed = m_signedIn.seed();
        QVERIFY2(Quick::waitFor([&] { return Quick::documentNames(main) == QStringList{name}; }, BudgetMs),
                 qPrintable(shownRows(main)));
        QVERIFY(Quick::waitFor([&] { return main->isExposed(); }, 5000));

        // Copy.
        std::vector<CQ::Document::ID> before = rowIds(model);
        QObject* menu = Quick::openCellMenu(main, cellOf(main, model, seed), BudgetMs);
        QVERIFY(menu);
        QCOMPARE(menu->objectName(), QStringLiteral("actionsMenu"));
        QVERIFY(!Quick::saveScreenshot(main, QStringLiteral("actions-menu.png")).isEmpty());
        QVERIFY(Quick::click(Quick::item(menu, "menuCopy")));
        QVERIFY2(Quick::waitFor(
                     [&] {
                         return Quick::documentNames(main) == QStringList{name, name};
                     },
                     BudgetMs),
                 qPrintable(shownRows(main)));
        const std::vector<CQ::Document::ID> copies = added(model, before);
        QCOMPARE(copies.size(), std::size_t(1));
        const CQ::Document::ID copy = copies.front();
        QVERIFY2(Quick::waitFor([&] { return serverLists(m_signedIn.demo(), copy); }, ServerBudgetMs),
                 "the server never listed the copy");

        // Template, listed on the templates screen.
        menu = Quick::openCellMenu(main, cellOf(main, model, seed), BudgetMs);
        QVERIFY(menu);
        QVERIFY(Quick::click(Quick::item(menu, "menuMakeTemplate")));
        QVERIFY(Quick::click(Quick::item(main, "menuEntry1")));
        QVERIFY2(Quick::waitFor([&] { return Quick::documentNames(main) == QStringList{name}; }, BudgetMs),
                 qPrintable(shownRows(main)));

        // Use it: one template selected opens the editor on the new document.
        QSignalSpy opened(m_signedIn.app().documentsController(), &DocumentsController::showDocumentEditor);
        menu = Quick::openCellMenu(main, Quick::documentCells(main).front(), BudgetMs);
        QVERIFY(menu);
        QCOMPARE(menu->objectName(), QStringLiteral("templateActionsMenu"));
        QVERIFY(Quick::click(Quick::item(menu, "menuUse")));
        QVERIFY2(Quick::waitFor([&] { return m_signedIn.app().editorWindow() != nullptr; }, BudgetMs),
                 "no editor");
        QCOMPARE(opened.count(), 1);
        QVERIFY(Quick::waitFor([&] { return m_signedIn.app().editorWindow()->isVisible(); }, BudgetMs));
        QVERIFY(Quick::click(Quick::item(m_signedIn.app().editorWindow(), "editorCloseButton")));
        QVERIFY(Quick::waitFor([&] { return m_signedIn.app().editorWindow() == nullptr; }, BudgetMs));

        // Export the seed into a folder the dialog answers; the user is told
        // where the file went.
        MessageBoxWatcher boxes;
        const QString exported = exportSeedInto(m_exports.path());
        QVERIFY2(exported.isEmpty(), qPrintable(exported));
        const QDir exports(m_exports.path());
        QVERIFY2(Quick::waitFor(
                     [&] {
                         const auto pdfs = exports.entryInfoList({QStringLiteral("*.pdf")}, QDir::Files);
                         return pdfs.size() == 1 && pdfs.front().size() > 0;
                     },
                     BudgetMs),
                 qPrintable(
                     exports.entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(QStringLiteral(", "))));
        QCOMPARE(exports.entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{name + QStringLiteral(".pdf")});
        QVERIFY(Quick::waitFor([&] { return boxes.count() == 1; }, BudgetMs));
        QCOMPARE(boxes.lastTitle(), QStringLiteral("Export finished"));
        QVERIFY2(boxes.lastText().contains(m_exports.path()), qPrintable(boxes.lastText()));
        QPdfium pdf;
        QCOMPARE(pdf.loadFile(exports.filePath(name + QStringLiteral(".pdf")), QString()),
                 int(QPdfium::Success));
        QCOMPARE(pdf.pageCount(), int(m_signedIn.seedDocument()->getContent()->getPageCount()));

        // Delete the copy, confirmed.
        before = rowIds(model);
        menu = Quick::openCellMenu(main, cellOf(main, model, copy), BudgetMs);
        QVERIFY(menu);
        QCOMPARE(model.selectedItemsCount(), 1);
        QVERIFY(Quick::click(Quick::item(menu, "menuDelete")));
        QObject* const confirmation = Quick::findByName(main, QStringLiteral("deleteConfirmation"));
        QVERIFY(confirmation);
        QVERIFY(Quick::waitFor([&] { return confirmation->property("opened").toBool(); }, BudgetMs));
        QVERIFY(QMetaObject::invokeMethod(confirmation, "accept"));
        QVERIFY(Quick::waitFor([&] { return !model.contains(copy); }, BudgetMs));
        QCOMPARE(Quick::documentNames(main).size(), static_cast<int>(before.size()) - 1);
        QVERIFY(model.contains(seed));
        QVERIFY2(Quick::waitFor([&] { return !serverLists(m_signedIn.demo(), copy); }, ServerBudgetMs),
                 "the server still lists the deleted copy");
        QVERIFY(!model.contains(copy));
    }

    // On the templates screen the add button opens the dialog listing the user's documents; one selected
    // and applied becomes a second template on the screen.
    void addTemplatesDialog()
    {
        QQuickWindow* const main = m_signedIn.app().mainWindow();
        QVERIFY(Quick::click(Quick::item(main, "menuEntry1")));
        QVERIFY(Quick::waitFor([&] { return Quick::documentNames(main).size() == 1; }, BudgetMs));
        QVERIFY(Quick::click(Quick::item(main, "addButton")));
        QObject* const dialog = Quick::findByName(main, QStringLiteral("addTemplatesDialog"));
        QVERIFY(dialog);
        QVERIFY(Quick::waitFor([&] { return dialog->property("opened").toBool(); }, BudgetMs));
        QQuickItem* const apply = Quick::item(dialog, "addTemplatesApplyButton");
        QVERIFY(apply);
        QVERIFY(!apply->isEnabled());

        // The seed: listed, its PDF here.
        const QString name = QString::fromUtf8(DemoModel::SeedDocumentName);
        QQuickItem* seedCell = nullptr;
        QVERIFY(Quick::waitFor(
            [&] {
                seedCell = nullptr;
                for (QObject* cell : Quick::findAllByName(dialog, QStringLiteral("addTemplatesCell"))) {
                    auto* const item = qobject_cast<QQuickItem*>(cell);
                    if (item && item->isVisible() && cell->property("downloaded").toBool() &&
                        Quick::findByName(cell, QStringLiteral("addTemplatesName"))->property("text") == name)
                        seedCell = item;
                }
                return seedCell != nullptr;
            },
            BudgetMs));
        QVERIFY(Quick::waitFor([&] { return seedCell->window()->isExposed(); }, 5000));
        QVERIFY(Quick::click(seedCell));
        QVERIFY(Quick::waitFor([&] { return apply->isEnabled(); }, 5000));
        QVERIFY(!Quick::saveScreenshot(main, QStringLiteral("add-templates-dialog.png")).isEmpty());
        QVERIFY(Quick::click(apply));
        QVERIFY(Quick::waitFor([&] { return !dialog->property("visible").toBool(); }, BudgetMs));
        QVERIFY2(Quick::waitFor(
                     [&] {
                         return Quick::documentNames(main) == QStringList{name, name};
                     },
                     BudgetMs),
                 qPrintable(shownRows(main)));
    }

    // Last: the application quits here, its exit routine run.
    // The main window closed through the window manager while an export waits for its document's download:
    // the critical-tasks question comes. The download comes while it is asked, the export ends and its
    // "exported to" box shows, left unanswered; the question then closes the application by itself. The
    // application's event loop ends with 0 (nothing destroyed under a running dialog), the closing line is
    // logged and the file is there.
    void quitWhileAnExportRunsEndsCleanly()
    {
        QQuickWindow* const main = m_signedIn.app().mainWindow();
        DocumentsController& documents = *m_signedIn.app().documentsController();
        CQ::Test::ProtocolPeer& protocol = m_signedIn.demo().server().servers().protocol();
        m_signedIn.seedDocument()->cleanContentFiles();
        protocol.holdRepliesTo(corequill::CQ_FILE_DOWNLOAD);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString exported = exportSeedInto(folder.path());
        QVERIFY2(exported.isEmpty(), qPrintable(exported));
        QVERIFY(Quick::waitFor([&] { return documents.exportWaiting(); }, BudgetMs));

        QVERIFY(!Quick::closeByWindowManager(main));
        QObject* const question = Quick::findByName(main, QStringLiteral("criticalTasksDialog"));
        QVERIFY(question);
        QVERIFY(Quick::waitFor([&] { return question->property("opened").toBool(); }, BudgetMs));
        QVERIFY(!Quick::saveScreenshot(main, QStringLiteral("quit-while-exporting.png")).isEmpty());

        MessageBoxWatcher boxes;
        boxes.setNextAction([](QMessageBox*) {});
        CQ::Test::MessageLog log;
        QTimer::singleShot(0, qApp, [&protocol] { protocol.releaseReplies(); });
        QTimer::singleShot(CQ::Test::scaledMs(4 * BudgetMs), qApp, [] { QCoreApplication::exit(99); });
        const int exitCode = QCoreApplication::exec();
        QVERIFY2(exitCode == 0,
                 qPrintable(QStringLiteral("ended with %1; boxes %2 (%3); critical work: %4, tasks: %5")
                                .arg(exitCode)
                                .arg(boxes.count())
                                .arg(boxes.lastTitle())
                                .arg(Shell::CriticalWork::running())
                                .arg(m_signedIn.app().hasCriticalTasks())));
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(boxes.lastTitle(), QStringLiteral("Export finished"));
        QVERIFY(log.contains(QStringLiteral("[FILE]Application closed correctly!")));
        QVERIFY(
            QFileInfo(QDir(folder.path())
                          .filePath(QString::fromUtf8(DemoModel::SeedDocumentName) + QStringLiteral(".pdf")))
                .size() > 0);
    }

    void cleanupTestCase() { m_signedIn.stop(); }
};

CQ_SHELL_APP_TEST_MAIN(ActionsEndToEndTest)
#include "ActionsEndToEndTest.moc"
