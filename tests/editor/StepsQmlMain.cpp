// The editor steps' QML: cases in stepsqml/ (tst_participants.qml, tst_finish.qml,
// tst_documentinfo.qml, tst_stepmenu.qml, tst_welcome.qml,
// tst_fillprogress.qml). This file starts the application, the
// development server and the demo account and publishes "fixture": the participants, summary and
// information-panel controllers bound to drafts made for the run (signers B and C, observer D)
// and to a document sent through the kernel, a step menu over a draft of its own and a signer's
// fields panel over another; the summary over a draft another account shared with this one; and
// "messageBoxes", which records and ends each message box shown. The fixture also writes the
// summary draft's message from another device of the demo account, through the server.
#include "Editor/Steps/AnnotationsPanelController.h"
#include "Editor/Steps/AuthorDocInfoController.h"
#include "Editor/Steps/DocumentInfoController.h"
#include "Editor/Steps/ManageParticipantsController.h"
#include "Editor/Steps/TLDocumentInfoController.h"
#include "EditorQuickTest.h"
#include "Models/DocumentModel.h"
#include "ReceivedDocuments.h"
#include "StepsRig.h"
#include "documents/AnnotationStore.h"
#include "documents/DateAnnotation.h"
#include "documents/DocumentContent.h"
#include "documents/DocumentImpl.h"
#include "foundation/Crypto.h"
#include "protocol/ProtoConversions.h"
#include "records/AnnotationData.h"
#include "records/ContactInfo.h"
#include "records/Document.h"
#include "session/Contacts.h"
#include "storage/EventsStorage.h"
#include "storage/Storage.h"
#include "support/DemoModel.h"
#include "support/DemoServer.h"
#include "support/PumpIdle.h"
#include "support/shell/MessageBoxWatcher.h"
#include "support/shell/QuickFind.h"

#include <ctime>
#include <memory>
#include <optional>
#include <thread>

#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

/// The three step controllers over documents of a StepsRig: the participants step and the
/// summary each over a draft of their own, the information panel over the sent document; and
/// the step menu (no editor controller) over a third draft, its sub-controllers bound.
class StepsFixture final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString error READ error CONSTANT)
    Q_PROPERTY(ManageParticipantsController* participants READ participants CONSTANT)
    Q_PROPERTY(AuthorDocInfoController* summary READ summary CONSTANT)
    /// The summary over a draft of the server's signer account to which it invited this one.
    Q_PROPERTY(AuthorDocInfoController* sharedSummary READ sharedSummary CONSTANT)
    Q_PROPERTY(DocumentInfoController* info READ info CONSTANT)
    /// An information controller over the sent document that nothing has filled yet (the
    /// welcome window's), and its author's name as the server knows it.
    Q_PROPERTY(DocumentInfoController* welcomeInfo READ welcomeInfo CONSTANT)
    Q_PROPERTY(QString authorName READ authorName CONSTANT)
    Q_PROPERTY(TLDocumentInfoController* menu READ menu CONSTANT)
    /// A fields panel in signer mode over a draft with a signature, a text and a date of the
    /// signed-in user's, the date filled (as the editor fills it on opening).
    Q_PROPERTY(AnnotationsPanelController* signerPanel READ signerPanel CONSTANT)

