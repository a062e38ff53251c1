// The shell QML tests' entry point: recording stand-ins of the lock screen's,
// the main menu's, the settings screen's and the sign-in controllers, a document actions manager without
// listener and the fixture files published beside the application's (QuickTestSetup.h).
#include "Analytics/GAnalytics.h"
#include "Creation/DocumentActionsManager.h"
#include "Lists/NotificationsController.h"
#include "NotificationFeeder.h"
#include "QuickTestSetup.h"
#include "RecordingLockScreenController.h"
#include "RecordingMainMenuController.h"
#include "RecordingSettingsController.h"
#include "RecordingSignInController.h"
#include "TestFiles.h"

#include <QtQml>

namespace {

struct StandIns
{
    RecordingLockScreenController lockScreen;
    RecordingMainMenuController menu;
    RecordingSettingsController settings;
    RecordingSignInController signIn;
    DocumentActionsManager pdfActions{nullptr};
    TestFiles testFiles;
    NotificationFeeder notificationFeeder;

    QuickTestSetup::Published published()
    {
        return {{"lockScreenController", &lockScreen},
                {"withLeftMenuScreenController", &menu},
                {"settingsController", &settings},
                {"signInController", &signIn},
                {"pdfActions", &pdfActions},
                {"testFiles", &testFiles},
                {"notificationsController", NotificationsController::getInstance().get()},
                {"notificationFeeder", &notificationFeeder}};
    }
};

} // namespace

int main(int argc, char** argv)
{
    // The main window declares the application's tracker (off here: no collector).
    qmlRegisterType<GAnalytics>("analytics", 0, 1, "Tracker");
    return runQuickTests<StandIns>(argc, argv, "ShellQml", QUICK_TEST_SOURCE_DIR);
}
