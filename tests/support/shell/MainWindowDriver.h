#pragma once

#include "records/Document.h"

#include <vector>

#include <QImage>
#include <QString>
#include <QStringList>

class AppController;

namespace CQ::Test {
class DemoServerSession;
}
class QObject;
class QQuickItem;
class QQuickWindow;
class QWindow;

/// Driving the application's windows the way a user does, for end-to-end
/// tests against the development server in process. GUI thread.
namespace CQ::Test::Quick {

/// Types `login` and `password` into the login window of `app` (waiting for
/// it to show), replacing what the fields held. Empty on success, else what
/// did not happen.
QString fillSignIn(AppController& app, const QString& login, const QString& password, int timeoutMs);

/// fillSignIn(), then presses "Sign in" and waits for the main window to be
/// visible. Empty on success, else what did not happen.
QString signIn(AppController& app, const QString& login, const QString& password, int timeoutMs);

/// Types the demo account into the login window of `app` (waiting for it to
/// show), presses "Sign in" and waits for the main window to be visible.
/// Empty on success, else what did not happen.
QString signInAsDemo(AppController& app, int timeoutMs);

/// Opens document `id` in the editor of `app` and waits until the window is
/// exposed and its first page is drawn; the editor window, or null when that
/// did not happen within `timeoutMs`.
QQuickWindow* openEditor(AppController& app, const CQ::Document::ID& id, int timeoutMs);

/// The signer's welcome window over `editor` once it is open (a modal
/// popup: nothing else in the editor takes a click while it shows); null if
/// it does not open within `timeoutMs`.
QObject* openWelcome(QQuickWindow* editor, int timeoutMs);

/// Presses the open welcome window's Start button and waits until it has gone.
bool startFromWelcome(QQuickWindow* editor, QObject* welcome, int timeoutMs);

/// Closes `window` as the window manager does (its close button, Alt+F4):
/// the close request goes through the platform's queue, so a window that a
/// modal window blocks ignores it, and the window decides (QML's `closing`).
/// True when the window accepted the close.
bool closeByWindowManager(QWindow* window);

/// The object name of the step panel `editor` shows beside its step menu;
/// empty when the menu shows none.
QString shownStepPanel(QQuickWindow* editor);

/// The cells of the grid named "documentsView" under `root` that show a row,
/// in row order.
std::vector<QQuickItem*> documentCells(QObject* root);
/// The names those cells show (their "documentName" labels), in row order.
QStringList documentNames(QObject* root);
/// The one of those cells that shows the model's row `row`; null when none does.
QQuickItem* documentCell(QObject* root, int row);
/// The page as `cell` (a cell of the documents screen in `window`) shows it now: its preview
/// image where it is painted, grabbed from the window. Null while the cell shows no loaded
/// preview (none, the placeholder, or one still loading).
QImage shownPreview(QQuickWindow* window, QQuickItem* cell);

/// Right-clicks `cell` (a cell of the documents screen in `window`) as a
/// user does and waits until the screen's context menu is open: the menu,
/// else null.
QObject* openCellMenu(QQuickWindow* window, QQuickItem* cell, int timeoutMs);

/// The e-mail addresses the rows of the list named "contactsList" under
/// `root` show (their "contactEmail" labels), in row order.
QStringList contactEmails(QObject* root);

/// Runs tests/shell/SecondDevice (`program`) as the demo account of
/// `demo` with its own data folder and device identifier, doing `action`
/// (its action word and options), while this event loop keeps running.
/// Empty when it ended well within `timeoutMs`, else why not with its output.
QString runSecondDevice(const QString& program, const DemoServerSession& demo, const QString& dataFolder,
                        const QString& deviceId, const QStringList& action, int timeoutMs,
                        const QString& login = {}, const QString& password = {});

} // namespace CQ::Test::Quick