public:
    [[nodiscard]] QString error() const { return m_error; }
    [[nodiscard]] ManageParticipantsController* participants() const { return m_participants.get(); }
    [[nodiscard]] AuthorDocInfoController* summary() const { return m_summary.get(); }
    [[nodiscard]] AuthorDocInfoController* sharedSummary() const { return m_sharedSummary.get(); }
    [[nodiscard]] DocumentInfoController* info() const { return m_info.get(); }
    [[nodiscard]] TLDocumentInfoController* menu() const { return m_menu.get(); }
    [[nodiscard]] DocumentInfoController* welcomeInfo() const { return m_welcomeInfo.get(); }
    [[nodiscard]] QString authorName() const { return m_authorName; }
    [[nodiscard]] AnnotationsPanelController* signerPanel() const { return m_signerPanel.get(); }

    /// Runs the controllers' pool work and queued reports until all three are idle; false when
    /// that did not happen.
    Q_INVOKABLE bool settle() const
    {
        return CQ::Test::StepsRig::settle([this] {
            return (!m_participants || !m_participants->suggestionsPending()) &&
                   (!m_summary || !m_summary->preparing()) &&
                   (!m_sharedSummary || !m_sharedSummary->preparing()) && (!m_info || !m_info->busy()) &&
                   (!m_welcomeInfo || !m_welcomeInfo->busy());
        });
    }

    /// The e-mail of a stored contact ("B", "C", "D", "O'Brien", "a_b", "100% sure").
    Q_INVOKABLE QString storedEmail(const QString& name) const
    {
        return m_rig ? QString::fromStdString(m_rig->email(name.toStdString())) : QString();
    }

    /// Stores the author (the demo account) in the address book by e-mail alone, without a name,
    /// as the server answers (on a joined thread: saving asks it); false when not stored.
    Q_INVOKABLE bool storeAuthorWithoutName() const
    {
        CQ::DocumentParticipant::ID saved;
        std::thread([&saved] {
            const CQ::ContactInfo card("", "", "", CQ::Test::DemoModel::DemoLogin, "");
            saved = CQ::Contacts::getInstance()->saveContact(card, false);
        }).join();
        return !saved.isNone();
    }

    /// The summary draft's message is the same here and on the server, and this device has no
    /// change of it waiting for the server's answer.
    Q_INVOKABLE bool messageSettled()
    {
        const auto note = storedNote();
        const CQ::Object::ID id = m_summary->docModel()->document()->getID();
        const auto events = CQ::Storage::getInstance()->eventsStorage();
        return note && events && !events->isDocumentHeld(CQ::DocumentHold::Note, id) &&
               CQ::Test::pumpIsIdle() &&
               CQ::Crypto::decryptText(note->string_data(), summaryKey()) ==
                   m_summary->docModel()->message().toStdString();
    }

    /// The demo account's other device (a phone) gives the summary's draft the message `text`
    /// through the server, whose push brings the change here; false when the server did not take
    /// it.
    Q_INVOKABLE bool phoneWritesMessage(const QString& text)
    {
        using CQ::Test::DemoModel;
        auto& server = m_rig->editor().server();
        const auto login = server.model().accountAction({{"action", "login"},
                                                         {"login", DemoModel::DemoLogin},
                                                         {"password", DemoModel::DemoPassword},
                                                         {"deviceid", "steps-phone"}});
        const std::string session = login.body.value("session", std::string());
        auto note = storedNote();
        if (session.empty() || !note)
            return false;
        note->set_string_data(CQ::Crypto::encryptText(text.toStdString(), summaryKey()));
        corequill::CoreQuillRequest request;
        request.set_message_type(corequill::CQ_DOCUMENT_FIELD_UPDATE);
        request.set_session_id(session);
        auto* body = request.mutable_document_field_update();
        CQ::idToProto(m_summary->docModel()->document()->getID(), *body->mutable_document_id());
        *body->add_fields() = *note;
        const auto answer = server.protocolRequest(request).reply.document_field_update();
        return answer.status_size() == 1 && answer.status(0).error_code() == 200;
    }

    /// Saves what `item`'s window shows as the screenshot `name`; its path, empty when not saved.
    Q_INVOKABLE QString shoot(QQuickItem* item, const QString& name) const
    {
        return CQ::Test::Quick::saveScreenshot(item ? item->window() : nullptr, name);
    }

