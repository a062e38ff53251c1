/*
 * Drives the author's and the signer's sides of a signing flow through real windows and a second
 * process. Small readers of properties and model cells feed polled conditions, and the interaction
 * helpers chain click, wait and check, giving up at the first step that fails. runSigner starts
 * this same executable again with environment variables that select the signer's side. There
 * startSigner comes first and waitForRelease last, while the author's process polls a caller's
 * condition and then creates the release file. That file's existence is the only signal sent from
 * author to signer. serverHolds reads the development server's own model, so it can confirm a
 * result independently of either user interface.
 */
#include "SigningFlow.h"

#include "App/AppController.h"
#include "App/AppServices.h"
#include "Editor/EditorGeometry.h"
#include "Editor/Steps/ChooseSignerController.h"
#include "Editor/Steps/DocumentInfoController.h"
#include "Editor/Steps/TLDocumentInfoController.h"
#include "Editor/TLAnnotationItem.h"
#include "Editor/TLDocumentController.h"
#include "Editor/TLItemFrame.h"
#include "EditorWindowDriver.h"
#include "Services/ServerProfile.h"
#include "Services/SettingsKeys.h"
#include "Services/TLSettings.h"
#include "session/Session.h"
#include "session/SessionImpl.h"
#include "support/DemoModel.h"
#include "support/QtWaits.h"
#include "support/TestTime.h"
#include "support/shell/DemoServerSession.h"
#include "support/shell/MainWindowDriver.h"
#include "support/shell/QuickFind.h"
#include "support/shell/SignedInApp.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtTest>

namespace CQ::Test::SigningFlow {

namespace Quick = CQ::Test::Quick;

// A property the object lacks also gives an invalid QVariant, which converts to 0 or an empty
// string, so a polled condition simply stays false.
QVariant read(QObject* object, const char* name)
{
    return object ? object->property(name) : QVariant();
}

QVariant cell(const QAbstractItemModel* model, int row, const QByteArray& role)
{
    // roleNames() maps role number to name, so this searches it backwards; a name the model lacks
    // becomes -1, which is no Qt role.
    return model ? model->data(model->index(row, 0), model->roleNames().key(role, -1)) : QVariant();
}

int rowWithEmail(const QAbstractItemModel* model, const QString& email)
{
    // The model is tested in the loop condition, so null falls through to -1. The match is exact,
    // including case, and the first of several equal rows wins.
    for (int row = 0; model && row < model->rowCount(); ++row) {
        if (cell(model, row, "email").toString() == email)
            return row;
    }
    return -1;
}

bool clickRow(QQuickItem* list, int row)
{
    if (!list)
        return false;
    // A list view creates delegates only around its visible part, so itemAtIndex would give null
    // for a row far outside it. The mode 0 is ListView.Beginning, which puts the row at the start
    // of the view.
    QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, row), Q_ARG(int, 0));
    QQuickItem* item = nullptr;
    QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, row));
    return Quick::click(item);
}

bool moveField(QQuickWindow* editor, TLDocumentController* controller, const QString& id,
               const CQ::Rect& rect, int timeoutMs)
{
    TLAnnotationItem* field = nullptr;
    // The lookup is repeated on each poll, and the assignment inside the condition keeps the item
    // that ended the wait.
    if (!Quick::waitFor([&] { return (field = Quick::boundField(Quick::frameOf(editor, id))) != nullptr; },
                        timeoutMs))
        return false;
    TLItemFrame* const frame = Quick::frameOf(editor, id);
    // The rect is in kernel coordinates, and the conversion needs the size of the page the field
    // is on now, so the page index is read from its frame.
    const QRect wanted =
        EditorGeometry::frameFromKernel(rect, controller->pageSize(frame->property("pageIndex").toInt()));
    field->setAnnotationFrame(wanted);
    field->updateKernelRect(wanted);
    // Confirms that the frame followed the write, and that its centre lies inside the window,
    // where a later click could reach it. The window's rectangle starts at (0, 0) because the
    // centre is compared in the window's own coordinates.
    return frame->position() == QPointF(wanted.topLeft()) &&
           QRect(QPoint(0, 0), editor->size()).contains(Quick::centreOf(frame));
}

bool clickSend(QQuickWindow* editor, int timeoutMs)
{
    QQuickItem* const button = Quick::item(editor, "sendButton");
    // The same button can show other text, so visibility alone is not enough. The comparison is
    // with the displayed English word.
    return button &&
           Quick::waitFor([&] { return button->isVisible() && read(button, "text").toString() == "Send"; },
                          timeoutMs) &&
           Quick::click(button);
}

