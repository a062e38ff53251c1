// Start-up time as the user sees it: from launching a program to the first
// frame of its first window. The application runs twice in each round, once
// to its login window and once with a remembered password to its splash
// window, beside two references of ours: a bare Qt Quick Controls 2 login form with the
// same controls (LoginFormReference, the fair floor) and an empty QML window
// (EmptyQmlWindow). Each is started with CQ_REPORT_FIRST_FRAME=1, so it
// prints "startup-ms ... frame=<ms>" at its first frame and keeps running;
// the time is taken when that line arrives, the shared libraries mapped then
// are counted (this build's application lists its own on the next line, as
// what it starts after the frame loads more at once; the others' are read
// from /proc/<pid>/maps), and the process is killed (its exit is not the
// user's wait). Offscreen with Qt Quick's software renderer, in
// alternating rounds so that load from elsewhere on the machine hits every
// program alike. With CQ_STARTUP_PLATFORM=xcb (beside an X server, e.g.
// under xvfb-run) the programs start on X as on a desktop, still with the
// software renderer: Qt's X platform plug-in then brings its own libraries
// (D-Bus among them) into every program alike, which offscreen leaves out.
//
// The runs share one clean HOME (with its own XDG folders, temporary folder
// and no session bus; with CQ_STARTUP_SESSION_BUS=1 the bench's own session
// bus, e.g. one with a keyring made for the run), made for this run and
// removed afterwards; the remembered-password runs have a second one. One
// unmeasured run of each program comes first. The medians therefore show a
// start on a machine where the application has run before: the first start's
// own work (settings record, folders, keys) is not in them. Nobody has signed
// in under the first HOME, so the application's first window there is the
// login window on its sign-in page. Under the second, the demo account of the
// development server (its own process, on loopback, named by the profile in
// CQ_SERVER_PROFILE) is stored with remember-me on and its password in the
// private file store (no keyring), written by this program's --remember step
// through the application's own settings; the application's first window there
// is the splash window, and its automatic sign-in starts behind it.
//
// Prints each program's median, the application's ratios to both references
// with the verdict against the target (within 1.25 times the login form, for
// both first windows), the shared libraries each had loaded at its first
// frame and the image-format plug-ins among them, and the medians of the
// login form's and the application's own steps. Further application
// programs given on the command line (e.g. an older build's copy) run in the
// same rounds to both first windows and are reported the same way. Run it
// from a Release build without sanitizers.
//
// Usage: StartupBench [rounds, default 20] [another application ...]

#include "App/ShellSetup.h"
#include "BenchSupport.h"
#include "DevServerProcess.h"
#include "Services/ServerProfile.h"
#include "Services/SettingsKeys.h"
#include "Services/StartupTimeline.h"
#include "Services/TLSettings.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace {

using Marks = std::vector<std::pair<std::string, double>>;

struct Run
{
    /// Launch to the first-frame line, in milliseconds.
    double frameMs = 0;
    /// Shared libraries mapped at that moment.
    int libraries = 0;
    /// The image-format plug-ins among them ("gif", "svg", ...).
    std::set<std::string> imagePlugins;
    /// The program's own cumulative marks, in its order.
    Marks marks;
};

struct Program
{
    std::string label;
    QString path;
    QProcessEnvironment environment;
    std::vector<Run> runs;
    /// This build's application: it prints the shared objects it had mapped at its
    /// first frame after the frame's line (work it starts after the frame may load
    /// more before the map could be read from here).
    bool reportsObjects = false;
};

constexpr int kDeadlineMs = 30000;
constexpr const char* kRememberSwitch = "--remember";
// The account the --remember step stores, from the environment.
constexpr const char* kLoginVariable = "CQ_BENCH_LOGIN";
constexpr const char* kPasswordVariable = "CQ_BENCH_PASSWORD";
// The application may take at most this many times the bare login form.
constexpr double kTargetRatio = 1.25;

// The platform the programs start on: offscreen unless CQ_STARTUP_PLATFORM
// names another (xcb).
QString platform()
{
    const QByteArray named = qgetenv("CQ_STARTUP_PLATFORM");
    return named.isEmpty() ? QStringLiteral("offscreen") : QString::fromLocal8Bit(named);
}

// Whether the programs run under the bench's session bus.
bool sessionBus()
{
    return qgetenv("CQ_STARTUP_SESSION_BUS") == "1" && !qgetenv("DBUS_SESSION_BUS_ADDRESS").isEmpty();
}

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
    if (!sessionBus())
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.remove(QStringLiteral("CQ_EXIT_AFTER_FIRST_FRAME"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform());
    environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    environment.insert(QStringLiteral("CQ_REPORT_FIRST_FRAME"), QStringLiteral("1"));
    return environment;
}

// "startup-ms application=12.3 logging=15.1 ..." -> the marks in order.
Marks parseMarks(const QByteArray& line)
{
    Marks marks;
    for (const QByteArray& field : line.mid(11).trimmed().split(' ')) {
        const int equals = field.indexOf('=');
        if (equals > 0)
            marks.emplace_back(field.left(equals).toStdString(), field.mid(equals + 1).toDouble());
    }
    return marks;
}