public slots:
    // Quick Test's hooks (called by name).
    void applicationAvailable()
    {
        if (!CQ::Test::startRig(m_folder, m_rig, m_error))
            return;
        const auto participantsDraft = m_rig->draftWithBCD();
        const auto summaryDraft = m_rig->draftWithBCD();
        const auto sent = m_rig->sentDocument();
        const auto menuDraft = m_rig->draftWithBCD();
        const auto signerDraft = m_rig->draftWithSigner("B");
        if (!participantsDraft || !summaryDraft || !sent || !menuDraft || !signerDraft) {
            m_error = m_rig->error();
            return;
        }
        if (!ownFieldsWithDateFilled(*signerDraft)) {
            m_error = QStringLiteral("the signed-in user's fields were not placed");
            return;
        }
        CQ::Test::ReceivedDocuments received(m_folder.path());
        const auto sharedDraft = received.sharedDraft(QStringLiteral("3:0:to"), SharedDraftWait);
        if (!sharedDraft) {
            m_error = received.error();
            return;
        }
        m_participants = std::make_unique<ManageParticipantsController>();
        m_participants->setConnectivity(nullptr);
        m_participants->setDocModel(CQ::Test::EditorRig::modelOf(participantsDraft));
        m_summary = std::make_unique<AuthorDocInfoController>();
        m_summary->setDocModel(CQ::Test::EditorRig::modelOf(summaryDraft));
        m_sharedSummary = std::make_unique<AuthorDocInfoController>();
        m_sharedSummary->setDocModel(CQ::Test::EditorRig::modelOf(sharedDraft));
        m_info = std::make_unique<DocumentInfoController>();
        m_info->setDocModel(CQ::Test::EditorRig::modelOf(sent));
        m_welcomeInfo = std::make_unique<DocumentInfoController>();
        m_welcomeInfo->setDocModel(CQ::Test::EditorRig::modelOf(sent));
        if (const auto author = m_rig->editor().server().model().account(CQ::Test::DemoModel::DemoUserID))
            m_authorName = QString::fromStdString(author->firstName + ' ' + author->lastName);
        m_menu = std::make_unique<TLDocumentInfoController>(nullptr, CQ::Test::EditorRig::modelOf(menuDraft));
        m_menu->bindSubControllers();
        m_signerPanel = std::make_unique<AnnotationsPanelController>();
        m_signerPanel->setDocModel(CQ::Test::EditorRig::modelOf(signerDraft));
        m_signerPanel->setFillMode(AnnotationsPanelController::FillMode_Signer);
    }

    void qmlEngineAvailable(QQmlEngine* engine)
    {
        CQ::Test::QmlWarningCheck::watch(engine);
        engine->rootContext()->setContextProperty(QStringLiteral("fixture"), this);
        engine->rootContext()->setContextProperty(QStringLiteral("messageBoxes"), &m_messageBoxes);
    }

    void cleanupTestCase()
    {
        m_menu.reset();
        m_signerPanel.reset();
        m_participants.reset();
        m_summary.reset();
        m_sharedSummary.reset();
        m_info.reset();
        m_welcomeInfo.reset();
        (void)settle();
        m_rig.reset();
    }

private:
    /// How long the other account's device has to make, share and deliver its draft.
    static constexpr int SharedDraftWait = 120000;

    /// The summary draft's message field as the server holds it; none when it has none.
    std::optional<corequill::DocumentField> storedNote()
    {
        const auto stored =
            m_rig->editor().server().model().document(m_summary->docModel()->document()->getID());
        if (stored) {
            for (const auto& field : stored->message.fields()) {
                if (field.field_type() == corequill::PROPERTY_NOTE)
                    return field;
            }
        }
        return std::nullopt;
    }

    /// The content key of the summary's draft, which enciphers its texts on the server.
    std::string summaryKey() const
    {
        const auto draft = std::dynamic_pointer_cast<CQ::DocumentImpl>(m_summary->docModel()->document());
        return draft ? draft->getEncryptionKey() : std::string();
    }

    /// A signature, a text and a date of the signed-in user's on `draft`, the date filled.
    static bool ownFieldsWithDateFilled(CQ::Document& draft)
    {
        using Rig = CQ::Test::EditorRig;
        const CQ::Object::ID date =
            Rig::placeField(draft, CQ::AnnotationData::TypeDate, 0, Rig::me(), {0.5, 0.1, 0.2, 0.05});
        if (date.isZero() ||
            Rig::placeField(draft, CQ::AnnotationData::TypeSignature, 0, Rig::me(), {0.5, 0.3, 0.2, 0.05})
                .isZero() ||
            Rig::placeField(draft, CQ::AnnotationData::TypeText, 1, Rig::me(), {0.5, 0.5, 0.2, 0.05})
                .isZero())
            return false;
        std::shared_ptr<CQ::Annotation> field;
        if (draft.getContent()->getAnnotationStore()->getAnnotation(date, field) != CQ::Result::Ok)
            return false;
        const auto asDate = std::dynamic_pointer_cast<CQ::DateAnnotation>(field);
        return asDate && asDate->setDate(static_cast<std::int64_t>(std::time(nullptr))) == CQ::Result::Ok;
    }

    QTemporaryDir m_folder;
    std::optional<CQ::Test::StepsRig> m_rig;
    std::unique_ptr<ManageParticipantsController> m_participants;
    std::unique_ptr<AuthorDocInfoController> m_summary;
    std::unique_ptr<AuthorDocInfoController> m_sharedSummary;
    std::unique_ptr<DocumentInfoController> m_info;
    std::unique_ptr<DocumentInfoController> m_welcomeInfo;
    QString m_authorName;
    std::unique_ptr<TLDocumentInfoController> m_menu;
    std::unique_ptr<AnnotationsPanelController> m_signerPanel;
    MessageBoxWatcher m_messageBoxes;
    QString m_error;
};

int main(int argc, char** argv)
{
    return CQ::Test::runEditorQuickTests<StepsFixture>(argc, argv, "StepsQml", QUICK_TEST_SOURCE_DIR);
}

#include "StepsQmlMain.moc"
