// The documents screens' actions against the development server in process, the demo account signed in:
// rename, copy, templates, archive and delete of rows and selections, and what an action on a document whose
// content is not here does offline.
#include "../editor/EditorRig.h"
#include "../shell/ShellTestMain.h"
#include "ControllerSettle.h"
#include "Creation/CreateDocumentTask.h"
#include "Lists/DocumentsController.h"
#include "TableRowSource.h"
#include "documents/DocumentContent.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManager.h"
#include "documents/DocumentManagerImpl.h"
#include "documents/DocumentParticipantManagerImpl.h"
#include "records/DocumentParticipant.h"
#include "support/QtWaits.h"
#include "support/TempFolder.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QSignalSpy>
#include <QtTest>

using ScreenAction = std::function<void(DocumentsController&, const QString&)>;
Q_DECLARE_METATYPE(ScreenAction)

namespace {

using CQ::Document;
using CQ::DocumentParticipant;
using CQ::Test::DemoModel;

constexpr int ServerWait = 60000;

// A kernel call made off the GUI thread, as the application makes it.
template <class Work>
void offGuiThread(Work&& work)
{
    std::thread thread(std::forward<Work>(work));
    thread.join();
}

// The identifiers of the manager's documents named `name` in `state`.
std::vector<Document::ID> documentsNamed(const std::string& name, Document::State state)
{
    const auto manager = CQ::DocumentManager::getInstance();
    std::vector<CQ::Object::ID> ids;
    std::vector<Document::ID> named;
    if (manager->getDocumentIDs(ids) != CQ::Result::Ok)
        return named;
    for (const CQ::Object::ID& id : ids) {
        std::shared_ptr<Document> document;
        if (manager->getDocument(id, document) == CQ::Result::Ok && document && document->getName() == name &&
            document->getState() == state)
            named.push_back(id);
    }
    return named;
}

bool visibleOnServer(CQ::Test::EditorRig& rig, const Document::ID& id)
{
    const auto ids = rig.server().model().documentsVisibleTo(DemoModel::DemoUserID);
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool isLocal(const std::shared_ptr<Document>& document)
{
    const auto content = document->getContent();
    return content && content->isPdfLocal();
}

// One screen's controller, the kernel's events followed, answering from the kernel.
struct Screen
{
    explicit Screen(int type = DocumentsController::Documents)
    {
        controller.setOnlineCheck([this] { return online; });
        controller.setDocumentsType(type);
        controller.onOpenedDocumentsScreen();
    }

    DocumentItemModel& model() { return *controller.itemModel(); }
    [[nodiscard]] int rowOf(const Document::ID& id) { return model().getDocumentIndex(id); }
    /// Selects the rows of `ids`; false when one is not listed.
    [[nodiscard]] bool select(const std::vector<Document::ID>& ids)
    {
        for (const Document::ID& id : ids) {
            if (!model().contains(id))
                return false;
            model().selectDocument(rowOf(id));
        }
        return true;
    }
    [[nodiscard]] QString nameAt(int row)
    {
        return model().data(model().index(row, 0), DocumentItemModel::NameRole).toString();
    }
    [[nodiscard]] int rowsNamed(const QString& name)
    {
        int rows = 0;
        for (int row = 0; row < model().count(); ++row)
            rows += nameAt(row) == name ? 1 : 0;
        return rows;
    }

    bool online = true;
    DocumentsController controller;
};

} // namespace

class DocumentActionsTest final : public QObject
{
    Q_OBJECT

    CQ::Test::TempFolder m_folder;
    std::optional<CQ::Test::EditorRig> m_rig;
    int m_made = 0;

    // A local draft of the user named `name`.
    std::shared_ptr<Document> draft(const std::string& name)
    {
        const auto document = m_rig->threePages();
        if (!document)
            return nullptr;
        CQ::Result renamed = CQ::Result::Failed;
        offGuiThread([&] { renamed = document->changeName(name); });
        return renamed == CQ::Result::Ok ? document : nullptr;
    }

