// The Linux event source over a private bus (its own dbus-daemon) with a
// mocked logind and a mocked screen saver: the system's signals become the
// source's events, and the lock follows its options; both for the source
// itself and for the one the application makes, through the system-events
// module over the process's buses (here the private one).
#include "Security/LinuxSystemEventSource.h"
#include "Security/LocalSecurityManager.h"
#include "Security/ModuleSystemEventSource.h"
#include "Services/TLSettings.h"
#include "ShellTestMain.h"
#include "support/QtWaits.h"

#include <memory>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

constexpr const char* Python = "/usr/bin/python3";
// The key under which Qt keeps the open connection; connecting, looking it up and disconnecting
// must all use the same string.
const QString BusName = QStringLiteral("cq-private");
const QString LoginService = QStringLiteral("org.freedesktop.login1");
const QString LoginPath = QStringLiteral("/org/freedesktop/login1");
// The mock's session, its object path and XDG_SESSION_ID all carry this id. If they differed, the
// source would look for another session than the one that emits.
const QString SessionId = QStringLiteral("c7");
const QString ScreenSaver = QStringLiteral("org.freedesktop.ScreenSaver");
const QString ScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString MockInterface = QStringLiteral("org.freedesktop.DBus.Mock");

enum class BusEvent
{
    PrepareForSleep,
    SessionLock,
    SessionInactive,
    ScreenSaverActive
};

// Ends a helper process: terminated, then killed if it lingers; always reaped.
void endProcess(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(CQ::Test::waitMs())) {
        process.kill();
        process.waitForFinished(CQ::Test::waitMs());
    }
}

} // namespace

// QTest columns and QFETCH carry the enum inside a QVariant, which needs this declaration. It has
// to stand at global scope and before the first use.
Q_DECLARE_METATYPE(BusEvent)

class SystemEventSourceDBusTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_folder;
    QProcess m_daemon;
    QProcess m_logind;
    QProcess m_screenSaver;
    QString m_address;
    // Numbers the settings files, so that options stored by one row are not read by the next:
    // record1.ini, record2.ini and so on.
    int m_records = 0;

    // Looks the connection up by name instead of storing it. Before initTestCase has connected, or
    // after cleanup, the handle returned is a disconnected one.
    [[nodiscard]] QDBusConnection bus() const { return QDBusConnection(BusName); }

    // Calls a mock's method; the reply's first argument (empty on error, which fails the test).
    QVariant callMock(const QString& service, const QString& path, const QString& method,
                      const QVariantList& arguments)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(service, path, MockInterface, method);
        call.setArguments(arguments);
        const QDBusMessage reply = bus().call(call, QDBus::Block, 10'000);
        if (reply.type() == QDBusMessage::ErrorMessage) {
            qWarning().noquote() << method << reply.errorMessage();
            return {};
        }
        // A method that returns nothing has an empty argument list; the default true keeps its
        // result valid, so that an invalid QVariant means failure alone.
        return reply.arguments().value(0, true);
    }

    // True means that the mock took the request and replied, not that the source has seen the
    // signal; the caller checks that with its own spy.
    bool emitOnBus(BusEvent event)
    {
        // Boxes one signal argument as a D-Bus variant. The type it has in the emitted signal
        // comes from the signature string beside the list, such as "b" for one boolean.
        const auto wrap = [](const QVariant& value) { return QVariant::fromValue(QDBusVariant(value)); };
        const QString sessionPath = LoginPath + QStringLiteral("/session/") + SessionId;
        QVariant done;
        switch (event) {
        case BusEvent::PrepareForSleep:
            // logind sends true before the machine sleeps and false after it wakes, so true is the
            // value that stands for suspending.
            done =
                callMock(LoginService, LoginPath, QStringLiteral("EmitSignal"),
                         {QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                          QStringLiteral("b"), QVariantList{wrap(true)}});
            break;
        case BusEvent::SessionLock:
            // Lock takes no arguments, hence the empty signature and list. It is emitted on the
            // session's own path, not on the manager's.
            done = callMock(LoginService, sessionPath, QStringLiteral("EmitSignal"),
                            {QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Lock"),
                             QString(), QVariantList{}});
            break;
        case BusEvent::SessionInactive:
            // The signature "sa{sv}as" needs three arguments in this order: the interface whose
            // properties changed, the map of new values, and the names of invalidated properties,
            // here none.
            done = callMock(
                LoginService, sessionPath, QStringLiteral("EmitSignal"),
                {QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"),
                 QStringLiteral("sa{sv}as"),
                 QVariantList{wrap(QStringLiteral("org.freedesktop.login1.Session")),
                              wrap(QVariantMap{{QStringLiteral("Active"), false}}), wrap(QStringList{})}});
            break;
        case BusEvent::ScreenSaverActive:
            done = callMock(ScreenSaver, ScreenSaverPath, QStringLiteral("EmitSignal"),
                            {ScreenSaver, QStringLiteral("ActiveChanged"), QStringLiteral("b"),
                             QVariantList{wrap(true)}});
            break;
        }
        return done.isValid();
    }

    // Starts a dbusmock process on the private bus.
    bool startMock(QProcess& process, const QStringList& arguments, const QString& service)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Both variables name the private bus, so the mock claims its name there whether it opens
        // the system or the session bus, and stays off the machine's real ones.
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_address);
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QString::fromUtf8(Python),
                      QStringList{QStringLiteral("-m"), QStringLiteral("dbusmock")} + arguments);
        if (!process.waitForStarted(CQ::Test::waitMs()))
            return false;
        QDeadlineTimer deadline(CQ::Test::waitMs());
        // A started process does not own its bus name yet, and a call sent too early would fail.
        // The loop asks the bus every 20 ms and gives up at the deadline, or at once if the
        // process has ended.
        while (!bus().interface()->isServiceRegistered(service)) {
            if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
                return false;
            QTest::qWait(20);
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            QSKIP("dbus-daemon is not installed");
        // The exit code is non-zero when the import fails and also when the interpreter cannot be
        // started, so both cases skip the tests.
        if (QProcess::execute(QString::fromUtf8(Python),
                              {QStringLiteral("-c"), QStringLiteral("import dbusmock")}) != 0)
            QSKIP("python3-dbusmock is not installed");
        QVERIFY(m_folder.isValid());

        // The daemon picks its own socket and prints the address.
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"),
                        QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
        QVERIFY(m_daemon.waitForStarted(CQ::Test::waitMs()));
        QDeadlineTimer deadline(CQ::Test::waitMs());
        // One wait may bring only part of the line, so the loop goes on until a whole line is
        // there, each wait getting just the time that is left.
        while (!m_daemon.canReadLine() && !deadline.hasExpired())
            m_daemon.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        QVERIFY2(!m_address.isEmpty(), "dbus-daemon printed no address");
        // Must come before the mocks start, because startMock watches for their names through this
        // connection.
        QVERIFY(QDBusConnection::connectToBus(m_address, BusName).isConnected());

        QVERIFY(startMock(m_logind, {QStringLiteral("--template"), QStringLiteral("logind")}, LoginService));
        // No template is used here, so the bus name, object path and interface are given by hand;
        // name and interface are the same string.
        QVERIFY(startMock(m_screenSaver,
                          {QStringLiteral("--session"), ScreenSaver, ScreenSaverPath, ScreenSaver},
                          ScreenSaver));
        // This process's session, found through $XDG_SESSION_ID.
        QVERIFY(callMock(LoginService, LoginPath, QStringLiteral("AddSession"),
                         {SessionId, QStringLiteral("seat0"), QVariant::fromValue(1000u),
                          QStringLiteral("ann"), true})
                    .isValid());
        qputenv("XDG_SESSION_ID", SessionId.toUtf8());
        // The process's buses, which the module's source opens.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.toUtf8());
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    }

    void cleanupTestCase()
    {
        // The connection and the mocks go before the daemon they depend on. endProcess returns
        // early for a process that never started, as after a skipped setup.
        QDBusConnection::disconnectFromBus(BusName);
        endProcess(m_screenSaver);
        endProcess(m_logind);
        endProcess(m_daemon);
    }

    void busEvents_data()
    {
        QTest::addColumn<BusEvent>("event");
        QTest::addColumn<bool>("optionOn");
        // Holds the text the SIGNAL macro makes, which QSignalSpy accepts, so one test body can
        // watch a different signal in each row.
        QTest::addColumn<QByteArray>("sourceSignal");
        QTest::addColumn<bool>("throughModule");

        QTest::newRow("PrepareForSleep(true), lock on sleep")
            << BusEvent::PrepareForSleep << true << QByteArray(SIGNAL(suspending())) << false;
        // With the option off the source must still report the event while the manager stays
        // unlocked.
        QTest::newRow("PrepareForSleep(true), option off")
            << BusEvent::PrepareForSleep << false << QByteArray(SIGNAL(suspending())) << false;
        QTest::newRow("session Lock, lock on screen saver")
            << BusEvent::SessionLock << true << QByteArray(SIGNAL(sessionLocked())) << false;
        // A second bus signal that ends in the same source signal as the session's Lock, and falls
        // under the same option.
        QTest::newRow("screen saver active, lock on screen saver")
            << BusEvent::ScreenSaverActive << true << QByteArray(SIGNAL(sessionLocked())) << false;
        QTest::newRow("session inactive, lock when user switch")
            << BusEvent::SessionInactive << true << QByteArray(SIGNAL(sessionDeactivated())) << false;
        // The system bus, the session bus, and the login session's own path.
        QTest::newRow("module: PrepareForSleep(true), lock on sleep")
            << BusEvent::PrepareForSleep << true << QByteArray(SIGNAL(suspending())) << true;
        QTest::newRow("module: screen saver active, lock on screen saver")
            << BusEvent::ScreenSaverActive << true << QByteArray(SIGNAL(sessionLocked())) << true;
        QTest::newRow("module: session inactive, option off")
            << BusEvent::SessionInactive << false << QByteArray(SIGNAL(sessionDeactivated())) << true;
    }

    void busEvents()
    {
        // The bus signal, sent until the source has subscribed and reports it,
        // becomes the source's event; the lock follows under its option only,
        // and once however often the signal came.
        QFETCH(BusEvent, event);
        QFETCH(bool, optionOn);
        QFETCH(QByteArray, sourceSignal);
        QFETCH(bool, throughModule);

        TLSettings settings(m_folder.filePath(QStringLiteral("record%1.ini").arg(++m_records)));
        std::unique_ptr<SystemEventSource> source;
        ModuleSystemEventSource* moduleSource = nullptr;
        if (throughModule) {
            auto made = std::make_unique<ModuleSystemEventSource>();
            // The manager takes ownership of the source below, so this plain pointer is kept to
            // ask for receiving() later; it is valid while the manager lives.
            moduleSource = made.get();
            source = std::move(made);
        } else {
            source =
                std::make_unique<LinuxSystemEventSource>([this] { return bus(); }, [this] { return bus(); });
        }
        // The spy has to be attached before the source is moved away. Moving the unique_ptr leaves
        // the object where it is, so the spy stays connected.
        QSignalSpy sourceSpy(source.get(), sourceSignal.constData());
        LocalSecurityManager manager(settings, std::move(source), {});
        manager.startReceivingSystemEvents();
        if (moduleSource != nullptr)
            QVERIFY(moduleSource->receiving());
        // At most one of the three options is on, the one that belongs to the event. For
        // SessionLock with optionOn true, sleep gets false, screen saver true and user switch
        // false, so a lock can only come from the screen saver option.
        manager.setLockOnSleep(optionOn && event == BusEvent::PrepareForSleep);
        manager.setLockOnScreenSaver(
            optionOn && (event == BusEvent::SessionLock || event == BusEvent::ScreenSaverActive));
        manager.setLockWhenUserSwitch(optionOn && event == BusEvent::SessionInactive);
        QSignalSpy lockSpy(&manager, &LocalSecurityManager::lock);

        // The whole condition is evaluated again on each try, so each try emits anew. A bus does
        // not keep signals for late subscribers, and a single emission could be lost.
        CQ_TRY_VERIFY(emitOnBus(event) && sourceSpy.count() > 0);
        // If three tries were needed, the source may have reported three events, yet one lock is
        // expected. The count is read without waiting, so the lock must already have followed the
        // source's signal.
        QCOMPARE(lockSpy.count(), optionOn ? 1 : 0);
        QCOMPARE(manager.locked(), optionOn);
    }
};

// The moc include after this line is needed because the Q_OBJECT class is defined in a .cpp file,
// and its generated code must see the full class.
CQ_SHELL_TEST_MAIN(SystemEventSourceDBusTest)
#include "SystemEventSourceDBusTest.moc"
