// The editor's step menu against the development server in process: its initial state per
// document and user, its transitions, the checks before sending and the send, and the kernel events
// that reach its panels.
#include "Editor/Steps/AnnotationsPanelController.h"
#include "Editor/Steps/AuthorDocInfoController.h"
#include "Editor/Steps/ChooseSignerController.h"
#include "Editor/Steps/DocumentInfoController.h"
#include "Editor/Steps/ManageParticipantsController.h"
#include "Editor/Steps/TLDocumentInfoController.h"
#include "Editor/TLDocumentController.h"
#include "Editor/TLPageItem.h"
#include "Editor/TLPageRenderSession.h"
#include "Editor/TLPageRenderWorker.h"
#include "Models/ContactListModel.h"
#include "Models/ContactModel.h"
#include "Models/DocumentModel.h"
#include "ReceivedDocuments.h"
#include "StepsRig.h"
#include "documents/Annotation.h"
#include "documents/AnnotationStore.h"
#include "documents/DateAnnotation.h"
#include "documents/DocumentContent.h"
#include "documents/DocumentParticipantManager.h"
#include "documents/SignatureAnnotation.h"
#include "documents/TextAnnotation.h"
#include "records/AnnotationData.h"
#include "records/DocumentEvents.h"
#include "support/QtWaits.h"
#include "support/TestPng.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

using CQ::Test::EditorRig;
using CQ::Test::StepsRig;
using Menu = TLDocumentInfoController;
using ParticipantID = CQ::DocumentParticipant::ID;

namespace {

constexpr int ServerWait = 120000;
// For a change the server already holds to reach this session.
constexpr int PullWait = 30000;

// A step menu as the application makes one: an editor controller over a render session bound to
// the document's model, then the menu over the same model with its sub-controllers bound (a null
// document: a model without one). Destroyed in the reverse order once the step tasks are done.
struct OpenMenu
{
    TLPageRenderSession session;
    std::shared_ptr<DocumentModel> model;
    std::unique_ptr<TLDocumentController> editor;
    std::unique_ptr<Menu> menu;

    // Waits until the document's file has opened, unless an `openHook` is given: the render
    // session's hook (TLPageRenderSession::setRenderHook), which may hold the open.
    explicit OpenMenu(const std::shared_ptr<CQ::Document>& document,
                      TLPageRenderWorker::RenderHook openHook = {})
        : model(EditorRig::modelOf(document))
        , editor(std::make_unique<TLDocumentController>(&session, nullptr))
    {
        const bool held = static_cast<bool>(openHook);
        if (held)
            session.setRenderHook(std::move(openHook));
        editor->setDocModel(model);
        if (!held)
            static_cast<void>(EditorRig::pdfOpened(*editor));
        menu = std::make_unique<Menu>(editor.get(), model);
        menu->createParticipantController();
        menu->bindSubControllers();
    }
    ~OpenMenu()
    {
        (void)StepsRig::settle([] { return true; });
        menu.reset();
        editor.reset();
        session.shutdown();
    }
    OpenMenu(const OpenMenu&) = delete;
    OpenMenu& operator=(const OpenMenu&) = delete;

    [[nodiscard]] AnnotationsPanelController& panel() const { return *menu->annotationsPanelController(); }
};

std::shared_ptr<CQ::AnnotationStore> storeOf(const std::shared_ptr<CQ::Document>& document)
{
    return document->getContent()->getAnnotationStore();
}

// The fields of `owner` (empty or not).
std::vector<CQ::Object::ID> fieldsOf(const std::shared_ptr<CQ::Document>& document,
                                     const ParticipantID& owner)
{
    return storeOf(document)->getAnnotationIDsForUser(owner);
}

// A small PNG under `folder` for a signature field.
std::string signatureImage(const QString& folder)
{
    const std::string bytes = CQ::Test::makeTestPng({});
    QFile file(folder + QStringLiteral("/signature.png"));
    const auto size = static_cast<qint64>(bytes.size());
    if (bytes.empty() || !file.open(QIODevice::WriteOnly) || file.write(bytes.data(), size) != size)
        return {};
    return file.fileName().toStdString();
}

QStringList texts(const QSignalSpy& spy)
{
    QStringList result;
    for (const QList<QVariant>& call : spy)
        result << call.at(0).toString();
    return result;
}

} // namespace

class StepMenuTest : public CQ::Test::ReceivedDocumentsTest
{
    Q_OBJECT

private:
    // A document the server's signer account sent to A with `fields`.
    std::shared_ptr<CQ::Document> received(const QString& fields)
    {
        auto document = m_received->send(fields, ServerWait);
        if (!document)
            qWarning("no received document: %s", qPrintable(m_received->error()));
        return document;
    }