    // A stored document by another author (`author`) or the user, in `state`, the user a signer of the
    // former.
    static std::shared_ptr<Document> stored(const std::string& name, Document::State state,
                                            std::int64_t author)
    {
        const auto document = CQ::DocumentImpl::create({});
        if (!document)
            return nullptr;
        DocumentParticipant record;
        record.id = DocumentParticipant::ID::fromUser(author);
        record.role = DocumentParticipant::RoleAuthor;
        record.status = DocumentParticipant::StatusUnread;
        document->setAuthor(record);
        document->setName(name);
        document->setState(state);
        if (author != DemoModel::DemoUserID) {
            DocumentParticipant me;
            me.id = CQ::Test::EditorRig::me();
            me.role = DocumentParticipant::RoleSigner;
            me.status = DocumentParticipant::StatusUnread;
            if (document->getParticipantManagerImpl()->addParticipant(me) != CQ::Result::Ok)
                return nullptr;
        }
        if (!document->syncEncryptionKeys() ||
            CQ::DocumentManagerImpl::getInstance()->markDirty(document) != CQ::Result::Ok)
            return nullptr;
        return document;
    }

    static std::shared_ptr<Document> theirs(const std::string& name)
    {
        return stored(name, Document::StateSigning, DemoModel::SignerUserID);
    }

    std::string unique(const char* name) { return std::string(name) + " " + std::to_string(++m_made); }

    std::shared_ptr<Document> seed()
    {
        std::shared_ptr<Document> document;
        (void)CQ::DocumentManager::getInstance()->getDocument(m_rig->server().model().seedDocument(),
                                                              document);
        return document;
    }

private slots:
    void initTestCase()
    {
        m_rig.emplace(QString::fromStdString(m_folder.path()));
        QVERIFY2(m_rig->start(), qPrintable(m_rig->error()));
    }
    void cleanupTestCase() { m_rig.reset(); }

    void rename_data()
    {
        QTest::addColumn<bool>("mine");
        QTest::newRow("own draft") << true;
        QTest::newRow("another author's in signing") << false;
    }
    void rename()
    {
        // Renaming a row: the user's draft takes the new name, another author's document keeps its own;
        // either way the row announces its name (257) again and shows the kernel's.
        // The row is found by its document, as the list may reorder meanwhile, and an announcement
        // of all roles (an empty list, when a refresh from the sync joins the rename's) counts too.
        QFETCH(bool, mine);
        const std::string before = unique("Before rename");
        const auto document = mine ? draft(before) : theirs(before);
        QVERIFY2(document, qPrintable(m_rig->error()));
        const Document::ID id = document->getID();
        bool nameAnnounced = false;
        Screen screen;
        QVERIFY(CQ::Test::settle(screen.controller));
        QVERIFY(screen.model().contains(id));
        CQ_TRY_COMPARE(screen.nameAt(screen.rowOf(id)), QString::fromStdString(before));

        DocumentItemModel& model = screen.model();
        connect(&model, &QAbstractItemModel::dataChanged, &model,
                [&](const QModelIndex& from, const QModelIndex& to, const QVector<int>& roles) {
                    for (int row = from.row(); row <= to.row(); ++row) {
                        if (model.getDocumentId(row) == id &&
                            (roles.isEmpty() || roles.contains(DocumentItemModel::NameRole)))
                            nameAnnounced = true;
                    }
                });
        screen.controller.renameDocument(screen.rowOf(id), QStringLiteral("New name"));
        CQ_TRY_VERIFY(nameAnnounced);
        const std::string expected = mine ? "New name" : before;
        QCOMPARE(document->getName(), expected);
        CQ_TRY_COMPARE(screen.nameAt(screen.rowOf(id)), QString::fromStdString(expected));
    }

    void cloneAddsOneRow()
    {
        // Copying a draft: the copy's own report (add to the list) and the kernel's DocumentAdded both
        // arrive, and the list gains one row named as the draft.
        const std::string name = unique("Clone source");
        const auto source = draft(name);
        QVERIFY2(source, qPrintable(m_rig->error()));
        Screen screen;
        QVERIFY(CQ::Test::settle(screen.controller));
        int added = 0;
        connect(&screen.controller, &DocumentsController::documentAdded, &screen.controller,
                [&] { ++added; });
        const int rows = screen.model().count();
        QVERIFY(screen.select({source->getID()}));

        screen.controller.cloneSelectedDocuments();
        CQ_TRY_VERIFY_WITH_TIMEOUT(added >= 2, ServerWait);
        QVERIFY(CQ::Test::settle(screen.controller));
        QCOMPARE(screen.model().count(), rows + 1);
        CQ_TRY_COMPARE(screen.rowsNamed(QString::fromStdString(name)), 2);
        QCOMPARE(documentsNamed(name, Document::StateDraft).size(), std::size_t(2));
    }

