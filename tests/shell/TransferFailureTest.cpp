// A document whose content the file server will not take, through the main window against the
// development server in process: the sync button's and the repair's tool tips and the repair itself
// say why sending failed, and the repair sends it once the server takes files again.
#include "App/AppController.h"
#include "Lists/DocumentItemModel.h"
#include "Lists/DocumentsController.h"
#include "Main/MainMenuController.h"
#include "documents/DocumentManager.h"
#include "documents/ModelContext.h"
#include "lists/FixtureDocuments.h"
#include "records/Document.h"
#include "records/DocumentEvents.h"
#include "support/FaultPlan.h"
#include "support/shell/MainWindowDriver.h"
#include "support/shell/MessageBoxWatcher.h"
#include "support/shell/QuickFind.h"
#include "support/shell/ShellTestApp.h"
#include "support/shell/SignedInApp.h"

#include <memory>

#include <QFile>
#include <QGuiApplication>
#include <QObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QtTest>

namespace Quick = CQ::Test::Quick;
using CQ::Test::FaultKind;
using CQ::Test::FaultPlan;

namespace {

constexpr int BudgetMs = 60000;
constexpr const char* Name = "Refused lease";
// What the user is told of a file server answering every upload with an error.
constexpr const char* Reason = "the file server answered with an error (HTTP 500)";

// The cell of the row named `name`; null when none shows it.
QQuickItem* cellNamed(QQuickWindow* main, const QString& name)
{
    for (QQuickItem* cell : Quick::documentCells(main)) {
        QObject* const label = Quick::findByName(cell, QStringLiteral("documentName"));
        if (label && label->property("text").toString() == name)
            return cell;
    }
    return nullptr;
}

// The repair button of the row named `name`, while it shows.
QQuickItem* repairButtonOf(QQuickWindow* main, const QString& name)
{
    QQuickItem* const cell = cellNamed(main, name);
    QQuickItem* const button = cell ? Quick::item(cell, "repairButton") : nullptr;
    return button && button->isVisible() ? button : nullptr;
}

} // namespace

class TransferFailureTest final : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    std::shared_ptr<FaultPlan> m_plan;
    CQ::Test::SignedInApp m_signedIn;

