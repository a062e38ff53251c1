// The entry point of Tolvenard Quill. There are no command-line options of
// the application's own; the arguments go to the application object.
//
// Measurement switch (bench/StartupBench): with CQ_EXIT_AFTER_FIRST_FRAME=1
// in the environment the process prints its start-up timeline on standard
// output once the first window has shown its first frame, and exits with 0.
// It changes nothing else.

#include "Shell/AppController.h"
#include "Shell/RunGuard.h"
#include "Shell/ShellSetup.h"
#include "Shell/StartupTimeline.h"

#include <QApplication>
#include <QString>

int main(int argc, char* argv[])
{
    StartupTimeline::global().start();

    // One instance per user; a second start ends here, silently, before
    // anything is created or logged.
    RunGuard guard(QString::fromLatin1(RunGuard::ApplicationKey));
    if (!guard.tryToRun())
        return 0;

    Shell::setApplicationIdentity();
    int result = 0;
    {
        // A QApplication: Controls 1 and QtQuick.Dialogs need widgets.
        QApplication application(argc, argv);
        Shell::prepareApplication();
        // Made once and never destroyed; it configures the kernel and opens
        // the first window.
        AppController::instance();
        result = QApplication::exec();
    }
    return result;
}
