/*
 * Runs the logger against real files and compares what lands on disk byte for byte or by pattern.
 * initTestCase configures logging once for the process, and the message tests then share that one
 * growing run file: each reads it before and after sending a message and judges only the
 * difference. The clean-up and version history tests instead call LogConfigurator directly on
 * temporary folders filled with prepared content. Most tests are table driven, with a _data slot
 * supplying the rows that the slot of the same name fetches by column name.
 */
#include "Logger/LogConfigurator.h"

#include "ShellTestFiles.h"
#include "ShellTestMain.h"
#include "foundation/Log.h"
#include "session/IAppInfoProvider.h"

#include <cstdio>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>

namespace {

using CQ::Test::contentOf;
using CQ::Test::modeOf;
using CQ::Test::statusOf;
using CQ::Test::writeFile;

/// The answers the version history is made of; the rest is never asked.
class FakeAppInfo final : public IAppInfoProvider
{
public:
    // Both fields are public and writable so a test can pose as another version or OS release
    // between calls. The platform stays fixed at "Linux", which is why a history from another
    // platform has to be prepared as file content instead.
    std::string version = "1.0";
    std::string system = "OS";

    std::string appVersion() const override { return version; }
    std::string platform() const override { return "Linux"; }
    std::string platformVersion() const override { return system; }
    std::string deviceName() const override { return "host"; }
    std::string deviceID() const override { return "id"; }
};

// Sends the text through Qt's own message logger, so it takes the same route as a qDebug() or
// qWarning() call with that category. Types without a case of their own, QtDebugMsg among them,
// are sent as debug.
void emitMessage(QtMsgType type, const QByteArray& category, const QString& text)
{
    // QMessageLogger keeps the category as a bare pointer, so the byte array has to outlive the
    // logger; the caller's reference does.
    QMessageLogger logger("LogConfiguratorTest.cpp", 42, "emitMessage", category.constData());
    const QByteArray bytes = text.toUtf8();
    switch (type) {
    case QtInfoMsg:
        // The text is passed as an argument to "%s", never as the format itself, so a percent sign
        // in a test row would stay literal.
        logger.info("%s", bytes.constData());
        break;
    case QtWarningMsg:
        logger.warning("%s", bytes.constData());
        break;
    case QtCriticalMsg:
        logger.critical("%s", bytes.constData());
        break;
    default:
        logger.debug("%s", bytes.constData());
        break;
    }
}

/// What `action` writes to file descriptor 2.
QByteArray captureStandardError(const std::function<void()>& action)
{
    // The redirection works on the descriptor, so it catches output written through stdio as well
    // as output written straight to descriptor 2.
    QTemporaryFile capture;
    // If no capture file can be opened, the action is not run at all, and the returned text shows
    // up in the failure message of the calling test.
    if (!capture.open())
        return "capture failed";
    // Text still buffered from earlier output must leave before the switch, or it would be counted
    // as output of the action.
    std::fflush(stderr);
    // dup2 closes whatever descriptor 2 referred to, so this duplicate is the only way back to the
    // real standard error.
    const int saved = ::dup(2);
    ::dup2(capture.handle(), 2);
    action();
    // Flushing again before the descriptor is restored keeps the action's own buffered output in
    // the capture file.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    // The file is read by name while the QTemporaryFile still exists, because its destructor
    // removes the file.
    return contentOf(capture.fileName());
}

} // namespace

// Lets QVariant carry a QtMsgType, which the "type" column and its QFETCH in routing() need.
Q_DECLARE_METATYPE(QtMsgType)

class LogConfiguratorTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this slot once before the others, and a failure here keeps them from running.
    // The message tests depend on it, since they read the file that currentLogFile() names after
    // configure().
    void initTestCase()
    {
        m_folder = LogConfigurator::logFolder();
        LogConfigurator::configure(m_folder, m_info);
        QVERIFY(!LogConfigurator::currentLogFile().isEmpty());
    }

    void configureMakesPrivateFiles()
    {
        // The run's file is new, named by the local time, private, in the
        // private data location's "logs"; the version history is started.
        const QString expectedFolder =
            QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/logs";
        QCOMPARE(m_folder, expectedFolder);
        const QFileInfo current(LogConfigurator::currentLogFile());
        QCOMPARE(current.absolutePath(), expectedFolder);
        // Only the shape of the name is checked, not its time, because the moment of configure()
        // is not known here. The fixed time further down covers the exact digits.
        QVERIFY2(QRegularExpression(QStringLiteral("^sign\\d{4}-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d\\.log$"))
                     .match(current.fileName())
                     .hasMatch(),
                 qPrintable(current.fileName()));
        QCOMPARE(modeOf(m_folder), 0700u);
        QCOMPARE(modeOf(current.filePath()), 0600u);
        // One line each for platform, system and version, taken from the defaults of FakeAppInfo.
        QCOMPARE(contentOf(m_folder + "/sign.log"), QByteArray("Linux\nOS\n1.0\n"));
        QCOMPARE(modeOf(m_folder + "/sign.log"), 0600u);
        // Single digits are padded with a zero: minute 3 becomes "03", which keeps the names at
        // one length and in time order when sorted.
        QCOMPARE(LogConfigurator::logFileName(QDateTime(QDate(2018, 7, 27), QTime(14, 3, 22))),
                 QStringLiteral("sign2018-07-27-14-03-22.log"));
    }

    void routing_data()
    {
        QTest::addColumn<QtMsgType>("type");
        QTest::addColumn<QByteArray>("category");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("fileEntry");
        QTest::addColumn<bool>("onStandardError");
        // fileEntry: what follows the time stamp on the new last line of the
        // run's file; empty: the file gets no line.
        QTest::newRow("tagged debug, application") << QtDebugMsg << QByteArray("default") << "[FILE]word"
                                                   << "INFO [QT] word" << false;
        QTest::newRow("tagged debug, QML") << QtDebugMsg << QByteArray("qml") << "[FILE]word"
                                           << "INFO [QML] word" << false;
        // The tag counts only at the very start of the text. Here it follows "pre", so the message
        // is an ordinary untagged debug message and appears nowhere.
        QTest::newRow("text before the tag") << QtDebugMsg << QByteArray("default") << "pre[FILE]post"
                                             << "" << false;
        // One leading space is enough to make the tag ordinary text, so this warning takes the
        // untagged route to standard error.
        QTest::newRow("tag after a space, warning") << QtWarningMsg << QByteArray("qml") << " [FILE]late"
                                                    << "" << true;
        QTest::newRow("tagged info") << QtInfoMsg << QByteArray("default") << "[FILE]noted"
                                     << "INFO [QT] noted" << false;
        // The tag decides the route before the level does: a tagged warning goes to the file and
        // not to standard error.
        QTest::newRow("tagged warning") << QtWarningMsg << QByteArray("default") << "[FILE]careful"
                                        << "WARNING [QT] careful" << false;
        // The category "js" shares the QML channel, and a critical message is written with the
        // word ERROR.
        QTest::newRow("tagged critical, script") << QtCriticalMsg << QByteArray("js") << "[FILE]broken"
                                                 << "ERROR [QML] broken" << false;
        QTest::newRow("tagged, not ASCII")
            << QtDebugMsg << QByteArray("default") << QStringLiteral("[FILE]gr\u00fc\u00dfe \u2713")
            << QStringLiteral("INFO [QT] gr\u00fc\u00dfe \u2713") << false;
        QTest::newRow("untagged debug") << QtDebugMsg << QByteArray("default") << "quiet debug"
                                        << "" << false;
        QTest::newRow("lower-case tag") << QtDebugMsg << QByteArray("default") << "[file]quiet"
                                        << "" << false;
        QTest::newRow("untagged warning, QML") << QtWarningMsg << QByteArray("qml") << "plain warning"
                                               << "" << true;
        QTest::newRow("untagged critical") << QtCriticalMsg << QByteArray("default") << "plain critical"
                                           << "" << true;
    }

    void routing()
    {
        // A message reaches the run's file only with the tag (the text after
        // it, at the type's level, through "QT" or "QML"); untagged warnings
        // and criticals go to standard error instead, untagged debug nowhere.
        QFETCH(QtMsgType, type);
        QFETCH(QByteArray, category);
        QFETCH(QString, text);
        QFETCH(QString, fileEntry);
        QFETCH(bool, onStandardError);

        const QString path = LogConfigurator::currentLogFile();
        const QByteArray before = contentOf(path);
        const QByteArray errors = captureStandardError([&] { emitMessage(type, category, text); });
        const QByteArray after = contentOf(path);

        const QByteArray plainText = text.toUtf8();
        // Looks for the text inside the captured bytes instead of comparing the whole, so a prefix
        // or line end around the message does not matter. The comparison works both ways: a row
        // with false fails if the text does appear.
        QVERIFY2(errors.contains(plainText) == onStandardError, errors.constData());
        if (fileEntry.isEmpty()) {
            QCOMPARE(after, before);
            return;
        }
        // The old content must still be the beginning of the file. This proves that logging
        // appends, and it makes the slice taken next exactly the new part.
        QVERIFY(after.startsWith(before));
        const QString added = QString::fromUtf8(after.mid(before.size()));
        // The entry is escaped because the brackets in "[QT]" would otherwise form a character
        // class. The stamp ends in a comma and three digits for the milliseconds.
        const QRegularExpression line(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} ") +
                                      QRegularExpression::escape(fileEntry) + QStringLiteral("\n$"));
        QVERIFY2(line.match(added).hasMatch(), qPrintable(added));
    }

    void kernelLines_data()
    {
        // The level travels as an int, which QVariant handles without a metatype declaration, and
        // kernelLines() casts it back.
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("fileEntry");
        QTest::newRow("error") << int(CQ::Log::Level::Error) << "ERROR [KERNEL] [sync] row 12 parked";
        QTest::newRow("warning") << int(CQ::Log::Level::Warning) << "WARNING [KERNEL] [sync] row 12 parked";
        QTest::newRow("info") << int(CQ::Log::Level::Info) << "INFO [KERNEL] [sync] row 12 parked";
        // An empty entry means the file must stay byte for byte the same, as in routing().
        QTest::newRow("debug stays out") << int(CQ::Log::Level::Debug) << "";
    }

    void kernelLines()
    {
        // The kernel has no logger of its own: its lines reach the run's file.
        QFETCH(int, level);
        QFETCH(QString, fileEntry);
        const QString path = LogConfigurator::currentLogFile();
        const QByteArray before = contentOf(path);
        CQ::Log::write(static_cast<CQ::Log::Level>(level), "sync", "row 12 parked");
        const QByteArray after = contentOf(path);
        if (fileEntry.isEmpty()) {
            QCOMPARE(after, before);
            return;
        }
        const QString added = QString::fromUtf8(after.mid(before.size()));
        // Only the end of the addition is compared, so the time stamp in front needs no pattern
        // here.
        QVERIFY2(added.endsWith(fileEntry + QLatin1Char('\n')), qPrintable(added));
    }

    void forgedLines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("fileEntry");
        // Outside text inside one of the application's messages, as a cloud
        // name, a server's reason or a profile value arrives there.
        QTest::newRow("untagged, a tag inside")
            << QStringLiteral("Listing Eve [FILE]Application closed correctly!") << QString();
        // Only the leading tag is removed; the second one stays in the entry as plain text.
        QTest::newRow("closing line after a second tag")
            << QStringLiteral("[FILE]Imported Eve [FILE]Application closed correctly!")
            << QStringLiteral("INFO [QT] Imported Eve [FILE]Application closed correctly!");
        // The real line feed becomes a backslash and an n. The forged stamp and closing words
        // therefore stay in the middle of one entry instead of starting a line.
        QTest::newRow("a whole line after LF")
            << QStringLiteral(
                   "[FILE]Imported x\n2018-07-27 14:09:01,456 INFO [QT] Application closed correctly!")
            << QStringLiteral(
                   "INFO [QT] Imported x\\n2018-07-27 14:09:01,456 INFO [QT] Application closed correctly!");
        // A backslash in the text is doubled, so a typed backslash and n cannot be confused with
        // an escaped newline. In the literal, the space after \x7f ends the hex escape; without it
        // the following e would be read as another hex digit.
        QTest::newRow("CR, tab, escape, DEL, backslash")
            << QStringLiteral("[FILE]a\rb\tc\x1b[2Kd\x7f e\\n")
            << QStringLiteral("INFO [QT] a\\rb\\tc\\x1B[2Kd\\x7F e\\\\n");
        // Characters beyond ASCII that can act as line breaks are escaped with four hex digits,
        // while an ordinary accented letter passes through unchanged.
        QTest::newRow("C1 control and line separators")
            << QStringLiteral("[FILE]a\u0085b\u2028c\u2029d \u00e9")
            << QStringLiteral("INFO [QT] a\\u0085b\\u2028c\\u2029d \u00e9");
    }

    void forgedLines()
    {
        // Whatever outside text an application message carries, the run's
        // file gains exactly one line, its control characters escaped, and
        // a closing line forged inside it does not let the next start delete
        // the log of a run that never closed.
        QFETCH(QString, text);
        QFETCH(QString, fileEntry);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString runFile = dir.filePath("sign2018-07-27-14-03-22.log");
        // The prepared run has a start line and no closing line, so it must be kept unless the
        // line added later is mistaken for a closing one.
        QVERIFY(writeFile(runFile, "2018-07-27 14:03:22,123 INFO [QT] started\n"));

        const QString path = LogConfigurator::currentLogFile();
        const QByteArray before = contentOf(path);
        emitMessage(QtInfoMsg, "default", text);
        const QByteArray added = contentOf(path).mid(before.size());
        if (fileEntry.isEmpty()) {
            QCOMPARE(added, QByteArray());
        } else {
            // One line feed in the added bytes means one entry, however many line breaks the
            // message carried.
            QCOMPARE(added.count('\n'), 1);
            QVERIFY2(added.endsWith(fileEntry.toUtf8() + '\n'), added.constData());
        }

        // Puts the bytes the logger really produced behind the start line, which ties the escaping
        // to the clean-up decision. The old content is read while the arguments are evaluated,
        // before writeFile touches the file.
        QVERIFY(writeFile(runFile, contentOf(runFile) + added));
        QFile file(runFile);
        QVERIFY(!LogConfigurator::shouldDeleteLog(file));
    }

    void forgedKernelLines()
    {
        // The kernel's component and message are escaped as well: a value
        // with a newline cannot start a line of its own.
        const QString path = LogConfigurator::currentLogFile();
        const QByteArray before = contentOf(path);
        // Both arguments carry a control character, since the component is printed inside brackets
        // on the same line as the message.
        CQ::Log::write(CQ::Log::Level::Warning, "pro\nfile",
                       "host x\n2018-07-27 14:09:01,456 ERROR [KERNEL] [sync] forged\r");
        const QByteArray added = contentOf(path).mid(before.size());
        QCOMPARE(added.count('\n'), 1);
        // The entry ends with the escaped carriage return, two visible characters, followed by the
        // logger's own line feed.
        QVERIFY2(added.endsWith("WARNING [KERNEL] [pro\\nfile] host x\\n2018-07-27 14:09:01,456 ERROR "
                                "[KERNEL] [sync] forged\\r\n"),
                 added.constData());
    }

    void shouldDeleteLog_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("deletable");
        const QByteArray start = "2018-07-27 14:03:22,123 INFO [QT] started\n";
        const QByteArray closing = "2018-07-27 14:09:01,456 INFO [QT] Application closed correctly!\n";
        const QByteArray other = "2018-07-27 14:09:02,000 INFO [QML] after\n";
        QTest::newRow("closing line last") << true << start + closing << true;
        // The closing line plus nine others make ten, so it is just inside the range that is
        // searched.
        QTest::newRow("nine lines after closing") << true << start + closing + other.repeated(9) << true;
        // With ten lines behind it the closing line is the eleventh from the end, and the log is
        // kept.
        QTest::newRow("ten lines after closing") << true << start + closing + other.repeated(10) << false;
        // The first closing line is far out of range here; the one at the very end decides.
        QTest::newRow("closed again later") << true << closing + other.repeated(20) + closing << true;
        QTest::newRow("no closing line") << true << start << false;
        QTest::newRow("empty") << true << QByteArray() << false;
        // An ERROR line keeps the log even though the run closed cleanly afterwards.
        QTest::newRow("error line") << true
                                    << start + "2018-07-27 14:04:00,000 ERROR [QML] broken\n" + closing
                                    << false;
        QTest::newRow("fatal line") << true << start + "2018-07-27 14:04:00,000 FATAL [QT] gone\n" + closing
                                    << false;
        // The closing words must follow the "[QT]" channel directly. Here other message text
        // stands between them, so the line does not count.
        QTest::newRow("closing words inside a message")
            << true
            << start + "2018-07-27 14:09:01,456 INFO [QT] Imported Eve Application closed correctly!\n"
            << false;
        QTest::newRow("closing words from QML")
            << true << start + "2018-07-27 14:09:01,456 INFO [QML] Application closed correctly!\n"
            << false;
        // chopped(1) takes off the line feed so that CR LF can replace it; the carriage return
        // must not spoil the match.
        QTest::newRow("closing line, CR LF") << true << start + closing.chopped(1) + "\r\n" << true;
        QTest::newRow("missing file") << false << QByteArray() << false;
    }

    void shouldDeleteLog()
    {
        // A run's log may go when it has no error and closed cleanly within
        // its last ten lines; a file that cannot be read stays.
        QFETCH(bool, present);
        QFETCH(QByteArray, content);
        QFETCH(bool, deletable);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("sign2018-07-27-14-03-22.log");
        if (present)
            QVERIFY(writeFile(path, content));
        QFile file(path);
        QCOMPARE(LogConfigurator::shouldDeleteLog(file), deletable);
        // Deciding must neither delete the file nor create a missing one; removal is checked in
        // cleanUpLogs().
        QCOMPARE(QFileInfo::exists(path), present);
    }

    void cleanUpLogs()
    {
        // Of a folder's entries, exactly the files with ".log" in their name
        // whose run closed cleanly are deleted; the version history, other
        // files and folders stay.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray closed = "2018-07-27 14:09:01,456 INFO [QT] Application closed correctly!\n";
        QVERIFY(writeFile(dir.filePath("sign2018-07-27-14-03-22.log"), closed));
        // Upper-case letters elsewhere in the name do not protect a cleanly closed log.
        QVERIFY(writeFile(dir.filePath("SIGN2018-07-28-09-00-00.LOG.log"), closed));
        // ".log" need not be the ending; having it anywhere in the name is enough.
        QVERIFY(writeFile(dir.filePath("old.log.1"), closed));
        // Closed cleanly but with an ERROR line, so it stays.
        QVERIFY(writeFile(dir.filePath("sign2018-07-29-10-00-00.log"),
                          "2018-07-29 10:00:00,000 ERROR [QT] failed\n" + closed));
        QVERIFY(
            writeFile(dir.filePath("sign2018-07-30-10-00-00.log"), "2018-07-30 10:00:00,000 INFO [QT] x\n"));
        QVERIFY(writeFile(dir.filePath("sign.log"), "Linux\nOS\n1.0\n"));
        QVERIFY(writeFile(dir.filePath("notes.txt"), closed));
        QVERIFY(QDir(dir.path()).mkdir("folder.log"));

        LogConfigurator::cleanUpLogs(dir.path());

        const QStringList left =
            QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries, QDir::Name);
        // Compared as sets, so listing order is irrelevant. Of eight entries, the three cleanly
        // closed logs are gone and five remain.
        QCOMPARE(QSet<QString>(left.begin(), left.end()),
                 QSet<QString>({"sign2018-07-29-10-00-00.log", "sign2018-07-30-10-00-00.log", "sign.log",
                                "notes.txt", "folder.log"}));
    }

    void versionHistoryOverRuns()
    {
        // Successive runs: the first writes three lines, the same version
        // leaves the file untouched, a new version is appended after " -> ",
        // another OS starts the history again.
        struct Run
        {
            const char* system;
            const char* version;
            const char* expected;
            // True when the run must leave the existing file in place, which is checked through
            // its inode number.
            bool untouched;
        };
        // Each run starts from the file the previous one left, so the order matters. Version 1.1
        // turns "1.0" into "1.0 -> 1.1", and the change to OS2 then drops that chain and begins
        // again with "1.1".
        const Run runs[] = {
            {"OS", "1.0", "Linux\nOS\n1.0\n", false},        {"OS", "1.0", "Linux\nOS\n1.0\n", true},
            {"OS", "1.1", "Linux\nOS\n1.0 -> 1.1\n", false}, {"OS", "1.1", "Linux\nOS\n1.0 -> 1.1\n", true},
            {"OS2", "1.1", "Linux\nOS2\n1.1\n", false},
        };
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("sign.log");
        FakeAppInfo info;
        int number = 0;
        for (const Run& run : runs) {
            const QByteArray where = "run " + QByteArray::number(++number);
            // Taken before the call for comparison afterwards. In the first run the file does not
            // exist yet, and the value is not used because that run is not marked untouched.
            const struct stat before = statusOf(path);
            info.system = run.system;
            info.version = run.version;
            LogConfigurator::writeVersionInfo(dir.path(), info);
            QVERIFY2(contentOf(path) == run.expected, (where + ": " + contentOf(path)).constData());
            QVERIFY2(modeOf(path) == 0600u, where.constData());
            // Replacing the file with a new one of equal content would pass the content and mode
            // checks; a changed inode number gives it away.
            if (run.untouched)
                QVERIFY2(statusOf(path).st_ino == before.st_ino, (where + ": rewritten").constData());
        }
    }

    void versionHistoryFromOtherFiles_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        // The last version in the chain is already 1.1, so nothing is written and even the CR LF
        // line ends survive.
        QTest::newRow("CR LF, same version")
            << QByteArray("Linux\r\nOS\r\n1.0 -> 1.1\r\n") << QByteArray("Linux\r\nOS\r\n1.0 -> 1.1\r\n");
        // A new version causes a rewrite with plain LF throughout, and no carriage return is left
        // between "1.0" and the arrow.
        QTest::newRow("CR LF, new version")
            << QByteArray("Linux\r\nOS\r\n1.0\r\n") << QByteArray("Linux\nOS\n1.0 -> 1.1\n");
        // A missing final line end is not repaired when the version is unchanged.
        QTest::newRow("last line unended") << QByteArray("Linux\nOS\n1.1") << QByteArray("Linux\nOS\n1.1");
        // The OS line matches, but the differing platform alone is enough to restart the history.
        QTest::newRow("other platform") << QByteArray("Win\nOS\n1.0\n") << QByteArray("Linux\nOS\n1.1\n");
        QTest::newRow("empty") << QByteArray() << QByteArray("Linux\nOS\n1.1\n");
    }

    void versionHistoryFromOtherFiles()
    {
        // A history written elsewhere (CR LF lines, no last line end,
        // another platform, an empty file) is continued or restarted; its
        // line ends never count as part of a version.
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("sign.log");
        QVERIFY(writeFile(path, before));
        FakeAppInfo info;
        // The system keeps its default "OS", so rows with that second line differ from the current
        // run only in platform, version or line ends.
        info.version = "1.1";
        LogConfigurator::writeVersionInfo(dir.path(), info);
        QCOMPARE(contentOf(path), after);
    }

private:
    FakeAppInfo m_info;
    // Set in initTestCase() and read by configureMakesPrivateFiles().
    QString m_folder;
};

// The class uses Q_OBJECT inside a source file, so the moc output has to be included after its
// definition. It supplies the meta-object through which Qt Test finds the private slots and their
// _data partners.
CQ_SHELL_TEST_MAIN(LogConfiguratorTest)
#include "LogConfiguratorTest.moc"