QString placeFor(AppController& app, QQuickWindow* editor, QQuickItem* palette, int row,
                 const std::function<int(const QAbstractItemModel*)>& signerRow, int timeoutMs)
{
    QObject* const dialog = Quick::findByName(editor, QStringLiteral("chooseSignerDialog"));
    ChooseSignerController* const chooser = app.infoController()->chooseSignerController();
    if (!dialog || !clickRow(palette, row) ||
        !Quick::waitFor([&] { return Quick::isOpen(dialog); }, timeoutMs))
        return {};
    // Taken while the dialog is open for this field, but returned only once a signer was chosen
    // and the dialog has closed.
    const QString id = chooser->annotationId();
    QQuickItem* const list = Quick::item(dialog, "signerList");
    int choice = -1;
    if (!Quick::waitFor(
            [&] {
                // Evaluated anew on each poll, since the rows can change while contacts load. The
                // result is a row of the contacts model and is then clicked as a row of the list,
                // so both must number their rows alike.
                choice = signerRow(chooser->contactsModel());
                // The model can be ahead of the view, so the list's own count must also have
                // passed the AnyoneRow entry before a row is clicked.
                return !chooser->loading() &&
                       read(list, "count").toInt() > ChooseSignerController::AnyoneRow && choice >= 0;
            },
            timeoutMs) ||
        !clickRow(list, choice) || !Quick::waitFor([&] { return !Quick::isOpen(dialog); }, timeoutMs))
        return {};
    return id;
}

QQuickWindow* openFromList(AppController& app, const QString& name,
                           const std::function<bool(QQuickWindow*)>& ready, int timeoutMs)
{
    QQuickWindow* const main = app.mainWindow();
    QQuickItem* card = nullptr;
    if (!Quick::waitFor(
            [&] {
                // Names and cells are matched by position, so both are read in the same poll,
                // before the list can change between them.
                const int row = Quick::documentNames(main).indexOf(name);
                card = row >= 0 ? Quick::documentCells(main)[static_cast<std::size_t>(row)] : nullptr;
                return card != nullptr;
            },
            timeoutMs))
        return nullptr;
    // The click lands at mid-width and a third of the way down: a card of 120 by 90 is hit at (60,
    // 30) in its own coordinates, then mapped to the scene.
    QTest::mouseDClick(main, Qt::LeftButton, {},
                       card->mapToScene(QPointF(card->width() / 2, card->height() / 3)).toPoint());
    QQuickWindow* editor = nullptr;
    const bool shown = Quick::waitFor(
        [&] {
            // Fetched again on each poll, because the window may appear only some time after the
            // double click; `ready` is called only with an exposed editor.
            editor = app.editorWindow();
            return editor && editor->isExposed() && ready(editor);
        },
        timeoutMs);
    return shown ? editor : nullptr;
}

bool addOnlySigner(QQuickWindow* editor, const QString& email, int timeoutMs)
{
    if (!Quick::click(Quick::item(editor, "stepParticipants")))
        return false;
    QQuickItem* const signers = Quick::item(editor, "signersList");
    QQuickItem* const field = Quick::item(editor, "signerEmailField");
    if (!signers || !field)
        return false;
    Quick::typeText(field, email);
    QTest::keyClick(editor, Qt::Key_Return);
    // Only the count is checked, not the address, so the list must be empty on entry.
    return Quick::waitFor([&] { return read(signers, "count").toInt() == 1; }, timeoutMs);
}

QString startSigner(std::unique_ptr<AppController>& app, int timeoutMs, bool signHelp)
{
    // Written before the controller is built, so the application starts with it. False writes
    // nothing and leaves the stored setting as it is.
    if (signHelp)
        TLSettings::instance().setValue(QString::fromLatin1(SettingsKeys::UserHelper), true);
    (void)CQ::SessionImpl::getInstance();
    // The caller owns the application even when signing in fails, so it lives until the caller
    // lets it go.
    app = std::make_unique<AppController>(AppServices::fromProcess());
    return Quick::signIn(*app, QString::fromUtf8(DemoModel::SignerLogin),
                         QString::fromUtf8(DemoModel::SignerPassword), timeoutMs);
}

bool logOut(AppController& app, int timeoutMs)
{
    QQuickWindow* const main = app.mainWindow();
    // Each wait here has the full timeoutMs to itself, so the whole call can last several times
    // that long.
    if (!main || !Quick::waitFor([&] { return main->isExposed(); }, timeoutMs) ||
        !Quick::click(Quick::item(main, "userButton")))
        return false;
    QObject* const userMenu = Quick::findByName(main, QStringLiteral("userMenu"));
    if (!userMenu || !Quick::waitForProperty(userMenu, "opened", true, timeoutMs) ||
        !Quick::click(Quick::item(userMenu, "logoutItem")))
        return false;
    QObject* const question = Quick::findByName(main, QStringLiteral("logoutDialog"));
    if (!question || !Quick::waitForProperty(question, "opened", true, timeoutMs))
        return false;
    QQuickItem* yes = nullptr;
    // The confirming button is found by type and text among everything below the dialog's footer;
    // the first match is kept. Without one, `yes` stays null.
    for (QObject* const object : Quick::descendants(question->property("footer").value<QQuickItem*>())) {
        if (!yes && object->inherits("QQuickAbstractButton") &&
            object->property("text").toString() == QLatin1String("Yes"))
            yes = qobject_cast<QQuickItem*>(object);
    }
    return Quick::click(yes) &&
           Quick::waitFor([&] { return app.loginWindow() != nullptr && app.mainWindow() == nullptr; },
                          timeoutMs) &&
           Quick::waitFor([] { return CQ::Session::state() == 0; }, timeoutMs);
}

