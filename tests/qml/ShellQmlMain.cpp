// The shell QML tests' entry point: recording stand-ins of the lock screen's,
// the main menu's and the settings screen's controllers published beside the
// application's (QuickTestSetup.h).
#include "QuickTestSetup.h"
#include "RecordingLockScreenController.h"
#include "RecordingMainMenuController.h"
#include "RecordingSettingsController.h"

namespace {

struct StandIns
{
    RecordingLockScreenController lockScreen;
    RecordingMainMenuController menu;
    RecordingSettingsController settings;

    QuickTestSetup::Published published()
    {
        return {{"lockScreenController", &lockScreen},
                {"withLeftMenuScreenController", &menu},
                {"settingsController", &settings}};
    }
};

} // namespace

int main(int argc, char** argv)
{
    return runQuickTests<StandIns>(argc, argv, "ShellQml", QUICK_TEST_SOURCE_DIR);
}