    void useTemplates_data()
    {
        QTest::addColumn<int>("templates");
        QTest::newRow("two: made, none opened") << 2;
        QTest::newRow("one: made and opened") << 1;
    }
    void useTemplates()
    {
        // Using the selected templates makes one draft of each; only a single template opens its draft in the
        // editor.
        QFETCH(int, templates);
        const std::string name = unique("Form");
        const auto source = draft(name);
        QVERIFY2(source, qPrintable(m_rig->error()));
        std::vector<Document::ID> made;
        for (int i = 0; i < templates; ++i) {
            CQ::Object::ID id;
            CQ::Result result = CQ::Result::Failed;
            offGuiThread([&] {
                result =
                    CQ::DocumentManager::getInstance()->createTemplateFromDocument(source->getID(), id, {});
            });
            QCOMPARE(result, CQ::Result::Ok);
            made.push_back(id);
        }
        Screen screen(DocumentsController::Templates);
        QVERIFY(CQ::Test::settle(screen.controller));
        std::vector<Document::ID> opened;
        connect(&screen.controller, &DocumentsController::showDocumentEditor, &screen.controller,
                [&](const Document::ID& id) { opened.push_back(id); });
        QVERIFY(screen.select(made));

        screen.controller.useSelectedTemplates();
        CQ_TRY_COMPARE_WITH_TIMEOUT(documentsNamed(name, Document::StateDraft).size(),
                                    std::size_t(templates + 1), ServerWait);
        // Every creation has reported; what it posted arrives with the settling.
        CreateDocumentTask::waitForAll();
        QVERIFY(CQ::Test::settle(screen.controller));
        if (templates == 1) {
            QCOMPARE(opened.size(), std::size_t(1));
            QVERIFY(opened.front() != source->getID());
            const auto drafts = documentsNamed(name, Document::StateDraft);
            QVERIFY(std::find(drafts.begin(), drafts.end(), opened.front()) != drafts.end());
        } else {
            QVERIFY(opened.empty());
        }
    }

    void offline_data()
    {
        QTest::addColumn<ScreenAction>("action");
        QTest::newRow("copy") << ScreenAction(
            [](DocumentsController& c, const QString&) { c.cloneSelectedDocuments(); });
        QTest::newRow("template") << ScreenAction(
            [](DocumentsController& c, const QString&) { c.createTemplatesFromSelectedDocuments(); });
        QTest::newRow("use template")
            << ScreenAction([](DocumentsController& c, const QString&) { c.useSelectedTemplates(); });
        QTest::newRow("export") << ScreenAction([](DocumentsController& c, const QString& folder) {
            c.exportSelectedDocumentsToLocalStorage(folder);
        });
    }
    void offline()
    {
        // Offline, a content action on the seed document, whose content is not here, tells the user there is
        // no connection and downloads nothing.
        QFETCH(ScreenAction, action);
        const auto document = seed();
        QVERIFY(document);
        QVERIFY2(!isLocal(document), "runs before anything fetches the seed");
        Screen screen;
        screen.online = false;
        QVERIFY(CQ::Test::settle(screen.controller));
        QVERIFY(screen.select({document->getID()}));
        QSignalSpy noConnection(&screen.controller, &DocumentsController::showInternetError);
        QSignalSpy failed(&screen.controller, &DocumentsController::exportFailed);

        action(screen.controller, QString::fromStdString(m_folder.path()));
        CQ_TRY_COMPARE(noConnection.count(), 1);
        QVERIFY(CQ::Test::settle(screen.controller));
        screen.controller.waitForDownloads();
        QCoreApplication::processEvents();
        QCOMPARE(noConnection.count(), 1);
        QVERIFY(!screen.controller.hasFetchingAction(document->getID()));
        QVERIFY(!isLocal(document));
        QCOMPARE(failed.count(), 0);
    }