QString runSigner(SignedInApp& signedIn, const std::vector<std::pair<QString, QString>>& variables,
                  const std::function<bool()>& finished, int timeoutMs)
{
    // Declared before the process, so it is destroyed after it: the folder outlives the signer on
    // every return path. The release path inside it must not exist yet, as its appearance is the
    // signal.
    QTemporaryDir releaseFolder;
    if (!releaseFolder.isValid())
        return releaseFolder.errorString();
    const QString release = releaseFolder.filePath(QStringLiteral("release"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Not isolated: ShellTestEnvironment gives the signer a home and XDG folders of its own.
    environment.remove(QStringLiteral("CQ_ISOLATED_HOME"));
    environment.insert(QString::fromLatin1(ServerProfile::EnvironmentVariable),
                       signedIn.demo().profilePath());
    environment.insert(QString::fromLatin1(SignerVariable), QStringLiteral("1"));
    environment.insert(QString::fromLatin1(ReleaseVariable), release);
    // Inserted last, so a caller's variable replaces an inherited one, or one set above, of the
    // same name.
    for (const auto& [name, value] : variables)
        environment.insert(name, value);
    QProcess signer;
    signer.setProcessEnvironment(environment);
    // Standard error joins standard output, so the single readAll below sees both.
    signer.setProcessChannelMode(QProcess::MergedChannels);
    signer.start(QCoreApplication::applicationFilePath(), QStringList{});
    if (!signer.waitForStarted(CQ::Test::waitMs()))
        return signer.errorString();
    // This loop keeps serving: the server's peers answer from their own threads, and the
    // author's session takes the signer's changes in.
    const auto running = [&] { return signer.state() != QProcess::NotRunning; };
    // Ends on the first of three events: the signer exits, `finished` holds, or time runs out. The
    // file is made only if `finished` held and the signer is still running; an empty file is
    // enough.
    if (Quick::waitFor([&] { return !running() || finished(); }, timeoutMs) && running()) {
        QFile released(release);
        if (!released.open(QIODevice::WriteOnly))
            return released.errorString();
    }
    // A second full timeout, so with 30000 ms a signer that never ends is killed after about 60
    // seconds.
    const bool ended = Quick::waitFor([&] { return !running(); }, timeoutMs);
    if (!ended) {
        signer.kill();
        // Waits for the killed process to be gone before its output is read and its folder
        // removed.
        signer.waitForFinished(CQ::Test::waitMs());
    }
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    if (ended && signer.exitStatus() == QProcess::NormalExit && signer.exitCode() == 0)
        return {};
    // Its failures and warnings, without its debug lines.
    QStringList failures;
    const QStringList lines = QString::fromLocal8Bit(signer.readAll()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        // Qt Test indents the details of a failure, such as compared values and location, by three
        // spaces, so those lines are kept with their FAIL! line.
        if (line.startsWith(QLatin1String("FAIL!")) || line.startsWith(QLatin1String("QWARN")) ||
            line.startsWith(QLatin1String("   ")) || line.contains(QLatin1String("Sanitizer")))
            failures.append(line);
    }
    // The output is cut to 4000 characters and inserted last, so a percent sign in it is not taken
    // for a placeholder.
    return QStringLiteral("the signer's side failed (%1):\n%2")
        .arg(ended ? QStringLiteral("exit code %1").arg(signer.exitCode()) : QStringLiteral("timed out"))
        .arg(failures.join(QLatin1Char('\n')).left(4000));
}

bool waitForRelease(int timeoutMs)
{
    const QString release =
        QProcessEnvironment::systemEnvironment().value(QString::fromLatin1(ReleaseVariable));
    // Without the variable this is false at once, with no waiting.
    return !release.isEmpty() && Quick::waitFor([&] { return QFileInfo::exists(release); }, timeoutMs);
}

bool serverHolds(SignedInApp& signedIn, const CQ::Document::ID& id, int state, QString* seen)
{
    // Looks once and does not wait, so it suits a polled condition. For an unknown document `seen`
    // is left untouched.
    const auto document = signedIn.demo().server().model().document(id);
    if (!document)
        return false;
    bool signer = false;
    // User and role must match in the same participant: the signer's user listed under another
    // role does not count.
    for (const auto& user : document->message.participants())
        signer = signer || (user.user_id() == DemoModel::SignerUserID && user.role() == SignerRole);
    bool signerField = false;
    for (const auto& field : document->message.fields()) {
        signerField = signerField || (field.field_type() == ServerSignatureKind &&
                                      field.assigned_user_id() == DemoModel::SignerUserID);
    }
    // Filled on success and on failure alike, for example "state 1, signer 1, signer's signature
    // field 0" when the document is in signing but no signature field is assigned to the signer.
    if (seen) {
        *seen = QStringLiteral("state %1, signer %2, signer's signature field %3")
                    .arg(document->message.state())
                    .arg(signer)
                    .arg(signerField);
    }
    return document->message.state() == state && signer && signerField;
}

} // namespace CQ::Test::SigningFlow
