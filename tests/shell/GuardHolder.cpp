// Holds the single-instance guard for RunGuardTest, in a process of its own.
//   shell_guard_holder KEY
// Prints "held" once it holds the guard under KEY (for this user), then
// keeps it until its standard input ends and exits with 0. Exits with 3 when
// another process holds it, 2 without a key.

#include "Shell/RunGuard.h"

#include <cstdio>

#include <QString>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    RunGuard guard(QString::fromUtf8(argv[1]));
    if (!guard.tryToRun())
        return 3;
    std::fputs("held\n", stdout);
    std::fflush(stdout);
    while (std::fgetc(stdin) != EOF) {
    }
    return 0;
}