    void templateFromRemote()
    {
        // Online, a template of the seed document, whose content is not here, downloads the content first and
        // then makes the template.
        const auto document = seed();
        QVERIFY(document);
        QVERIFY2(!isLocal(document), "the seed's content is not fetched yet");
        Screen screen;
        QVERIFY(CQ::Test::settle(screen.controller));
        QVERIFY(screen.select({document->getID()}));

        screen.controller.createTemplatesFromSelectedDocuments();
        CQ_TRY_VERIFY_WITH_TIMEOUT(!documentsNamed(document->getName(), Document::StateTemplate).empty(),
                                   ServerWait);
        QVERIFY(isLocal(document));
        QVERIFY(!screen.controller.hasFetchingAction(document->getID()));
    }

    void archiveSelection()
    {
        // Archiving a selection of the user's completed document and another author's document in signing
        // archives only the first.
        const auto completed = stored(unique("Completed"), Document::StateCompleted, DemoModel::DemoUserID);
        const auto signing = theirs(unique("Signing"));
        QVERIFY(completed && signing);
        Screen screen;
        QVERIFY(CQ::Test::settle(screen.controller));
        QVERIFY(screen.select({completed->getID(), signing->getID()}));

        screen.controller.archiveSelectedDocuments();
        CQ_TRY_COMPARE(completed->getState(), Document::StateArchived);
        QVERIFY(CQ::Test::settle(screen.controller));
        CQ_TRY_VERIFY(!screen.model().contains(completed->getID()));
        QCOMPARE(signing->getState(), Document::StateSigning);
        QVERIFY(screen.model().contains(signing->getID()));
    }

    void deleteSelection()
    {
        // Deleting a selection of two drafts of the user and another author's document in signing: the rows
        // go at once; the drafts leave the kernel and, after the push, the server; the refused row comes
        // back.
        const auto first = draft(unique("Delete me"));
        const auto second = draft(unique("Delete me"));
        const std::string refusedName = unique("Not yours");
        const auto refused = theirs(refusedName);
        QVERIFY2(first && second && refused, qPrintable(m_rig->error()));
        // Known to the server first, so that its forgetting them means something.
        CQ_TRY_VERIFY_WITH_TIMEOUT(
            visibleOnServer(*m_rig, first->getID()) && visibleOnServer(*m_rig, second->getID()), ServerWait);
        Screen screen;
        QVERIFY(CQ::Test::settle(screen.controller));
        QVERIFY(screen.select({first->getID(), second->getID(), refused->getID()}));
        const int rows = screen.model().count();

        screen.controller.deleteSelectedDocuments();
        QCOMPARE(screen.model().count(), rows - 3);
        const auto gone = [](const std::shared_ptr<Document>& document) {
            std::shared_ptr<Document> found;
            return CQ::DocumentManager::getInstance()->getDocument(document->getID(), found) !=
                   CQ::Result::Ok;
        };
        CQ_TRY_VERIFY_WITH_TIMEOUT(gone(first) && gone(second), ServerWait);
        CQ_TRY_VERIFY_WITH_TIMEOUT(screen.model().contains(refused->getID()), ServerWait);
        CQ_TRY_COMPARE(screen.nameAt(screen.rowOf(refused->getID())), QString::fromStdString(refusedName));
        QVERIFY(!gone(refused));
        CQ_TRY_VERIFY_WITH_TIMEOUT(!visibleOnServer(*m_rig, first->getID()) &&
                                       !visibleOnServer(*m_rig, second->getID()),
                                   ServerWait);
    }

    void createdTwiceOneRow()
    {
        // A new document reported twice (the creation's report and the kernel's DocumentAdded) before the
        // list answers gives one row.
        auto table = std::make_shared<CQ::Test::TableRowSource>();
        DocumentRow first;
        first.id = Document::ID::generate();
        first.valid = true;
        table->setRows({first});
        DocumentsController controller(table);
        controller.updateDocuments();
        QVERIFY(CQ::Test::settle(controller));
        DocumentRow added;
        added.id = Document::ID::generate();
        added.valid = true;
        table->setRows({added, first});

        emit controller.documentAdded(added.id);
        emit controller.documentAdded(added.id);
        QVERIFY(CQ::Test::settle(controller));
        QCOMPARE(controller.itemModel()->count(), 2);
        QCOMPARE(controller.itemModel()->getDocumentId(0), added.id);
    }
};

CQ_SHELL_TEST_MAIN(DocumentActionsTest)
#include "DocumentActionsTest.moc"
