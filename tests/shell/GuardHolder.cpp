// Holds the single-instance guard for RunGuardTest, in a process of its own.
//   shell_guard_holder KEY
// Prints "held" once it holds the guard under KEY (for this user), then
// keeps it until its standard input ends and exits with 0; prints "shown"
// for each later start that hands over to it. Exits with 3 when another
// process holds it, 4 when the guard cannot be taken (why on standard
// error), 2 without a key.

#include "Services/RunGuard.h"

#include <cstdio>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QString>

namespace {

void say(const char* line)
{
    std::fputs(line, stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    RunGuard guard(QString::fromUtf8(argv[1]));
    if (!guard.tryToRun()) {
        if (guard.failure().isEmpty())
            return 3;
        std::fprintf(stderr, "%s\n", qUtf8Printable(guard.failure()));
        return 4;
    }
    QCoreApplication application(argc, argv);
    if (!guard.listen([] { say("shown\n"); })) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(guard.failure()));
        return 4;
    }
    say("held\n");

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &application, [&input] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof(buffer)) <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    return QCoreApplication::exec();
}
