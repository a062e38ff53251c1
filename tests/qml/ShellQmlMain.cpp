// The shell QML tests' entry point: recording stand-ins of the lock screen's
// and the settings screen's controllers published beside the application's
// (QuickTestSetup.h).
#include "QuickTestSetup.h"
#include "RecordingLockScreenController.h"
#include "RecordingSettingsController.h"

namespace {

struct StandIns
{
    RecordingLockScreenController lockScreen;
    RecordingSettingsController settings;

    QuickTestSetup::Published published()
    {
        return {{"lockScreenController", &lockScreen}, {"settingsController", &settings}};
    }
};

} // namespace

int main(int argc, char** argv)
{
    return runQuickTests<StandIns>(argc, argv, "ShellQml", QUICK_TEST_SOURCE_DIR);
}
