// The login QML tests' entry point: a recording stand-in of the sign-in
// controller published beside the application's (QuickTestSetup.h).
#include "QuickTestSetup.h"
#include "RecordingSignInController.h"

namespace {

struct StandIns
{
    RecordingSignInController signIn;

    QuickTestSetup::Published published() { return {{"signInController", &signIn}}; }
};

} // namespace

int main(int argc, char** argv)
{
    return runQuickTests<StandIns>(argc, argv, "LoginQml", QUICK_TEST_SOURCE_DIR);
}