private slots:
    // The demo account signs in through the login window, the file server answering every upload
    // (none until the test turns the plan's rate up).
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        // Controls follow the pointer (and show tool tips) as on a desktop; the offscreen platform
        // turns hover effects off.
        QGuiApplication::styleHints()->setUseHoverEffects(true);
        FaultPlan::Options options;
        options.rate = 0;
        options.kinds = {FaultKind::ServerError};
        options.operations = {"storage:PUT"};
        m_plan = std::make_shared<FaultPlan>(options);
        const QString error =
            m_signedIn.start(m_folder.path(), BudgetMs, CQ::Test::SignedInApp::Ready::SignedIn, {}, m_plan);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // A new document's upload is answered 500 by the file server: the card offers the repair and the
    // sync button shows "Sync error", its tool tip naming the reason under the last sync, and so does
    // the repair's tool tip under its offer. The repair tried while the server still refuses says why it
    // failed again; tried once the server takes files, it sends the document and the error goes, from
    // the card and from the sync button.
    void failedUploadSaysWhy()
    {
        AppController& app = m_signedIn.app();
        QQuickWindow* const main = app.mainWindow();
        MainMenuController* const menu = MainMenuController::getInstance().get();
        QVERIFY(Quick::waitFor([&] { return menu->syncState() == MainMenuController::Sync_Completed; },
                               BudgetMs));
        QVERIFY(Quick::waitFor([&] { return main->isExposed(); }, BudgetMs));

        const QString name = QString::fromUtf8(Name);
        const auto document = refusedDocument(name);
        QVERIFY(document);
        QVERIFY(
            Quick::waitFor([&] { return menu->syncState() == MainMenuController::Sync_Failed; }, BudgetMs));

        // The sync button's tool tip, pointed at.
        QQuickItem* const syncButton = Quick::item(main, "syncButton");
        QVERIFY(Quick::hover(syncButton));
        QVERIFY(Quick::waitForProperty(syncButton, "hovered", true, BudgetMs));
        QVERIFY2(Quick::waitFor([&] { return Quick::shownToolTip(main).contains(QLatin1String(Reason)); },
                                BudgetMs),
                 qPrintable(Quick::shownToolTip(main)));
        const QString tip = Quick::shownToolTip(main);
        QVERIFY2(tip.startsWith(menu->syncMessage()), qPrintable(tip));
        QVERIFY(!Quick::saveScreenshot(main, QStringLiteral("sync-error-tooltip.png")).isEmpty());

        // The repair's offer, pointed at, says why under its own text.
        QQuickItem* const repair = repairButtonOf(main, name);
        QVERIFY(Quick::hover(repair));
        QVERIFY(Quick::waitForProperty(repair, "hovered", true, BudgetMs));
        QVERIFY2(Quick::waitFor(
                     [&] {
                         const QString shown = Quick::shownToolTip(main);
                         return shown.startsWith(
                                    QLatin1String("Sending failed. Click to repair the document.\n")) &&
                                shown.contains(QLatin1String(Reason));
                     },
                     BudgetMs),
                 qPrintable(Quick::shownToolTip(main)));
        QVERIFY(!Quick::saveScreenshot(main, QStringLiteral("repair-tooltip.png")).isEmpty());

        // The repair, the server still refusing: the user is told why.
        MessageBoxWatcher boxes;
        const int putsBefore = static_cast<int>(m_plan->injected(FaultKind::ServerError));
        QVERIFY(Quick::click(repairButtonOf(main, name)));
        QVERIFY(Quick::waitFor([&] { return boxes.count() == 1; }, BudgetMs));
        QVERIFY2(boxes.lastText().contains(name) && boxes.lastText().contains(QLatin1String(Reason)),
                 qPrintable(boxes.lastText()));
        QVERIFY(static_cast<int>(m_plan->injected(FaultKind::ServerError)) > putsBefore);

        // The repair once the server takes files: sent, nothing to repair, nothing said.
        m_plan->setRate(0);
        QVERIFY(Quick::click(repairButtonOf(main, name)));
        QVERIFY2(
            Quick::waitFor([&] { return cellNamed(main, name) && !repairButtonOf(main, name); }, BudgetMs),
            "the repair did not send the document");
        QVERIFY(Quick::waitFor([&] { return !document->hasErrors(); }, BudgetMs));
        QCOMPARE(boxes.count(), 1);
        // With nothing left to send, the sync button no longer says "Sync error".
        QVERIFY2(
            Quick::waitFor([&] { return menu->syncState() == MainMenuController::Sync_Completed; }, BudgetMs),
            qPrintable(menu->syncFailure()));
    }

    // The pump's own try from before a repair fails while the repair, the server taking files again,
    // sends the document: that failure is not the repair's, and nothing is said.
    void anEarlierTrysFailureIsNotTheRepairs()
    {
        QQuickWindow* const main = m_signedIn.app().mainWindow();
        const QString name = QStringLiteral("Late refusal");
        const auto document = refusedDocument(name);
        QVERIFY(document);

        MessageBoxWatcher boxes;
        m_plan->setRate(0);
        QVERIFY(Quick::click(repairButtonOf(main, name)));
        // Told as the pump tells the failure of a try that was under way when the user clicked.
        CQ::Model::broadcast(CQ::DocumentEventImpl({0, CQ::EventKind::DocumentUploadFailed},
                                                   document->getID(),
                                                   CQ::DocumentParticipant::noParticipant()));
        QVERIFY2(
            Quick::waitFor([&] { return cellNamed(main, name) && !repairButtonOf(main, name); }, BudgetMs),
            "the repair did not send the document");
        QVERIFY(Quick::waitFor([&] { return !document->hasErrors(); }, BudgetMs));
        QCOMPARE(boxes.count(), 0);
        MainMenuController* const menu = MainMenuController::getInstance().get();
        QVERIFY(Quick::waitFor([&] { return menu->syncState() == MainMenuController::Sync_Completed; },
                               BudgetMs));
        QVERIFY(!Quick::saveScreenshot(main, QStringLiteral("repaired-quietly.png")).isEmpty());
    }

    void cleanupTestCase() { m_signedIn.stop(); }

private:
    // A new document named `name` whose upload the file server refuses (the plan's rate is 1 from
    // here on), once its card offers the repair; null on failure.
    std::shared_ptr<CQ::Document> refusedDocument(const QString& name)
    {
        m_plan->setRate(1);
        const QString pdf = m_folder.filePath(name + QStringLiteral(".pdf"));
        if (!QFile::copy(CQ::Test::fixtureDocument("three-pages.pdf"), pdf))
            return nullptr;
        const auto manager = CQ::DocumentManager::getInstance();
        CQ::Document::ID id;
        std::shared_ptr<CQ::Document> document;
        if (manager->createDocument(CQ::PDF{pdf.toStdString(), {}}, 3, CQ::Object::ID(), id) !=
                CQ::Result::Ok ||
            manager->getDocument(id, document) != CQ::Result::Ok ||
            document->changeName(name.toStdString()) != CQ::Result::Ok)
            return nullptr;
        QQuickWindow* const main = m_signedIn.app().mainWindow();
        if (!Quick::waitFor([&] { return repairButtonOf(main, name) != nullptr; }, BudgetMs)) {
            qWarning("no repair offered; the list holds: %s",
                     qPrintable(Quick::documentNames(main).join(QStringLiteral(", "))));
            return nullptr;
        }
        return document;
    }
};

CQ_SHELL_APP_TEST_MAIN(TransferFailureTest)

#include "TransferFailureTest.moc"
