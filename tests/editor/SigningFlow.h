#pragma once

#include "records/Document.h"
#include "records/Rect.h"
#include "support/shell/ShellTestApp.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QVariant>

class AppController;
class QAbstractItemModel;
class QObject;
class QQuickItem;
class QQuickWindow;
class TLDocumentController;

namespace CQ::Test {
class SignedInApp;
}

/// The two-process signing flows of the editor's end-to-end tests: the author's application
/// signed in against the development server in process, the signer the same test program run
/// again with a home of its own. GUI thread.
namespace CQ::Test::SigningFlow {

/// Set in the signer's process: the program runs the signer's side.
inline constexpr const char* SignerVariable = "CQ_SIGNING_FLOW_SIGNER";
/// A file the author's process makes once the server holds the signer's finish: the signer's
/// process keeps its session until then, as its queued changes leave only while it runs.
inline constexpr const char* ReleaseVariable = "CQ_SIGNING_FLOW_RELEASE";

// The server's field kinds, document states and participant roles.
inline constexpr int ServerSignatureKind = 9;
inline constexpr int InSigning = 1;
inline constexpr int Completed = 2;
inline constexpr int SignerRole = 3;

/// `name` of `object`; invalid for null.
QVariant read(QObject* object, const char* name);
/// The value of `role` (by its QML name) in row `row` of `model`.
QVariant cell(const QAbstractItemModel* model, int row, const QByteArray& role);
/// The row of `model` whose e-mail is `email`; -1 when none.
int rowWithEmail(const QAbstractItemModel* model, const QString& email);
/// Clicks row `row` of the list view `list` (scrolled into view first).
bool clickRow(QQuickItem* list, int row);

/// Moves field `id` to `rect` on its page, as a drag would: the frame first, then one kernel
/// write. False when the frame is not there or out of view.
bool moveField(QQuickWindow* editor, TLDocumentController* controller, const QString& id,
               const CQ::Rect& rect, int timeoutMs);
/// Clicks the send button once it shows "Send".
bool clickSend(QQuickWindow* editor, int timeoutMs);

/// Opens the participants step and adds the signer of `email` as a user does (typed, then
/// Return). True once the signers list holds that one signer.
bool addOnlySigner(QQuickWindow* editor, const QString& email, int timeoutMs);

/// Clicks the fields panel's row `row` (a field kind) and, in the signer dialog it opens, the
/// row `signerRow` picks from the dialog's rows (-1 while it is not there). The new field's
/// identifier; empty on failure.
QString placeFor(AppController& app, QQuickWindow* editor, QQuickItem* palette, int row,
                 const std::function<int(const QAbstractItemModel*)>& signerRow, int timeoutMs);

/// Opens the document named `name` from the main window's list as a user does (a double click
/// on its card, which fetches the content first) and waits until the editor is exposed and
/// `ready` holds for it; the editor, else null.
QQuickWindow* openFromList(AppController& app, const QString& name,
                           const std::function<bool(QQuickWindow*)>& ready, int timeoutMs);

/// Logs the signed-in user of `app` out as a user does: the user menu's logout, confirmed. True
/// once the login window is back and the session is signed out, within `timeoutMs`.
bool logOut(AppController& app, int timeoutMs);

/// Runs this program as the signer, with a home of its own, the server profile of `signedIn`
/// and `variables` added to its environment, until `finished` holds (then releases it through
/// ReleaseVariable's file) or it ends by itself, each within `timeoutMs`. Empty when it ended
/// well, else its failures.
QString runSigner(SignedInApp& signedIn, const std::vector<std::pair<QString, QString>>& variables,
                  const std::function<bool()>& finished, int timeoutMs);

/// The signer's side, first: sign-help as `signHelp` says (off: the settings a new user has), the
/// kernel's session made before the application's singletons (they go in the reverse order at
/// exit, and the main menu's controller leaves the session as it goes), the application over the
/// server profile of the environment, signed in as the signer within `timeoutMs`. Empty when
/// signed in, else what failed.
QString startSigner(std::unique_ptr<AppController>& app, int timeoutMs, bool signHelp = true);

/// The signer's side, after its work: waits (`timeoutMs`) for the release file the author's
/// process makes. False when it never came.
bool waitForRelease(int timeoutMs);

/// The server's `document` is in `state`, the signer is one of its signers and a signature
/// field is theirs; `seen` (when given) says what it held.
bool serverHolds(SignedInApp& signedIn, const CQ::Document::ID& document, int state, QString* seen = nullptr);

} // namespace CQ::Test::SigningFlow

/// The main function of a signing-flow test program: the application prepared as
/// CQ_SHELL_APP_TEST_PREPARE prepares it, then the signer's side when this is the signer's
/// process (SignerVariable set), else the author's.
/// Fails when a QML warning no test expected was seen (QmlWarnings.h).
#define CQ_SIGNING_FLOW_TEST_MAIN(SignerClass, AuthorClass)                                                  \
    int main(int argc, char** argv)                                                                          \
    {                                                                                                        \
        CQ_SHELL_APP_TEST_PREPARE(argc, argv);                                                               \
        CQ::Test::QmlWarningCheck qmlWarnings;                                                               \
        int result = 0;                                                                                      \
        if (QProcessEnvironment::systemEnvironment().contains(                                               \
                QString::fromLatin1(CQ::Test::SigningFlow::SignerVariable))) {                               \
            SignerClass signer;                                                                              \
            result = qmlWarnings.exec(&signer, argc, argv);                                                  \
        } else {                                                                                             \
            AuthorClass author;                                                                              \
            result = qmlWarnings.exec(&author, argc, argv);                                                  \
        }                                                                                                    \
        return qmlWarnings.verdict(result);                                                                  \
    }
