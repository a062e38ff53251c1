// The entry point of Tolvenard Quill. There are no command-line options of
// the application's own; the arguments go to the application object.
//
// Measurement switches (bench/StartupBench): with CQ_REPORT_FIRST_FRAME=1 in
// the environment the process prints its start-up timeline on standard
// output once the first window has shown its first frame, then the shared
// objects mapped at that moment, and goes on; with
// CQ_EXIT_AFTER_FIRST_FRAME=1 it prints the same and exits with 0. They
// change nothing else.

#include "App/AppController.h"
#include "App/ShellSetup.h"
#include "Services/RunGuard.h"
#include "Services/StartupTimeline.h"

#include <cstdio>

#include <QApplication>
#include <QString>

int main(int argc, char* argv[])
{
    StartupTimeline::global().start();

    // One instance per user; a second start asks the running one to show
    // itself and ends here, before anything is created or logged. A guard
    // that cannot be taken at all does not stop the start: the reason is
    // logged once logging is set up.
    RunGuard guard(QString::fromLatin1(RunGuard::ApplicationKey));
    if (!guard.tryToRun() && guard.failure().isEmpty()) {
        if (!guard.handOver())
            std::fputs("Tolvenard Quill is already running.\n", stderr);
        return 0;
    }

    Shell::setApplicationIdentity();
    int result = 0;
    {
        // A QApplication: Controls 1 and QtQuick.Dialogs need widgets.
        QApplication application(argc, argv);
        Shell::prepareApplication();
        if (guard.failure().isEmpty())
            guard.listen([] { AppController::instance()->bringToFront(); });
        if (!guard.failure().isEmpty())
            qWarning("[FILE]Single-instance guard: %s; this run goes on without its protection",
                     qUtf8Printable(guard.failure()));
        // Made once and never destroyed; it configures the kernel and opens
        // the first window.
        AppController::instance();
        // A lost display ends the run at once, its closing line in the log.
        Shell::watchDisplayLoss();
        result = QApplication::exec();
    }
    return result;
}