    // A document of the kind a table names: "draft" (A's, nobody else), "draft with B" (signer
    // B with a field), "draft, B without fields", "sent" (A's, in signing), "received" (A signs
    // one empty field of theirs), "received with a date" (and an unset date of theirs), "none"
    // (null).
    std::shared_ptr<CQ::Document> make(const QString& kind)
    {
        if (kind == "draft")
            return m_rig->editor().threePages();
        if (kind == "draft with B")
            return m_rig->draftWithSigner("B");
        if (kind == "draft, B without fields") {
            auto document = m_rig->editor().threePages();
            if (document && !EditorRig::addSigner(*document, m_rig->email("B"), CQ::Color{10, 20, 30, 255}))
                return nullptr;
            return document;
        }
        if (kind == "sent")
            return m_rig->sentDocument();
        if (kind == "received")
            return received(QStringLiteral("1:0:to"));
        if (kind == "received with a date")
            return received(QStringLiteral("1:0:to,4:0:to"));
        return nullptr;
    }

private slots:
    void initialStateTable_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("opened");
        QTest::addColumn<int>("hint");
        QTest::addColumn<int>("role");
        QTest::addColumn<int>("fillMode");
        QTest::addColumn<bool>("welcome");
        const int author = AnnotationsPanelController::FillMode_Author;
        const int signer = AnnotationsPanelController::FillMode_Signer;
        QTest::newRow("A's draft without participants")
            << "draft" << int(Menu::Prepeared) << int(Menu::Participants) << int(Menu::Participants) << 1
            << author << false;
        QTest::newRow("A's draft with a signer")
            << "draft with B" << int(Menu::Prepeared) << int(Menu::Participants) << int(Menu::Send) << 1
            << author << false;
        QTest::newRow("a document A signs") << "received" << int(Menu::Signing) << int(Menu::Annotations)
                                            << int(Menu::Send) << 3 << signer << true;
        // The date holds today as the editor opens the document: A has not begun for that.
        QTest::newRow("a document A signs, with a date")
            << "received with a date" << int(Menu::Signing) << int(Menu::Annotations) << int(Menu::Send) << 3
            << signer << true;
        QTest::newRow("A's document in signing")
            << "sent" << int(Menu::Signed) << int(Menu::Finish) << int(Menu::Finish) << 1 << author << false;
        QTest::newRow("a model without a document")
            << "none" << int(Menu::Signed) << int(Menu::Finish) << int(Menu::Finish) << 0 << signer << true;
    }

    // Each kind of document opened by A: the menu state, the open step, the hint after the
    // constructor's update, A's role, the panel's fill mode and A as the menu's user; the welcome
    // window is asked for (queued, never at once) where A fills and has filled nothing yet.
    void initialStateTable()
    {
        QFETCH(QString, document);
        QFETCH(int, state);
        QFETCH(int, opened);
        QFETCH(int, hint);
        QFETCH(int, role);
        QFETCH(int, fillMode);
        QFETCH(bool, welcome);
        const auto made = make(document);
        QVERIFY(made || document == "none");
        OpenMenu open(made);
        const Menu& menu = *open.menu;
        QCOMPARE(int(menu.menuState()), state);
        QCOMPARE(int(menu.openedStep()), opened);
        QCOMPARE(int(menu.hintStep()), hint);
        QCOMPARE(menu.currentUserRole(), role);
        QCOMPARE(int(open.panel().fillMode()), fillMode);
        QVERIFY(menu.userInfo() != nullptr);
        QVERIFY(menu.userInfo()->participantId() == EditorRig::me());
        QSignalSpy welcomed(open.menu.get(), &Menu::showWelcomeWindow);
        open.menu->showWaitingWelcomeWindow();
        QCOMPARE(welcomed.count(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(welcomed.count(), welcome ? 1 : 0);
    }

    void menuTransitions_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("hint");
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("wantState");
        QTest::addColumn<int>("wantHint");
        QTest::addColumn<int>("wantOpened");
        QTest::addColumn<bool>("wantOpen");
        // annotationsMenuOpened, participantsMenuOpened, finishMenuOpened, menuStateChanged,
        // hintStepChanged
        QTest::addColumn<QList<int>>("signalCounts");
        const int prepeared = Menu::Prepeared;
        const int signing = Menu::Signing;
        const int signed_ = Menu::Signed;
        const int none = Menu::NotChoosen;
        const int participants = Menu::Participants;
        const int annotations = Menu::Annotations;
        const int finish = Menu::Finish;
        const int send = Menu::Send;
        QTest::newRow("click Send") << signed_ << finish << "click 4" << signed_ << finish << send << true
                                    << QList<int>{0, 0, 0, 0, 0};
        QTest::newRow("click NotChoosen") << signed_ << finish << "click 0" << signed_ << finish << none
                                          << true << QList<int>{0, 0, 0, 0, 0};
        QTest::newRow("click Annotations") << signed_ << finish << "click 2" << signed_ << annotations
                                           << annotations << true << QList<int>{1, 0, 0, 0, 1};
        QTest::newRow("click Participants") << signed_ << finish << "click 1" << signed_ << participants
                                            << participants << true << QList<int>{0, 1, 0, 0, 1};
        QTest::newRow("click Finish") << signed_ << send << "click 3" << signed_ << finish << finish << true
                                      << QList<int>{0, 0, 1, 0, 1};
        QTest::newRow("hint in Prepeared") << prepeared << participants << "hint" << prepeared << annotations
                                           << finish << false << QList<int>{0, 0, 0, 0, 1};
        QTest::newRow("hint Send in Prepeared") << prepeared << send << "hint" << prepeared << none << finish
                                                << false << QList<int>{0, 0, 0, 0, 1};
        QTest::newRow("hint in Signing") << signing << participants << "hint" << signing << none << finish
                                         << false << QList<int>{0, 0, 0, 0, 1};
        QTest::newRow("hint in Signed")
            << signed_ << finish << "hint" << signed_ << none << finish << false << QList<int>{0, 0, 0, 0, 1};
        QTest::newRow("state Prepeared") << prepeared << send << "state" << signing << annotations << finish
                                         << false << QList<int>{0, 0, 0, 1, 1};
        QTest::newRow("state Signing") << signing << send << "state" << signed_ << finish << finish << false
                                       << QList<int>{0, 0, 0, 1, 1};
        QTest::newRow("state Signed") << signed_ << send << "state" << prepeared << participants << finish
                                      << false << QList<int>{0, 0, 0, 1, 1};
        QTest::newRow("state 7") << 7 << send << "state" << 7 << send << finish << false
                                 << QList<int>{0, 0, 0, 1, 1};
    }

    // A step click, a hint or a menu-state increment from given values: which step signals fire
    // and what the three values become (a menu without a document: role 0, nothing in the kernel).
    void menuTransitions()
    {
        QFETCH(int, state);
        QFETCH(int, hint);
        QFETCH(QString, action);
        QFETCH(int, wantState);
        QFETCH(int, wantHint);
        QFETCH(int, wantOpened);
        QFETCH(bool, wantOpen);
        QFETCH(QList<int>, signalCounts);
        OpenMenu open(nullptr);
        Menu& menu = *open.menu;
        menu.setMenuState(Menu::TLDocumentInfoMenuState(state));
        menu.setHintStep(Menu::TLDocumentInfoButton(hint));
        QSignalSpy annotations(&menu, &Menu::annotationsMenuOpened);
        QSignalSpy participants(&menu, &Menu::participantsMenuOpened);
        QSignalSpy finish(&menu, &Menu::finishMenuOpened);
        QSignalSpy states(&menu, &Menu::menuStateChanged);
        QSignalSpy hints(&menu, &Menu::hintStepChanged);
        if (action.startsWith("click "))
            menu.stepButtonClicked(Menu::TLDocumentInfoButton(action.mid(6).toInt()));
        else if (action == "hint")
            menu.incrementHintIndex();
        else
            menu.incrementMenuState();
        QCOMPARE(int(menu.menuState()), wantState);
        QCOMPARE(int(menu.hintStep()), wantHint);
        QCOMPARE(int(menu.openedStep()), wantOpened);
        QCOMPARE(menu.isMenuOpened(), wantOpen);
        QCOMPARE((QList<int>{annotations.count(), participants.count(), finish.count(), states.count(),
                             hints.count()}),
                 signalCounts);
    }

    // QML writing a controller property (or userInfo) hands in an object the menu did not make,
    // or null: the menu keeps its own, says nothing, and never takes the other object over.
    void controllerWritesKeepTheMenusOwn()
    {
        auto participants = std::make_unique<ManageParticipantsController>();
        auto panel = std::make_unique<AnnotationsPanelController>();
        auto summary = std::make_unique<AuthorDocInfoController>();
        auto information = std::make_unique<DocumentInfoController>();
        auto signerChoice = std::make_unique<ChooseSignerController>();
        auto user = std::make_unique<ContactModel>();
        struct Row
        {
            const char* property;
            QVariant foreign;
            QVariant null;
        };
        const Row rows[] = {
            {"participantController", QVariant::fromValue(participants.get()),
             QVariant::fromValue<ManageParticipantsController*>(nullptr)},
            {"annotationsPanelController", QVariant::fromValue(panel.get()),
             QVariant::fromValue<AnnotationsPanelController*>(nullptr)},
            {"authorDocInfoController", QVariant::fromValue(summary.get()),
             QVariant::fromValue<AuthorDocInfoController*>(nullptr)},
            {"documentInfoController", QVariant::fromValue(information.get()),
             QVariant::fromValue<DocumentInfoController*>(nullptr)},
            {"chooseSignerController", QVariant::fromValue(signerChoice.get()),
             QVariant::fromValue<ChooseSignerController*>(nullptr)},
            {"userInfo", QVariant::fromValue(user.get()), QVariant::fromValue<ContactModel*>(nullptr)},
        };
        std::vector<QPointer<QObject>> guards;
        for (const Row& row : rows)
            guards.emplace_back(row.foreign.value<QObject*>());
        {
            OpenMenu open(m_rig->draftWithSigner("B"));
            Menu& menu = *open.menu;
            const QMetaObject& meta = *menu.metaObject();
            for (const Row& row : rows) {
                const QMetaProperty property = meta.property(meta.indexOfProperty(row.property));
                QObject* const own = property.read(&menu).value<QObject*>();
                QVERIFY2(own != nullptr, row.property);
                QSignalSpy notified(&menu, property.notifySignal());
                for (const QVariant& offered : {row.foreign, row.null, property.read(&menu)}) {
                    (void)property.write(&menu, offered);
                    QVERIFY2(property.read(&menu).value<QObject*>() == own, row.property);
                }
                QVERIFY2(notified.isEmpty(), row.property);
                QVERIFY2(row.foreign.value<QObject*>()->parent() == nullptr, row.property);
            }
        }
        // The menu has gone and the offered objects are still the test's: the menu never became a
        // second owner of any.
        for (const Row& row : rows)
            QVERIFY2(guards.at(&row - rows).data() == row.foreign.value<QObject*>(), row.property);
    }

    void sendRefusals_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<int>("hint");
        QTest::addColumn<bool>("pendingChange");
        QTest::addColumn<QStringList>("errors");
        QTest::newRow("hint Finish") << "draft with B" << int(Menu::Finish) << true << QStringList{};
        QTest::newRow("hint Participants")
            << "draft with B" << int(Menu::Participants) << true << QStringList{};
        QTest::newRow("failing save")
            << "sent" << int(Menu::Send) << false << QStringList{QString::fromUtf8(Menu::SaveFailedText)};
    }

    // Sending refused before anything is sent: with a hint other than Send nothing is sent and the
    // pending change stays (the pump may store it meanwhile, as it applies the server's echo of
    // the draft: it is looked for in the field); a save the kernel refuses (A authored a document
    // in signing and may fill nothing in it, no changes) reports "Can't save document".
    void sendRefusals()
    {
        QFETCH(QString, document);
        QFETCH(int, hint);
        QFETCH(bool, pendingChange);
        QFETCH(QStringList, errors);
        const auto made = make(document);
        QVERIFY2(made, qPrintable(m_rig->error()));
        std::shared_ptr<CQ::Annotation> field;
        const CQ::Rect moved{0.4, 0.4, 0.2, 0.05};
        if (pendingChange) {
            QCOMPARE(storeOf(made)->getAnnotation(fieldsOf(made, m_rig->contact("B")).at(0), field),
                     CQ::Result::Ok);
            QCOMPARE(field->setRect(moved), CQ::Result::Ok);
        } else {
            // The premise of the failing save: nothing to store and nothing A may fill.
            QVERIFY(!storeOf(made)->canCurrentUserFill());
        }
        QCOMPARE(made->hasChanges(), pendingChange);
        OpenMenu open(made);
        Menu& menu = *open.menu;
        menu.setHintStep(Menu::TLDocumentInfoButton(hint));
        const Menu::TLDocumentInfoMenuState before = menu.menuState();
        QSignalSpy errorAlerts(&menu, &Menu::showErrorAlert);
        QSignalSpy warnings(&menu, &Menu::showSendWarningAlert);
        QVERIFY(!menu.trySendDocument());
        QCOMPARE(texts(errorAlerts), errors);
        QCOMPARE(warnings.count(), 0);
        if (pendingChange)
            QVERIFY(field->getRect() == moved);
        else
            QVERIFY(!made->hasChanges());
        QCOMPARE(menu.menuState(), before);
    }

    // A opens a received document with an unset date of theirs and one of nobody's: from the
    // moment the editor has it, A's date holds today (what the field shows), nobody's stays
    // unset, and there is nothing to undo.
    void signersDateHeldOnOpen()
    {
        const auto document = received(QStringLiteral("4:0:to,4:1:none"));
        QVERIFY(document);
        const auto dateOf = [&](const CQ::Object::ID& id) {
            std::shared_ptr<CQ::Annotation> field;
            const auto date = storeOf(document)->getAnnotation(id, field) == CQ::Result::Ok
                                  ? std::dynamic_pointer_cast<CQ::DateAnnotation>(field)
                                  : nullptr;
            return date ? date->getDate() : std::int64_t(-1);
        };
        const auto mine = fieldsOf(document, EditorRig::me());
        const auto nobodys = fieldsOf(document, ParticipantID());
        QCOMPARE(mine.size(), std::size_t(1));
        QCOMPARE(nobodys.size(), std::size_t(1));
        QCOMPARE(dateOf(mine.front()), std::int64_t(0));

        const QDate before = QDate::currentDate();
        OpenMenu open(document);
        const QDate after = QDate::currentDate();
        const std::int64_t held = dateOf(mine.front());
        QVERIFY2(held == before.startOfDay().toSecsSinceEpoch() ||
                     held == after.startOfDay().toSecsSinceEpoch(),
                 qPrintable(QString::number(held)));
        QCOMPARE(dateOf(nobodys.front()), std::int64_t(0));
        QVERIFY(!open.model->canUndo());
    }

    // A signs their field of a received document that also has an empty field of nobody's: the
    // signature reaches the panel through the menu's relay, the hint stays Send; sending asks first
    // (warning, nothing sent); Yes sends, the menu moves to Signed and the server completes it.
    void signerWarningThenSend()
    {
        const auto document = received(QStringLiteral("1:0:to,5:0:none"));
        QVERIFY(document);
        OpenMenu open(document);
        Menu& menu = *open.menu;
        menu.subscribeToKernelEvents();
        QVERIFY(menu.listening());
        QCOMPARE(menu.menuState(), Menu::Signing);
        QCOMPARE(menu.hintStep(), Menu::Send);
        QCOMPARE(open.panel().signedAnnotationsCount(), 0);

        const auto mine = fieldsOf(document, EditorRig::me());
        QCOMPARE(mine.size(), std::size_t(1));
        std::shared_ptr<CQ::Annotation> field;
        QCOMPARE(storeOf(document)->getAnnotation(mine.front(), field), CQ::Result::Ok);
        const std::string drawing = signatureImage(m_folder.path());
        QVERIFY(!drawing.empty());
        QCOMPARE(std::dynamic_pointer_cast<CQ::SignatureAnnotation>(field)->setImage(drawing),
                 CQ::Result::Ok);
        CQ_TRY_COMPARE(open.panel().signedAnnotationsCount(), 1);
        QCOMPARE(menu.hintStep(), Menu::Send);

        QSignalSpy errors(&menu, &Menu::showErrorAlert);
        QSignalSpy warnings(&menu, &Menu::showSendWarningAlert);
        QSignalSpy sent(&menu, &Menu::documentSent);
        QVERIFY(!menu.trySendDocument());
        QCOMPARE(texts(warnings), QStringList{QString::fromUtf8(Menu::IncompleteWarningText)});
        QCOMPARE(errors.count(), 0);
        QCOMPARE(menu.menuState(), Menu::Signing);
        QCOMPARE(sent.count(), 0);

        QVERIFY(menu.forceSendDocument());
        // The document that went is named once, for the main window to tell.
        QCOMPARE(texts(sent), QStringList{QString::fromStdString(document->getName())});
        QCOMPARE(menu.menuState(), Menu::Signed);
        QCOMPARE(menu.hintStep(), Menu::Finish);
        CQ::Test::DemoModel& server = m_rig->editor().server().model();
        const CQ::Document::ID id = document->getID();
        QVERIFY(CQ::Test::waitFor(
            [&] {
                const auto held = server.document(id);
                return held && held->message.state() == corequill::STATE_COMPLETED;
            },
            ServerWait));
    }

    // A signer types a value too long for their text field's box (a thousand characters in a
    // field of 0.3 by 0.08 of the page): the field is filled but not complete; its row says why, the progress
    // does not count it, and neither Send nor the forced send goes (the menu tells why). Shortened, it counts
    // and the document goes.
    void valueTooLongForItsBoxIsNotComplete()
    {
        const auto document = received(QStringLiteral("3:0:to"));
        QVERIFY(document);
        OpenMenu open(document);
        Menu& menu = *open.menu;
        menu.subscribeToKernelEvents();
        QCOMPARE(menu.hintStep(), Menu::Send);
        const auto mine = fieldsOf(document, EditorRig::me());
        QCOMPARE(mine.size(), std::size_t(1));
        std::shared_ptr<CQ::Annotation> field;
        QCOMPARE(storeOf(document)->getAnnotation(mine.front(), field), CQ::Result::Ok);
        const auto text = std::dynamic_pointer_cast<CQ::TextAnnotation>(field);
        QVERIFY(text);
        const QString id = QString::fromStdString(mine.front().toString());

        std::string tooLong;
        while (tooLong.size() < 1000)
            tooLong += "The tenant pays the monthly rent on the first day of each month. ";
        tooLong.resize(1000);
        QCOMPARE(text->setText(tooLong), CQ::Result::Ok);
        open.panel().onAnnotationChanged(id);
        const int row = open.panel().indexOfAnnotationWithId(id);
        QVERIFY(row >= 0);
        const QModelIndex index = open.panel().index(row, 0);
        QVERIFY(!open.panel().data(index, AnnotationsPanelController::IsPlaceholderRole).toBool());
        QCOMPARE(open.panel().data(index, AnnotationsPanelController::IncompleteReasonRole).toString(),
                 QStringLiteral("too long for its box: shorten it"));
        QCOMPARE(open.panel().signedAnnotationsCount(), 0);

        QSignalSpy errors(&menu, &Menu::showErrorAlert);
        QSignalSpy sent(&menu, &Menu::documentSent);
        QVERIFY(!menu.trySendDocument());
        QVERIFY(!menu.forceSendDocument());
        const QString reason = QString::fromUtf8(Menu::TooLongAlertText);
        QCOMPARE(texts(errors), (QStringList{reason, reason}));
        QCOMPARE(sent.count(), 0);
        QCOMPARE(menu.menuState(), Menu::Signing);

        // The refused sends stored the long value; once it is pushed, the server's echo may put a
        // new copy of the field in the store: the user shortens the one the store holds then.
        QVERIFY(StepsRig::drainPushes());
        QCOMPARE(storeOf(document)->getAnnotation(mine.front(), field), CQ::Result::Ok);
        const auto shortened = std::dynamic_pointer_cast<CQ::TextAnnotation>(field);
        QVERIFY(shortened);
        QCOMPARE(shortened->setText("The tenant pays the rent."), CQ::Result::Ok);
        open.panel().onAnnotationChanged(id);
        QCOMPARE(open.panel().data(index, AnnotationsPanelController::IncompleteReasonRole).toString(),
                 QString());
        QCOMPARE(open.panel().signedAnnotationsCount(), 1);
        QVERIFY(menu.trySendDocument());
        QCOMPARE(sent.count(), 1);
    }

    // A signer presses Send while the document's file is still opening, a value of theirs too
    // long for its box: no value's fit is known before the pages are, so neither send goes and
    // the menu says to wait; once the pages are known, the value is refused as too long.
    void sendWhileTheFileOpensWaitsForThePages()
    {
        const auto document = received(QStringLiteral("3:0:to"));
        QVERIFY(document);
        const auto mine = fieldsOf(document, EditorRig::me());
        QCOMPARE(mine.size(), std::size_t(1));
        std::shared_ptr<CQ::Annotation> field;
        QCOMPARE(storeOf(document)->getAnnotation(mine.front(), field), CQ::Result::Ok);
        std::string tooLong;
        while (tooLong.size() < 1000)
            tooLong += "The tenant pays the monthly rent on the first day of each month. ";
        QCOMPARE(std::dynamic_pointer_cast<CQ::TextAnnotation>(field)->setText(tooLong), CQ::Result::Ok);

        // The open held on the render thread until the sends have been tried.
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
        const auto letGo = [&] {
            const std::lock_guard<std::mutex> lock(mutex);
            released = true;
            changed.notify_all();
        };
        OpenMenu open(document, [&](int page, double) {
            if (page != -1)
                return;
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait_for(lock, CQ::Test::scaled(std::chrono::seconds(60)), [&] { return released; });
        });
        // A failed check lets the open go before the menu closes.
        const auto release = qScopeGuard(letGo);
        Menu& menu = *open.menu;
        QVERIFY(open.editor->isPDFOpening());
        QCOMPARE(menu.hintStep(), Menu::Send);
        QSignalSpy errors(&menu, &Menu::showErrorAlert);
        QSignalSpy sent(&menu, &Menu::documentSent);
        QVERIFY(!menu.trySendDocument());
        QVERIFY(!menu.forceSendDocument());
        const QString opening =
            QStringLiteral("The document is still opening: send it once its pages are shown");
        QCOMPARE(texts(errors), (QStringList{opening, opening}));

        letGo();
        QVERIFY(EditorRig::pdfOpened(*open.editor));
        QVERIFY(!menu.trySendDocument());
        QCOMPARE(errors.count(), 3);
        QCOMPARE(errors.last().at(0).toString(),
                 QStringLiteral("A text you typed is too long for its box: shorten it before you finish"));
        QCOMPARE(sent.count(), 0);
        QCOMPARE(menu.menuState(), Menu::Signing);
    }

    void receivedValuesCheckedBeforeSend_data()
    {
        QTest::addColumn<QString>("fields");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("rowReason");
        QTest::addColumn<QString>("alert");
        QTest::newRow("own text from elsewhere holding Thai")
            << "3:0:to" << QString::fromUtf8("สวัสดี ครับ")
            << QString::fromUtf8("“ส” (U+0E2A) cannot be drawn in a document: remove it")
            << QString::fromUtf8("A text you typed holds “ส” (U+0E2A), which cannot be drawn in a "
                                 "document: remove it before you finish");
        QTest::newRow("own date filled on opening, its box too narrow")
            << "4:0:to:0.05" << QString() << QStringLiteral("its box is too small for the date")
            << QStringLiteral("A date box is too small for its date, and only the document's author could "
                              "make it larger: the document cannot be sent");
        QTest::newRow("the sender's own text too long for its box")
            << "3:0:to,3:0:from:0.05" << QStringLiteral("Jane Smith, 42 Elm Street") << QString()
            << QStringLiteral("A text someone else filled in cannot be drawn in the document as it shows: "
                              "the document cannot be sent");
    }

    // A signer's document holds a value the outputs would not draw as the editor shows it,
    // which came from elsewhere rather than through the text window: a text of theirs holding
    // Thai (no output font has it), their own date, filled with today when the editor opened
    // the document, in a box too narrow for it at the smallest size, or the sender's own text,
    // filled before it sent the document, too long for its box. Their own field is filled but not complete
    // (its row says why, the progress does not count it); neither send goes, and the menu says why.
    void receivedValuesCheckedBeforeSend()
    {
        QFETCH(QString, fields);
        QFETCH(QString, text);
        QFETCH(QString, rowReason);
        QFETCH(QString, alert);
        const auto document = received(fields);
        QVERIFY(document);
        const auto mine = fieldsOf(document, EditorRig::me());
        QCOMPARE(mine.size(), std::size_t(1));
        std::shared_ptr<CQ::Annotation> field;
        QCOMPARE(storeOf(document)->getAnnotation(mine.front(), field), CQ::Result::Ok);
        if (const auto own = std::dynamic_pointer_cast<CQ::TextAnnotation>(field))
            QCOMPARE(own->setText(text.toStdString()), CQ::Result::Ok);

        OpenMenu open(document);
        Menu& menu = *open.menu;
        QCOMPARE(menu.hintStep(), Menu::Send);
        const QString id = QString::fromStdString(mine.front().toString());
        open.panel().onAnnotationChanged(id);
        const int row = open.panel().indexOfAnnotationWithId(id);
        QVERIFY(row >= 0);
        const QModelIndex index = open.panel().index(row, 0);
        QVERIFY(!open.panel().data(index, AnnotationsPanelController::IsPlaceholderRole).toBool());
        QCOMPARE(open.panel().data(index, AnnotationsPanelController::IncompleteReasonRole).toString(),
                 rowReason);
        QCOMPARE(open.panel().signedAnnotationsCount(), rowReason.isEmpty() ? 1 : 0);

        QSignalSpy errors(&menu, &Menu::showErrorAlert);
        QSignalSpy warnings(&menu, &Menu::showSendWarningAlert);
        QSignalSpy sent(&menu, &Menu::documentSent);
        QVERIFY(!menu.trySendDocument());
        QVERIFY(!menu.forceSendDocument());
        QCOMPARE(texts(errors), (QStringList{alert, alert}));
        QCOMPARE(warnings.count(), 0);
        QCOMPARE(sent.count(), 0);
        QCOMPARE(menu.menuState(), Menu::Signing);
    }

    void draftValuesCheckedBeforeSend_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("authors");
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("width");
        QTest::addColumn<QString>("alert");
        const QString dateBox =
            QStringLiteral("A date box is too small for its date: make it larger before you send");
        QTest::newRow("B's date, unset, in a narrow box") << 4 << false << QString() << 0.05 << dateBox;
        QTest::newRow("A's own date in a narrow box") << 4 << true << QString() << 0.05 << dateBox;
        QTest::newRow("A's own text holding Thai")
            << 3 << true << QString::fromUtf8("ราคา 100") << 0.3
            << QString::fromUtf8("A text you typed holds “ร” (U+0E23), which cannot be drawn in a "
                                 "document: remove it before you finish");
        QTest::newRow("B's date, unset, in a box that holds any date")
            << 4 << false << QString() << 0.12 << QString();
    }

    // The author sends a draft whose outputs would draw a value not as the editor shows it, or
    // whose date box is too small for the date a signer's field will be filled with: a date box
    // of B's or of A's own (A's dated), or A's own text holding Thai. The send is refused with
    // the reason; a date box that holds any date of the year lets it go.
    void draftValuesCheckedBeforeSend()
    {
        QFETCH(int, kind);
        QFETCH(bool, authors);
        QFETCH(QString, text);
        QFETCH(double, width);
        QFETCH(QString, alert);
        const auto document = m_rig->draftWithSigner("B");
        QVERIFY2(document, qPrintable(m_rig->error()));
        const ParticipantID owner = authors ? EditorRig::me() : m_rig->contact("B");
        const CQ::Object::ID id =
            EditorRig::placeField(*document, kind, 0, owner, CQ::Rect{0.1, 0.1, width, 0.05});
        QVERIFY(!id.isZero());
        std::shared_ptr<CQ::Annotation> field;
        QCOMPARE(storeOf(document)->getAnnotation(id, field), CQ::Result::Ok);
        if (const auto date = std::dynamic_pointer_cast<CQ::DateAnnotation>(field); date && authors)
            QCOMPARE(date->setDate(QDate(2026, 5, 28).startOfDay().toSecsSinceEpoch()), CQ::Result::Ok);
        if (const auto typed = std::dynamic_pointer_cast<CQ::TextAnnotation>(field))
            QCOMPARE(typed->setText(text.toStdString()), CQ::Result::Ok);

        OpenMenu open(document);
        Menu& menu = *open.menu;
        QCOMPARE(menu.hintStep(), Menu::Send);
        QSignalSpy errors(&menu, &Menu::showErrorAlert);
        QSignalSpy sent(&menu, &Menu::documentSent);
        if (alert.isEmpty()) {
            QVERIFY(menu.trySendDocument());
            QCOMPARE(errors.count(), 0);
            QCOMPARE(sent.count(), 1);
            return;
        }
        QVERIFY(!menu.trySendDocument());
        QCOMPARE(texts(errors), QStringList{alert});
        QCOMPARE(sent.count(), 0);
        QCOMPARE(menu.menuState(), Menu::Prepeared);
    }

    void notReadyMessages_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<QStringList>("errors");
        QTest::newRow("own field empty") << "received" << QStringList{QString::fromUtf8(Menu::FillAllText)};
        QTest::newRow("nothing of one's own empty") << "draft, B without fields" << QStringList{};
    }

    // Sending while not ready: a signer with an empty field of their own is told to fill it; an
    // author whose signer has no field yet (nothing of the author's is empty) gets false and no
    // message. Nothing is sent.
    void notReadyMessages()
    {
        QFETCH(QString, document);
        QFETCH(QStringList, errors);
        const auto made = make(document);
        QVERIFY(made);
        const CQ::Document::State state = made->getState();
        OpenMenu open(made);
        Menu& menu = *open.menu;
        QCOMPARE(menu.hintStep(), Menu::Send);
        const Menu::TLDocumentInfoMenuState before = menu.menuState();
        QSignalSpy errorAlerts(&menu, &Menu::showErrorAlert);
        QSignalSpy warnings(&menu, &Menu::showSendWarningAlert);
        QVERIFY(!menu.trySendDocument());
        QCOMPARE(texts(errorAlerts), errors);
        QCOMPARE(warnings.count(), 0);
        QCOMPARE(menu.menuState(), before);
        QCOMPARE(made->getState(), state);
    }

    // The signer choice of a field: the field goes to the chosen participant as one undoable
    // step, the editor hears of it at once, and through the menu's relay the panel counts the new
    // owner among the signers with fields; an unknown or malformed identifier changes nothing.
    void annotationOwnerFromSignerChoice()
    {
        const auto document = m_rig->draftWithSigner("B");
        QVERIFY2(document, qPrintable(m_rig->error()));
        QVERIFY(EditorRig::addSigner(*document, m_rig->email("C"), CQ::Color{1, 2, 3, 255}));
        const CQ::Object::ID free =
            EditorRig::placeField(*document, CQ::AnnotationData::TypeDate, 1,
                                  CQ::DocumentParticipant::noParticipant(), CQ::Rect{0.5, 0.5, 0.2, 0.05});
        QVERIFY(!free.isZero());
        OpenMenu open(document);
        Menu& menu = *open.menu;
        menu.subscribeToKernelEvents();
        open.panel().setTotalDocumentParticipantsCount();
        open.panel().setWithAssignedAnnotationsSignersCount();
        QCOMPARE(open.panel().getTotalDocumentParticipantsCount(), 2);
        QCOMPARE(open.panel().getWithAssignedAnnotationsSignersCount(), 1);
        const ParticipantID carol = m_rig->contact("C");
        // The editor hears of a field only on a page it shows. Its own relay reports later
        // (queued), so a report right after the choice is the menu's.
        TLPageItem page;
        page.setController(open.editor.get());
        page.setPageIndex(1);
        QSignalSpy editorHeard(open.editor.get(), &TLDocumentController::canUndoChanged);

        for (const QString& unknown : {QString::fromStdString(CQ::Object::ID::generate().toString()),
                                       QStringLiteral("not an identifier")}) {
            emit menu.chooseSignerController()->signerChosenForAnnotation(carol, unknown);
            QCOMPARE(editorHeard.count(), 0);
        }
        QVERIFY(fieldsOf(document, carol).empty());

        const QString id = QString::fromStdString(free.toString());
        emit menu.chooseSignerController()->signerChosenForAnnotation(carol, id);
        QCOMPARE(fieldsOf(document, carol), std::vector<CQ::Object::ID>{free});
        QCOMPARE(editorHeard.count(), 1);
        CQ_TRY_COMPARE(open.panel().getWithAssignedAnnotationsSignersCount(), 2);

        std::shared_ptr<CQ::Annotation> field;
        QCOMPARE(storeOf(document)->getAnnotation(free, field), CQ::Result::Ok);
        QVERIFY(field->canUndo());
        QCOMPARE(field->undo(), CQ::Result::Ok);
        QCOMPARE(field->getOwner(), CQ::DocumentParticipant::noParticipant());
    }

    // Another device of A's invites Carol with a field into A's pushed draft: the participant
    // events reach the panel's counters and the information panel; a DocumentStateChanged refreshes the
    // panel.
    void remoteParticipantAndDocumentEvents()
    {
        const auto document = m_rig->draftWithSigner("B");
        QVERIFY2(document, qPrintable(m_rig->error()));
        QCOMPARE(document->changeName("invited elsewhere"), CQ::Result::Ok);
        QVERIFY(StepsRig::drainPushes());
        OpenMenu open(document);
        Menu& menu = *open.menu;
        menu.subscribeToKernelEvents();
        DocumentInfoController& information = *menu.documentInfoController();
        information.fillData();
        QVERIFY(StepsRig::settle([&] { return !information.busy(); }));
        QCOMPARE(information.signersModel()->rowCount(), 1);
        QCOMPARE(open.panel().getTotalDocumentParticipantsCount(), 1);
        QCOMPARE(open.panel().getWithAssignedAnnotationsSignersCount(), 1);

        QVERIFY2(m_received->inviteFromAnotherDevice(QString::fromStdString(document->getName()),
                                                     QString::fromStdString(m_rig->email("C")),
                                                     QStringLiteral("1:0:to"), ServerWait),
                 qPrintable(m_received->error()));
        CQ_TRY_COMPARE_WITH_TIMEOUT(open.panel().getTotalDocumentParticipantsCount(), 2, PullWait);
        CQ_TRY_COMPARE_WITH_TIMEOUT(open.panel().getWithAssignedAnnotationsSignersCount(), 2, PullWait);
        QVERIFY(StepsRig::settle([&] { return !information.busy(); }));
        CQ_TRY_COMPARE_WITH_TIMEOUT(information.signersModel()->rowCount(), 2, PullWait);

        QSignalSpy loaded(&information, &DocumentInfoController::dataLoaded);
        StepsRig::pushEvent(CQ::DocumentEventImpl({0, CQ::EventKind::DocumentStateChanged}, document->getID(),
                                                  EditorRig::me()));
        // Only the menu's delivery: the panel's fetch is then out and its report still queued.
        QCoreApplication::sendPostedEvents(&menu, QEvent::MetaCall);
        QVERIFY(information.busy());
        QVERIFY(StepsRig::settle([&] { return !information.busy(); }));
        QCOMPARE(loaded.count(), 1);
    }
};

QTEST_MAIN(StepMenuTest)
#include "StepMenuTest.moc"
