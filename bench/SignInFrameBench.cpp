// From "Sign in" to the main window's first drawn frame, as the user waits
// for it: the application over the process's services, signed in against the
// development server on loopback, which runs as its own process (started
// once, afresh, for all rounds), so that the server's work does not share the
// application's process. Each round is a fresh process
// (a new HOME, so nothing of an earlier round is cached): the demo account is
// typed into the login window and "Sign in" clicked; the clock runs from the
// click to the main window's first swapped frame, with the moment the window
// showed between (from there to the frame the window is on the screen but not
// drawn: black on a desktop without a compositor). Then, in the same process,
// a log-out and a second sign-in (the main window made again).
//
// Rendering is what the environment names (QT_QPA_PLATFORM, QT_QUICK_BACKEND;
// unset: offscreen with the software renderer). For X with OpenGL as on a
// desktop: xvfb-run env QT_QPA_PLATFORM=xcb QT_QUICK_BACKEND=opengl
// SignInFrameBench (the unknown backend name leaves Qt Quick on OpenGL).
// Prints the medians; exits 1 when the first sign-in's median misses the
// target (500 ms). Run it from a build without sanitizers.
//
// Usage: SignInFrameBench [rounds, default 5]

#include "App/AppController.h"
#include "App/AppServices.h"
#include "BenchGui.h"
#include "BenchSupport.h"
#include "DevServerProcess.h"
#include "Services/ServerProfile.h"
#include "support/shell/MainWindowDriver.h"
#include "support/shell/QuickFind.h"
#include "support/shell/ShellTestApp.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <QApplication>
#include <QByteArray>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QQuickWindow>
#include <QTemporaryDir>

namespace {

using CQ::Bench::median;
using CQ::Bench::runUntil;

constexpr double kTargetMs = 500;
constexpr int kWaitMs = 60000;
constexpr const char* kChildSwitch = "--one-process";

// One sign-in's moments, in ms from the click.
struct Sample
{
    double shownMs = 0;
    double frameMs = 0;
};

// Watches the application for the main window's showing and its first
// swapped frame (the render thread may swap it).
class MainWindowWatch : public QObject
{
public:
    explicit MainWindowWatch(const QElapsedTimer& clock)
        : m_clock(clock)
    {
        qApp->installEventFilter(this);
    }
    ~MainWindowWatch() override { qApp->removeEventFilter(this); }
    MainWindowWatch(const MainWindowWatch&) = delete;
    MainWindowWatch& operator=(const MainWindowWatch&) = delete;

    [[nodiscard]] bool framed() const { return m_frameNs.load() >= 0; }
    [[nodiscard]] Sample sample() const
    {
        return {static_cast<double>(m_shownNs) / 1e6, static_cast<double>(m_frameNs.load()) / 1e6};
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show || m_shownNs >= 0 || watched->objectName() != "mainWindow")
            return false;
        auto* const window = qobject_cast<QQuickWindow*>(watched);
        if (window == nullptr)
            return false;
        m_shownNs = m_clock.nsecsElapsed();
        QObject::connect(
            window, &QQuickWindow::frameSwapped, window,
            [this] {
                qint64 none = -1;
                (void)m_frameNs.compare_exchange_strong(none, m_clock.nsecsElapsed());
            },
            Qt::DirectConnection);
        return false;
    }

private:
    const QElapsedTimer& m_clock;
    qint64 m_shownNs = -1;
    std::atomic<qint64> m_frameNs{-1};
};

// The demo account, handed to each round's process by the environment.
constexpr const char* kLoginVariable = "CQ_BENCH_LOGIN";
constexpr const char* kPasswordVariable = "CQ_BENCH_PASSWORD";

// Types the demo account into the login window, clicks "Sign in" and waits
// for the main window's first frame.
Sample signInOnce(AppController& app)
{
    const QString filled =
        CQ::Test::Quick::fillSignIn(app, QString::fromUtf8(qgetenv(kLoginVariable)),
                                    QString::fromUtf8(qgetenv(kPasswordVariable)), kWaitMs);
    if (!filled.isEmpty())
        throw std::runtime_error(filled.toStdString());
    QElapsedTimer clock;
    MainWindowWatch watch(clock);
    clock.start();
    if (!CQ::Test::Quick::click(CQ::Test::Quick::item(app.loginWindow(), "signInButton")))
        throw std::runtime_error("the sign-in button cannot be clicked");
    runUntil([&] { return watch.framed(); }, "the main window's first frame", kWaitMs);
    return watch.sample();
}