// A set of the objects `list` names.
std::set<std::string> objectSet(const QStringList& list)
{
    std::set<std::string> objects;
    for (const QString& path : list)
        objects.insert(path.toStdString());
    return objects;
}

// The image-format plug-ins among `libraries`: ".../imageformats/libqsvg.so" -> "svg".
std::set<std::string> imagePlugins(const std::set<std::string>& libraries)
{
    const std::string folder = "/imageformats/libq";
    std::set<std::string> plugins;
    for (const std::string& path : libraries) {
        const std::string::size_type at = path.find(folder);
        if (at != std::string::npos)
            plugins.insert(path.substr(at + folder.size(), path.rfind(".so") - at - folder.size()));
    }
    return plugins;
}

std::string joined(const std::set<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : " ") + name;
    return text.empty() ? "none" : text;
}

Run runOnce(const QString& program, const QProcessEnvironment& environment, bool reportsObjects)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    process.start(program, QStringList());
    QByteArray output;
    while (!output.contains("frame=") || !output.endsWith('\n')) {
        const qint64 left = kDeadlineMs - clock.elapsed();
        if (left <= 0 || !process.waitForReadyRead(static_cast<int>(left))) {
            const bool running = process.state() == QProcess::Running;
            process.kill();
            process.waitForFinished(kDeadlineMs);
            throw std::runtime_error(program.toStdString() +
                                     (running ? " showed no first frame within 30 s"
                                              : " ended before its first frame:\n" +
                                                    process.readAllStandardError().toStdString()));
        }
        output += process.readAllStandardOutput();
    }
    Run run;
    run.frameMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    std::set<std::string> libraries;
    if (reportsObjects) {
        while (!output.contains("startup-objects") || !output.endsWith('\n')) {
            if (!process.waitForReadyRead(kDeadlineMs))
                throw std::runtime_error(program.toStdString() + " did not report its shared objects");
            output += process.readAllStandardOutput();
        }
        libraries = objectSet(StartupTimeline::reportedObjects(output));
    } else {
        libraries = objectSet(
            StartupTimeline::sharedObjects(QStringLiteral("/proc/%1/maps").arg(process.processId())));
    }
    run.libraries = static_cast<int>(libraries.size());
    run.imagePlugins = imagePlugins(libraries);
    process.kill();
    process.waitForFinished(kDeadlineMs);
    for (const QByteArray& line : output.split('\n')) {
        if (line.startsWith("startup-ms "))
            run.marks = parseMarks(line);
    }
    return run;
}

std::vector<double> framesOf(const Program& program)
{
    std::vector<double> times;
    for (const Run& run : program.runs)
        times.push_back(run.frameMs);
    return times;
}

// The median of the rounds' ratios of `first` to `second`.
double medianRatio(const Program& first, const Program& second)
{
    std::vector<double> ratios;
    for (std::size_t i = 0; i < first.runs.size(); ++i)
        ratios.push_back(first.runs[i].frameMs / second.runs[i].frameMs);
    return CQ::Bench::median(ratios);
}

// The median time from launch to main() (and the line's way through the
// pipe): the launch to the line less the program's own first-frame mark.
double medianBeforeMain(const Program& program)
{
    std::vector<double> beforeMain;
    for (const Run& run : program.runs) {
        double frame = run.frameMs;
        for (const auto& [step, ms] : run.marks) {
            if (step == "frame")
                frame = ms;
        }
        beforeMain.push_back(run.frameMs - frame);
    }
    return CQ::Bench::median(beforeMain);
}

// The median time of each step of `program` (from the previous mark; the
// first step from launch counts what runs before main()).
void printSteps(const Program& program)
{
    const Marks& order = program.runs.front().marks;
    std::printf("  %s's steps (median ms each):\n", program.label.c_str());
    std::printf("    %-22s %8.1f\n", "before main (and pipe)", medianBeforeMain(program));
    for (std::size_t i = 0; i < order.size(); ++i) {
        std::vector<double> deltas;
        for (const Run& run : program.runs) {
            if (run.marks.size() != order.size() || run.marks[i].first != order[i].first)
                throw std::runtime_error(program.label + " marked its steps differently between runs");
            deltas.push_back(run.marks[i].second - (i == 0 ? 0 : run.marks[i - 1].second));
        }
        std::printf("    %-22s %8.1f\n", order[i].first.c_str(), CQ::Bench::median(deltas));
        if (order[i].first == "frame")
            break;
    }
}

// The --remember step, under the remembered-password runs' environment: the
// account of the environment stored as a sign-in with remember-me on leaves
// it, in the application's own settings record, the password in the private
// file store (no keyring is asked).
int rememberAccount(int argc, char** argv)
{
    Shell::setApplicationIdentity();
    QCoreApplication application(argc, argv);
    TLSettings settings(QSettings().fileName(), SecretStoreSource());
    settings.setEmail(QString::fromUtf8(qgetenv(kLoginVariable)));
    const bool stored = settings.setValue(QString::fromLatin1(SettingsKeys::RememberMe), true) &&
                        settings.setPassword(qgetenv(kPasswordVariable).toStdString());
    return stored && settings.hasRememberedPassword() ? 0 : 1;
}

