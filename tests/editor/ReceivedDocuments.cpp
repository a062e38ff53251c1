/*
 * Has a second program, signed in on its own, create or change documents on the server, and brings
 * the new ones into this process's session. The child process reports a document identifier in its
 * output; the receiving side then polls the document manager until that document has the expected
 * state, asks for its content and waits until the PDF is local. The session must already be
 * running, which the test base at the end ensures by starting its rig first. A failing step leaves
 * its text in one shared error string that a later success does not clear, so the string counts
 * only after a failure.
 */
#include "ReceivedDocuments.h"

#include "App/ShellSetup.h"
#include "Services/ServerProfile.h"
#include "StepsRig.h"
#include "documents/DocumentContent.h"
#include "documents/DocumentManager.h"
#include "support/DemoModel.h"
#include "support/QtWaits.h"
#include "support/TestPdf.h"
#include "support/qtpdf/PdfFixtures.h"

#include <optional>
#include <vector>

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

namespace CQ::Test {

namespace {

// Runs the second device signed in as `login` with its own data folder, doing `action`, while
// this event loop keeps running: the identifier it printed ("done <id>"; the zero identifier
// when it printed none), or nothing with `error` set.
std::optional<Object::ID> runDevice(const QString& login, const QString& password, const QString& dataFolder,
                                    const QStringList& action, int timeoutMs, QString& error)
{
    QProcess device;
    // Error output joins the normal output, so a failure text carries both; the result line is
    // picked out by its prefix.
    device.setProcessChannelMode(QProcess::MergedChannels);
    // The device identifier is the data folder's last name: a folder ending in "sender-received-1"
    // signs in as device "sender-received-1", so a new folder also means a new device.
    device.start(QStringLiteral(CQ_SECOND_DEVICE),
                 QStringList{QStringLiteral("--profile"),
                             qEnvironmentVariable(ServerProfile::EnvironmentVariable),
                             QStringLiteral("--login"), login, QStringLiteral("--password"), password,
                             QStringLiteral("--data"), dataFolder, QStringLiteral("--device-id"),
                             QFileInfo(dataFolder).fileName()} +
                     action);
    if (!device.waitForStarted(CQ::Test::waitMs())) {
        error = device.errorString();
        return std::nullopt;
    }
    const bool ended = CQ::Test::waitFor([&] { return device.state() == QProcess::NotRunning; }, timeoutMs);
    if (!ended) {
        // Killed and then waited for, so that the process is gone and its last output can be read
        // before `device` is destroyed.
        device.kill();
        device.waitForFinished(CQ::Test::waitMs());
    }
    const QString output = QString::fromLocal8Bit(device.readAll());
    // The exit code means something only after a normal exit, so the exit status is tested before
    // it.
    if (!ended || device.exitStatus() != QProcess::NormalExit || device.exitCode() != 0) {
        error =
            QStringLiteral("the second device (%1) failed: %2").arg(action.join(QLatin1Char(' ')), output);
        return std::nullopt;
    }
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        // The prefix is five characters long, which mid(5) cuts off; trimmed() drops a carriage
        // return left by the split at '\n'. The first such line wins.
        if (line.startsWith(QLatin1String("done ")))
            return Object::ID::fromString(line.mid(5).trimmed().toStdString());
    }
    // A clean run without an identifier is still a success here: receive() turns the zero
    // identifier into an error, inviteFromAnotherDevice() accepts it.
    return Object::ID();
}

} // namespace

ReceivedDocuments::ReceivedDocuments(const QString& folder)
    : m_folder(folder)
{}

std::shared_ptr<Document> ReceivedDocuments::send(const QString& fields, int timeoutMs)
{
    return receive(QStringLiteral("send"), fields, timeoutMs);
}

std::shared_ptr<Document> ReceivedDocuments::sharedDraft(const QString& fields, int timeoutMs)
{
    return receive(QStringLiteral("share"), fields, timeoutMs);
}