// One process's two sign-ins, printed as "sample <shown> <frame> <shown> <frame>".
int runOneProcess()
{
    if (qEnvironmentVariableIsEmpty(ServerProfile::EnvironmentVariable))
        throw std::runtime_error("no server profile named");
    auto app = std::make_unique<AppController>(AppServices::fromProcess());
    const Sample first = signInOnce(*app);
    app->onLogout();
    runUntil([&] { return app->mainWindow() == nullptr && app->loginWindow() != nullptr; }, "the log-out",
             kWaitMs);
    const Sample second = signInOnce(*app);
    std::printf("sample %.1f %.1f %.1f %.1f\n", first.shownMs, first.frameMs, second.shownMs, second.frameMs);
    std::fflush(stdout);
    app->shutdown();
    app.reset();
    return 0;
}

std::vector<double> parseSample(const QByteArray& output)
{
    for (const QByteArray& line : output.split('\n')) {
        if (!line.startsWith("sample "))
            continue;
        std::vector<double> values;
        for (const QByteArray& field : line.mid(7).split(' '))
            values.push_back(field.toDouble());
        if (values.size() == 4)
            return values;
    }
    return {};
}

int runRounds(const QString& self, int rounds)
{
    QTemporaryDir folder;
    if (!folder.isValid())
        throw std::runtime_error("cannot make a temporary folder");
    const CQ::Bench::DevServerProcess server(folder.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(ServerProfile::EnvironmentVariable), server.profilePath());
    environment.insert(QString::fromLatin1(kLoginVariable), server.login());
    environment.insert(QString::fromLatin1(kPasswordVariable), server.password());
    std::vector<std::vector<double>> columns(4);
    for (int round = 0; round < rounds; ++round) {
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(self, {QString::fromLatin1(kChildSwitch)});
        if (!child.waitForFinished(2 * kWaitMs) || child.exitCode() != 0)
            throw std::runtime_error("round " + std::to_string(round + 1) + " failed");
        const std::vector<double> values = parseSample(child.readAllStandardOutput());
        if (values.empty())
            throw std::runtime_error("round " + std::to_string(round + 1) + " printed no sample");
        for (std::size_t i = 0; i < values.size(); ++i)
            columns[i].push_back(values[i]);
    }
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const QByteArray backend = qgetenv("QT_QUICK_BACKEND");
    std::printf("rounds: %d, each a new process, the development server in its own (platform %s, Qt Quick "
                "backend %s)\n",
                rounds, platform.isEmpty() ? "offscreen" : platform.constData(),
                backend.isEmpty() ? "software" : backend.constData());
    std::printf(
        "sign-in (click) to the main window (medians, ms): shown   first frame   shown but not drawn\n");
    const char* const names[] = {"first sign-in of the process", "second sign-in (after a log-out)"};
    for (int i = 0; i < 2; ++i) {
        const double shown = median(columns[2 * i]);
        const double frame = median(columns[2 * i + 1]);
        std::printf("  %-34s %8.1f %12.1f %12.1f\n", names[i], shown, frame, frame - shown);
    }
    const double first = median(columns[1]);
    std::printf("target (first sign-in to the first frame <= %.0f ms): %s\n", kTargetMs,
                first <= kTargetMs ? "met" : "missed");
    return first <= kTargetMs ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const bool child = argc > 1 && std::string(argv[1]) == kChildSwitch;
    const int rounds = !child && argc > 1 ? std::atoi(argv[1]) : 5;
    if (rounds < 1) {
        std::fprintf(stderr, "usage: SignInFrameBench [rounds, default 5]\n");
        return 2;
    }
#ifndef NDEBUG
    if (!child)
        std::fputs("SignInFrameBench: built without NDEBUG; figures count only from a Release build\n",
                   stderr);
#endif
    if (!child) {
        QCoreApplication application(argc, argv);
        return CQ::Bench::runReporting(
            [&] { return runRounds(QCoreApplication::applicationFilePath(), rounds); });
    }
    CQ::Test::ShellTestEnvironment environment;
    Shell::setApplicationIdentity();
    QApplication application(argc, argv);
    Shell::prepareApplication();
    return CQ::Bench::runReporting([] { return runOneProcess(); });
}