// A clean environment under `root` in which the application starts on its
// splash window: `server`'s account remembered, its profile named.
QProcessEnvironment rememberedEnvironment(const QString& root, const CQ::Bench::DevServerProcess& server)
{
    QProcessEnvironment environment = cleanEnvironment(root);
    environment.insert(QString::fromLatin1(ServerProfile::EnvironmentVariable), server.profilePath());
    QProcessEnvironment step = environment;
    step.insert(QString::fromLatin1(kLoginVariable), server.login());
    step.insert(QString::fromLatin1(kPasswordVariable), server.password());
    QProcess remember;
    remember.setProcessEnvironment(step);
    remember.setProcessChannelMode(QProcess::ForwardedChannels);
    remember.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kRememberSwitch)});
    if (!remember.waitForFinished(kDeadlineMs) || remember.exitStatus() != QProcess::NormalExit ||
        remember.exitCode() != 0)
        throw std::runtime_error("the remembered password could not be stored");
    return environment;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::string(argv[1]) == kRememberSwitch)
        return rememberAccount(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    if (rounds < 1) {
        std::fputs("usage: StartupBench [rounds] [another application ...]\n", stderr);
        return 2;
    }
#ifndef NDEBUG
    std::fputs("StartupBench: built without NDEBUG; figures count only from a Release build\n", stderr);
#endif

    try {
        // For its own path (the --remember step); its event loop never runs.
        QCoreApplication self(argc, argv);
        QTemporaryDir root(QDir::tempPath() + QStringLiteral("/cq-startup.XXXXXX"));
        if (!root.isValid())
            throw std::runtime_error("cannot make a temporary folder");
        const QString serverFolder = root.path() + QStringLiteral("/server");
        if (!QDir().mkpath(serverFolder))
            throw std::runtime_error("cannot make " + serverFolder.toStdString());
        const CQ::Bench::DevServerProcess server(serverFolder);
        const QProcessEnvironment environment = cleanEnvironment(root.path() + QStringLiteral("/login"));
        const QProcessEnvironment remembered =
            rememberedEnvironment(root.path() + QStringLiteral("/remembered"), server);

        const QString application = QString::fromLocal8Bit(CQ_APPLICATION);
        std::vector<Program> programs = {
            {"application (login)", application, environment, {}, true},
            {"login form", QString::fromLocal8Bit(CQ_LOGIN_FORM), environment, {}},
            {"empty window", QString::fromLocal8Bit(CQ_EMPTY_WINDOW), environment, {}},
            {"application (splash)", application, remembered, {}, true},
        };
        for (int i = 2; i < argc; ++i) {
            const QString other = QString::fromLocal8Bit(argv[i]);
            programs.push_back({std::string(argv[i]) + " (login)", other, environment, {}});
            programs.push_back({std::string(argv[i]) + " (splash)", other, remembered, {}});
        }

        for (const Program& program : programs)
            (void)runOnce(program.path, program.environment, program.reportsObjects);
        for (int round = 0; round < rounds; ++round) {
            for (Program& program : programs)
                program.runs.push_back(runOnce(program.path, program.environment, program.reportsObjects));
        }

        const Program& form = programs[1];
        const Program& empty = programs[2];
        std::printf("rounds: %d, alternating (after one warm-up run each)\n", rounds);
        std::printf("first window: login (clean HOME, no stored account) and splash (another clean HOME, a "
                    "remembered password in the file store, the development server on loopback); %s; "
                    "platform %s\n",
                    sessionBus() ? "the bench's session bus" : "no session bus", qPrintable(platform()));
        std::printf("launch to first frame, of it before main() (medians), and shared libraries loaded then "
                    "(image-format plug-ins among them):\n");
        for (const Program& program : programs) {
            std::printf("  %-28s %8.1f ms %8.1f ms %5d libraries (image formats: %s)\n",
                        program.label.c_str(), CQ::Bench::median(framesOf(program)),
                        medianBeforeMain(program), program.runs.back().libraries,
                        joined(program.runs.back().imagePlugins).c_str());
        }
        std::printf("ratios (median of the rounds' ratios):\n");
        std::printf("  login form / empty window   %6.2f\n", medianRatio(form, empty));
        bool met = true;
        for (std::size_t i = 0; i < programs.size(); ++i) {
            if (i == 1 || i == 2)
                continue;
            const double ratio = medianRatio(programs[i], form);
            if (i == 0 || i == 3)
                met = met && ratio <= kTargetRatio;
            std::printf("  %s / login form   %6.2f   / empty window %6.2f\n", programs[i].label.c_str(),
                        ratio, medianRatio(programs[i], empty));
        }
        std::printf("target (application <= %.2fx the login form, to either first window): %s\n",
                    kTargetRatio, met ? "met" : "missed");
        // The bare form's steps first: the application's own compare with them.
        printSteps(form);
        for (std::size_t i = 0; i < programs.size(); ++i) {
            if (i != 1 && i != 2)
                printSteps(programs[i]);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "StartupBench: %s\n", error.what());
        return 1;
    }
    return 0;
}