std::shared_ptr<Document> ReceivedDocuments::receive(const QString& action, const QString& fields,
                                                     int timeoutMs)
{
    // One budget for the device and both waits below: if the device takes 50 of 120 seconds, about
    // 70 are left for the document to arrive and its content to load.
    const Deadline deadline{std::chrono::milliseconds(timeoutMs)};
    // A shared draft stays one; a sent document arrives being signed.
    const Document::State state =
        action == QLatin1String("send") ? Document::StateSigning : Document::StateDraft;
    // Counted up before anything can fail, so a retry never meets the files of a failed attempt.
    // The first call writes received-1.pdf and uses the folder sender-received-1.
    const QString name = QStringLiteral("received-%1").arg(++m_sent);
    const QDir folder(m_folder);
    // Three pages as the rig's drafts have them, the second turned.
    std::vector<TestPdfPage> pages(3);
    // A black rectangle, 200 x 100 points, with its lower left corner at (72, 600).
    for (auto& page : pages)
        page.content = "0 0 0 rg 72 600 200 100 re f";
    pages[1].rotate = 90;
    const QString pdf = folder.filePath(name + QStringLiteral(".pdf"));
    if (!PdfFixtures::qpdfPages(pdf, pages)) {
        m_error = QStringLiteral("could not write ") + pdf;
        return nullptr;
    }
    const auto id =
        runDevice(QString::fromUtf8(DemoModel::SignerLogin), QString::fromUtf8(DemoModel::SignerPassword),
                  folder.filePath(QStringLiteral("sender-") + name),
                  QStringList{action, QStringLiteral("--pdf"), pdf, QStringLiteral("--to"),
                              QString::fromUtf8(DemoModel::DemoLogin), QStringLiteral("--fields"), fields},
                  deadline.leftMs(), m_error);
    if (!id)
        return nullptr;
    if (id->isZero()) {
        m_error = QStringLiteral("the second device named no document");
        return nullptr;
    }

    // Pushed to this session, then its content fetched.
    const auto manager = DocumentManager::getInstance();
    // Declared outside the condition because the last successful lookup is the document used from
    // here on.
    std::shared_ptr<Document> document;
    if (!CQ::Test::waitFor(
            [&] {
                // Looked up again at each poll, and the state is compared too: being known to the
                // manager is not enough.
                return manager->getDocument(*id, document) == Result::Ok &&
                       Document::plainState(document->getState()) == state;
            },
            deadline.leftMs())) {
        m_error = QStringLiteral("the document did not arrive in state %1").arg(static_cast<int>(state));
        return nullptr;
    }
    const Result fetched = document->fetchContent();
    // NoChange is no failure; whether the content is really there is decided by the wait below.
    if (fetched != Result::Ok && fetched != Result::NoChange) {
        m_error = QStringLiteral("fetchContent: %1").arg(static_cast<int>(fetched));
        return nullptr;
    }
    if (!CQ::Test::waitFor(
            [&] {
                // The content may still be null, or present without its PDF, so all three
                // conditions are needed before the document is handed out.
                const auto content = document->getContent();
                return content && content->isPdfLocal() && !content->getPdf().first.empty();
            },
            deadline.leftMs())) {
        m_error = QStringLiteral("the document's content did not arrive");
        return nullptr;
    }
    return document;
}

bool ReceivedDocuments::inviteFromAnotherDevice(const QString& name, const QString& email,
                                                const QString& fields, int timeoutMs)
{
    // Shares the counter with receive(), so each call gets a folder, and with it a device
    // identifier, of its own.
    const QString dataFolder = QDir(m_folder).filePath(QStringLiteral("other-device-%1").arg(++m_sent));
    // Signs in with the same account as this session. Only the success of the run counts; the
    // identifier it returns is dropped.
    return runDevice(QString::fromUtf8(DemoModel::DemoLogin), QString::fromUtf8(DemoModel::DemoPassword),
                     dataFolder,
                     {QStringLiteral("invite"), QStringLiteral("--name"), name, QStringLiteral("--to"), email,
                      QStringLiteral("--fields"), fields},
                     timeoutMs, m_error)
        .has_value();
}

void ReceivedDocumentsTest::initTestCase()
{
    Shell::initResources();
    QVERIFY(m_folder.isValid());
    // Built only once the folder is known to be valid, since a failed QVERIFY leaves the function.
    // Both optionals then stay empty.
    m_rig.emplace(m_folder.path());
    QVERIFY2(m_rig->start(), qPrintable(m_rig->error()));
    m_received.emplace(m_folder.path());
}

void ReceivedDocumentsTest::cleanupTestCase()
{
    // Resetting an empty optional does nothing, so this also works after an initTestCase() that
    // stopped halfway.
    m_received.reset();
    m_rig.reset();
}

} // namespace CQ::Test
