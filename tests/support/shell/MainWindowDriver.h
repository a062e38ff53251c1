#pragma once

#include <QString>
#include <QStringList>

class AppController;
class QObject;

/// Driving the application's windows the way a user does, for end-to-end
/// tests against the development server in process. GUI thread.
namespace CQ::Test::Quick {

/// Types the demo account into the login window of `app` (waiting for it to
/// show), presses "Sign in" and waits for the main window to be visible.
/// Empty on success, else what did not happen.
QString signInAsDemo(AppController& app, int timeoutMs);

/// The row texts of the list named "documentsView" under `root` (its
/// delegates' "documentName" labels).
QStringList documentNames(QObject* root);

} // namespace CQ::Test::Quick
