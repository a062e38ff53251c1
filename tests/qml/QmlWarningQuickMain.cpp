// A Qt Quick Test program (warning/) whose one test passes but warns;
// QmlWarningCheckTest runs it.
#include "QuickTestSetup.h"

namespace {

struct StandIns
{
    QuickTestSetup::Published published() { return {}; }
};

} // namespace

int main(int argc, char** argv)
{
    return runQuickTests<StandIns>(argc, argv, "QmlWarningQml", QUICK_TEST_SOURCE_DIR);
}
