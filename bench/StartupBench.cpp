// Start-up time of the application against an empty QML window: both
// programs run to their first frame (CQ_EXIT_AFTER_FIRST_FRAME=1) and exit,
// offscreen with Qt Quick's software renderer, in alternating rounds so that
// load from elsewhere on the machine hits both alike. Each time is the wall
// time from starting the process to its end.
//
// All runs share one clean HOME (with its own XDG folders, temporary folder
// and no session bus), made for this run and removed afterwards; one
// unmeasured run of each program comes first. The medians therefore show a
// start on a machine where the application has run before: the first start's
// own work (settings record, folders, keys) is not in them. Nobody has signed
// in under that HOME, so there is nothing to sign in automatically and the
// application's first window is the login window on its sign-in page (not
// the splash window).
//
// Prints both medians, their ratio with the verdict against the target (the
// application within 1.5 times the empty window), and the medians of the application's
// steps: application object, logging and settings, kernel configured, window
// loaded, first frame, and what lies outside them (loading the program
// before main and ending the process). Run it from a Release build without
// sanitizers.
//
// Usage: StartupBench [rounds, default 20]

#include "BenchSupport.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace {

using Marks = std::map<std::string, double>;

struct Run
{
    double totalMs = 0;
    Marks marks;
};

constexpr int kDeadlineMs = 30000;
// The application may take at most this many times the empty window.
constexpr double kTargetRatio = 1.5;

QProcessEnvironment cleanEnvironment(const QString& root)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const std::pair<const char*, const char*> folders[] = {
        {"HOME", "home"},
        {"XDG_CONFIG_HOME", "config"},
        {"XDG_DATA_HOME", "data"},
        {"XDG_CACHE_HOME", "cache"},
        {"XDG_STATE_HOME", "state"},
        {"XDG_RUNTIME_DIR", "runtime"},
        {"TMPDIR", "tmp"},
    };
    for (const auto& [variable, name] : folders) {
        const QString path = root + QLatin1Char('/') + QLatin1String(name);
        if (!QDir().mkpath(path) ||
            !QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            throw std::runtime_error("cannot make " + path.toStdString());
        environment.insert(QLatin1String(variable), path);
    }
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    environment.insert(QStringLiteral("CQ_EXIT_AFTER_FIRST_FRAME"), QStringLiteral("1"));
    return environment;
}

// "startup-ms application=12.3 logging=15.1 ..." -> step -> milliseconds.
Marks parseMarks(const QByteArray& output)
{
    Marks marks;
    for (const QByteArray& line : output.split('\n')) {
        if (!line.startsWith("startup-ms "))
            continue;
        for (const QByteArray& field : line.mid(11).split(' ')) {
            const int equals = field.indexOf('=');
            if (equals > 0)
                marks[field.left(equals).toStdString()] = field.mid(equals + 1).toDouble();
        }
    }
    return marks;
}

Run runOnce(const char* program, const QProcessEnvironment& environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    process.start(QString::fromLocal8Bit(program), QStringList());
    const bool finished = process.waitForFinished(kDeadlineMs);
    const double totalMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    if (!finished) {
        process.kill();
        process.waitForFinished(kDeadlineMs);
        throw std::runtime_error(std::string(program) + " did not finish within 30 s");
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        throw std::runtime_error(std::string(program) + " failed (exit " +
                                 std::to_string(process.exitCode()) + "):\n" +
                                 process.readAllStandardError().toStdString());
    }
    Run run{totalMs, parseMarks(process.readAllStandardOutput())};
    if (run.marks.count("frame") == 0)
        throw std::runtime_error(std::string(program) + " printed no first frame");
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    if (rounds < 1) {
        std::fputs("usage: StartupBench [rounds]\n", stderr);
        return 2;
    }

    try {
        QTemporaryDir root(QDir::tempPath() + QStringLiteral("/cq-startup.XXXXXX"));
        if (!root.isValid())
            throw std::runtime_error("cannot make a temporary folder");
        const QProcessEnvironment environment = cleanEnvironment(root.path());

        runOnce(CQ_APPLICATION, environment);
        runOnce(CQ_EMPTY_WINDOW, environment);

        const char* const steps[] = {"application", "logging", "kernel", "window", "frame"};
        std::vector<double> applicationTimes, emptyTimes;
        std::map<std::string, std::vector<double>> deltas;
        for (int round = 0; round < rounds; ++round) {
            const Run application = runOnce(CQ_APPLICATION, environment);
            const Run empty = runOnce(CQ_EMPTY_WINDOW, environment);
            applicationTimes.push_back(application.totalMs);
            emptyTimes.push_back(empty.totalMs);
            double previous = 0;
            for (const char* step : steps) {
                const auto found = application.marks.find(step);
                if (found == application.marks.end())
                    throw std::runtime_error(std::string("the application did not mark ") + step);
                deltas[step].push_back(found->second - previous);
                previous = found->second;
            }
            deltas["outside"].push_back(application.totalMs - previous);
        }

        const double applicationMedian = CQ::Bench::median(applicationTimes);
        const double emptyMedian = CQ::Bench::median(emptyTimes);
        std::printf("rounds: %d (after one warm-up run each)\n", rounds);
        std::printf("first window: login (clean HOME, no stored account)\n");
        std::printf("application to first frame and exit: %8.1f ms (median)\n", applicationMedian);
        std::printf("empty QML window, the same:          %8.1f ms (median)\n", emptyMedian);
        const double ratio = applicationMedian / emptyMedian;
        std::printf("ratio application / empty window:    %8.2f\n", ratio);
        std::printf("target (<= %.1fx): %s\n", kTargetRatio, ratio <= kTargetRatio ? "met" : "missed");
        std::printf("application's steps (median ms each):\n");
        const std::pair<const char*, const char*> labels[] = {
            {"application", "application object"},
            {"logging", "logging and settings"},
            {"kernel", "kernel configured"},
            {"window", "window loaded"},
            {"frame", "first frame"},
            {"outside", "before main + exit"},
        };
        for (const auto& [step, label] : labels)
            std::printf("  %-22s %8.1f\n", label, CQ::Bench::median(deltas[step]));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "StartupBench: %s\n", error.what());
        return 1;
    }
    return 0;
}
