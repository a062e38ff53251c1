// The editor steps' QML: cases in stepsqml/ (tst_participants.qml, tst_finish.qml,
// tst_documentinfo.qml, tst_stepmenu.qml, tst_welcome.qml,
// tst_fillprogress.qml). This file starts the application, the
// development server and the demo account and publishes "fixture": the participants, summary and
// information-panel controllers bound to drafts made for the run (signers B and C, observer D)
// and to a document sent through the kernel, and a step menu over a draft of its own; and
// "messageBoxes", which records and ends each message box shown.
#include "Editor/Steps/AuthorDocInfoController.h"
#include "Editor/Steps/DocumentInfoController.h"
#include "Editor/Steps/ManageParticipantsController.h"
#include "Editor/Steps/TLDocumentInfoController.h"
#include "EditorQuickTest.h"
#include "Models/DocumentModel.h"
#include "StepsRig.h"
#include "support/DemoModel.h"
#include "support/DemoServer.h"
#include "support/shell/MessageBoxWatcher.h"

#include <memory>
#include <optional>

#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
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
    Q_PROPERTY(DocumentInfoController* info READ info CONSTANT)
    /// An information controller over the sent document that nothing has filled yet (the
    /// welcome window's), and its author's name as the server knows it.
    Q_PROPERTY(DocumentInfoController* welcomeInfo READ welcomeInfo CONSTANT)
    Q_PROPERTY(QString authorName READ authorName CONSTANT)
    Q_PROPERTY(TLDocumentInfoController* menu READ menu CONSTANT)

public:
    [[nodiscard]] QString error() const { return m_error; }
    [[nodiscard]] ManageParticipantsController* participants() const { return m_participants.get(); }
    [[nodiscard]] AuthorDocInfoController* summary() const { return m_summary.get(); }
    [[nodiscard]] DocumentInfoController* info() const { return m_info.get(); }
    [[nodiscard]] TLDocumentInfoController* menu() const { return m_menu.get(); }
    [[nodiscard]] DocumentInfoController* welcomeInfo() const { return m_welcomeInfo.get(); }
    [[nodiscard]] QString authorName() const { return m_authorName; }

    /// Runs the controllers' pool work and queued reports until all three are idle; false when
    /// that did not happen.
    Q_INVOKABLE bool settle() const
    {
        return CQ::Test::StepsRig::settle([this] {
            return (!m_participants || !m_participants->suggestionsPending()) &&
                   (!m_summary || !m_summary->preparing()) && (!m_info || !m_info->busy()) &&
                   (!m_welcomeInfo || !m_welcomeInfo->busy());
        });
    }

    /// The e-mail of a stored contact ("B", "C", "D", "O'Brien", "a_b", "100% sure").
    Q_INVOKABLE QString storedEmail(const QString& name) const
    {
        return m_rig ? QString::fromStdString(m_rig->email(name.toStdString())) : QString();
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
        if (!participantsDraft || !summaryDraft || !sent || !menuDraft) {
            m_error = m_rig->error();
            return;
        }
        m_participants = std::make_unique<ManageParticipantsController>();
        m_participants->setConnectivity(nullptr);
        m_participants->setDocModel(CQ::Test::EditorRig::modelOf(participantsDraft));
        m_summary = std::make_unique<AuthorDocInfoController>();
        m_summary->setDocModel(CQ::Test::EditorRig::modelOf(summaryDraft));
        m_info = std::make_unique<DocumentInfoController>();
        m_info->setDocModel(CQ::Test::EditorRig::modelOf(sent));
        m_welcomeInfo = std::make_unique<DocumentInfoController>();
        m_welcomeInfo->setDocModel(CQ::Test::EditorRig::modelOf(sent));
        if (const auto author = m_rig->editor().server().model().account(CQ::Test::DemoModel::DemoUserID))
            m_authorName = QString::fromStdString(author->firstName + ' ' + author->lastName);
        m_menu = std::make_unique<TLDocumentInfoController>(nullptr, CQ::Test::EditorRig::modelOf(menuDraft));
        m_menu->bindSubControllers();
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
        m_participants.reset();
        m_summary.reset();
        m_info.reset();
        m_welcomeInfo.reset();
        (void)settle();
        m_rig.reset();
    }

private:
    QTemporaryDir m_folder;
    std::optional<CQ::Test::StepsRig> m_rig;
    std::unique_ptr<ManageParticipantsController> m_participants;
    std::unique_ptr<AuthorDocInfoController> m_summary;
    std::unique_ptr<DocumentInfoController> m_info;
    std::unique_ptr<DocumentInfoController> m_welcomeInfo;
    QString m_authorName;
    std::unique_ptr<TLDocumentInfoController> m_menu;
    MessageBoxWatcher m_messageBoxes;
    QString m_error;
};

int main(int argc, char** argv)
{
    return CQ::Test::runEditorQuickTests<StepsFixture>(argc, argv, "StepsQml", QUICK_TEST_SOURCE_DIR);
}

#include "StepsQmlMain.moc"
