/*
 * Sets up logging for one run and turns text from Qt and the kernel into single-line entries
 * through easylogging++. configure() has to come first: it makes the folder, prunes old logs,
 * creates the run's file, registers the named loggers and then hooks in the two sources. From then
 * on logMessageFromQt() and writeKernelEntry() receive the messages, and both pass text through
 * escapeEntry() before it reaches the file. The run's path is shared state behind a mutex, set by
 * configure() and read by currentLogFile(). The next start reads these files back, so the entry
 * format and the clean-up check depend on each other.
 */
#include "Logger/LogConfigurator.h"

#include "Services/PrivateFiles.h"
#include "Services/TLSettings.h"
#include "foundation/Log.h"

#include <cstdio>
#include <easylogging++.h>
#include <string>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QStringList>

namespace {

// A function-local static is built on first use, so the lock exists however early a caller asks
// for the path.
QMutex& logFileMutex()
{
    static QMutex mutex;
    return mutex;
}

// Hold logFileMutex() for as long as the returned reference is used; configure() and
// currentLogFile() both do.
QString& logFilePath()
{
    static QString path;
    return path;
}

// The logger must already be registered under `loggerId`, which configure() does before it
// installs the message handler.
void writeEntry(const char* loggerId, QtMsgType type, std::string_view message)
{
    const std::string text = LogConfigurator::escapeEntry(message);
    switch (type) {
    case QtWarningMsg:
        CLOG(WARNING, loggerId) << text;
        break;
    case QtCriticalMsg:
        CLOG(ERROR, loggerId) << text;
        break;
    case QtFatalMsg:
        // easylogging++ aborts the process after writing a fatal entry.
        CLOG(FATAL, loggerId) << text;
        break;
    case QtDebugMsg:
    case QtInfoMsg:
    default:
        CLOG(INFO, loggerId) << text;
        break;
    }
}

// The kernel's lines, written to the run's file through the logger "KERNEL".
void writeKernelEntry(CQ::Log::Level level, std::string_view component, std::string_view message)
{
    std::string text;
    // The 3 covers "[", "]" and the blank; escapes can make the text longer, and then the string
    // simply grows.
    text.reserve(component.size() + message.size() + 3);
    text.append("[").append(LogConfigurator::escapeEntry(component)).append("] ");
    text.append(LogConfigurator::escapeEntry(message));
    switch (level) {
    case CQ::Log::Level::Error:
        CLOG(ERROR, "KERNEL") << text;
        break;
    case CQ::Log::Level::Warning:
        CLOG(WARNING, "KERNEL") << text;
        break;
    case CQ::Log::Level::Info:
    case CQ::Log::Level::Debug:
        CLOG(INFO, "KERNEL") << text;
        break;
    }
}

// Writes the lowest `digits` hex digits, highest first. For 0x1B with two digits the shifts are 4
// and 0, giving "1" then "B"; 0x85 with four digits gives "0085".
void appendHex(std::string& out, const char* prefix, unsigned value, int digits)
{
    static const char hex[] = "0123456789ABCDEF";
    out.append(prefix);
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        out.push_back(hex[(value >> shift) & 0xF]);
}

// LF is cut before CR, so "abc\r\n", "abc\n" and "abc\r" all become "abc". At most one of each
// goes.
QByteArray withoutLineEnd(QByteArray line)
{
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

// True when `line` is the application's closing entry itself: the date and
// time, then "INFO [QT] " and the closing line as the whole message. The
// same words inside another message, or from QML, are not a closing.
bool isClosingLine(const QByteArray& line)
{
    static const QByteArray entry = QByteArray(" INFO [QT] ") + LogConfigurator::ClosingLine;
    // The time stamp holds one blank, between date and time, so the second blank of the line must
    // be exactly where the fixed entry begins. Text in front of the closing words moves the entry
    // away from that blank and the test fails. This relies on the Format set in configure().
    const int dateEnd = line.indexOf(' ');
    return dateEnd > 0 && line.indexOf(' ', dateEnd + 1) == line.size() - entry.size() &&
           line.endsWith(entry);
}

} // namespace

QString LogConfigurator::logFolder()
{
    // The data location is derived from the application's names, so these must be set before the
    // first call.
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/logs");
}

void LogConfigurator::configure()
{
    configure(logFolder(), TLSettings::instance());
}

void LogConfigurator::configure(const QString& folder, const IAppInfoProvider& provider)
{
    Shell::PrivateFiles::makeFolder(folder);
    // Runs before this run's file is created, so the clean-up does not judge the log about to be
    // written.
    cleanUpLogs(folder);

    // Made here with mode 0600: easylogging++ would create it with the umask.
    const QString path = folder + QLatin1Char('/') + logFileName();
    Shell::PrivateFiles::createPrivateFile(path);

    el::Configurations configuration;
    configuration.setToDefault();
    configuration.setGlobally(el::ConfigurationType::Enabled, "true");
    configuration.setGlobally(el::ConfigurationType::Filename, path.toUtf8().toStdString());
    configuration.setGlobally(el::ConfigurationType::ToFile, "true");
    configuration.setGlobally(el::ConfigurationType::ToStandardOutput, "false");
    configuration.setGlobally(el::ConfigurationType::SubsecondPrecision, "3");
    configuration.setGlobally(el::ConfigurationType::PerformanceTracking, "true");
    configuration.setGlobally(el::ConfigurationType::MaxLogFileSize, "0");
    configuration.setGlobally(el::ConfigurationType::LogFlushThreshold, "0");
    // isClosingLine() parses this layout; a change here must be matched there, or finished logs
    // are no longer recognised and pile up.
    configuration.setGlobally(el::ConfigurationType::Format, "%datetime %level [%logger] %msg");
    el::Loggers::reconfigureLogger("default", configuration);
    // Also moves the library's "performance" logger to this run's file.
    el::Loggers::setDefaultConfigurations(configuration, true);
    // Loggers take the default configuration when they are first made, so they are requested after
    // it has been set.
    el::Loggers::getLogger("QT");
    el::Loggers::getLogger("QML");
    el::Loggers::getLogger("DEVELOP");
    el::Loggers::getLogger("KERNEL");
    // Must follow the logger's creation and the global settings. With standard output off as well,
    // "DEVELOP" writes nowhere.
    el::Loggers::reconfigureLogger("DEVELOP", el::ConfigurationType::ToFile, "false");

    {
        QMutexLocker lock(&logFileMutex());
        logFilePath() = path;
    }
    // The sources are connected last, when loggers and path are ready for a message from whatever
    // thread.
    qInstallMessageHandler(logMessageFromQt);
    CQ::Log::replaceSink(writeKernelEntry);

    writeVersionInfo(folder, provider);
}

void LogConfigurator::logMessageFromQt(QtMsgType type, const QMessageLogContext& context,
                                       const QString& message)
{
    try {
        static const QString tag = QString::fromLatin1(FileTag);
        // qstrcmp() accepts a null category and reports it as different, so such a message counts
        // as not the application's.
        const bool appCategory = qstrcmp(context.category, "default") == 0;

        // Only the application's own message starts with the tag; one found
        // further on came with outside text and marks nothing.
        if (message.startsWith(tag)) {
            const QByteArray text = message.mid(tag.size()).toUtf8();
            // A tagged message ends here whatever its type, so a tagged warning reaches the file
            // but not standard error.
            writeEntry(appCategory ? "QT" : "QML", type, std::string_view(text.constData(), text.size()));
            return;
        }

        QByteArray entry;
        if (context.category == nullptr) {
            entry = " [EXTERNAL] " + message.toUtf8();
        } else if (context.file == nullptr || context.function == nullptr) {
            entry = (appCategory ? " [QT] " : " [QML] ") + message.toUtf8();
        } else {
            entry = (appCategory ? " [QT] " : " [QML] ") + QByteArray(context.file) + ' ' +
                    QByteArray::number(context.line) + ' ' + QByteArray(context.function) + ' ' +
                    message.toUtf8();
        }
        CLOG(INFO, "DEVELOP") << entry.toStdString();

        // The file never sees untagged messages; without this line QML's
        // errors and warnings would leave no trace at all.
        if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) {
            // Qt's own formatter is used, so a message pattern set for the process applies here
            // too.
            const QByteArray line = qFormatLogMessage(type, context, message).toLocal8Bit() + '\n';
            std::fputs(line.constData(), stderr);
        }
    } catch (...) {
        // A message that cannot be logged is dropped: nothing may leave Qt's
        // message handler.
    }
}

// Doubling the backslash keeps escapes unambiguous: a real line end becomes \n, while a backslash
// typed before an n becomes \\n.
std::string LogConfigurator::escapeEntry(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Without the unsigned cast, bytes from 0x80 up could be negative and would match the
        // control-character test below.
        const auto byte = static_cast<unsigned char>(text[i]);
        // Gives 0 past the end, so a sequence cut off at the end of the text matches no pattern
        // and its bytes are copied as they are.
        const auto next = [&](std::size_t k) {
            return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u;
        };
        switch (byte) {
        case '\\':
            out.append("\\\\");
            continue;
        case '\n':
            out.append("\\n");
            continue;
        case '\r':
            out.append("\\r");
            continue;
        case '\t':
            out.append("\\t");
            continue;
        default:
            break;
        }
        if (byte < 0x20 || byte == 0x7F) {
            appendHex(out, "\\x", byte, 2);
        } else if (byte == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) {
            // A C1 control character (U+0080..U+009F), U+0085 a line end.
            appendHex(out, "\\u", next(1), 4);
            // Skips the second byte of the pair, which the escape already covers.
            i += 1;
        } else if (byte == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) {
            // The line and paragraph separators.
            appendHex(out, "\\u", 0x2000u + (next(2) - 0x80u), 4);
            i += 2;
        } else {
            out.push_back(static_cast<char>(byte));
        }
    }
    return out;
}

void LogConfigurator::cleanUpLogs(const QString& folder)
{
    const QDir dir(folder);
    const QStringList names =
        dir.entryList(QDir::NoDotAndDotDot | QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QString& name : names) {
        // The version history also matches this test, but it survives because it holds no closing
        // entry.
        if (!name.contains(QLatin1String(".log")))
            continue;
        QFile file(dir.filePath(name));
        if (shouldDeleteLog(file))
            file.remove();
    }
}

bool LogConfigurator::shouldDeleteLog(QFile& file)
{
    if (!file.open(QIODevice::ReadOnly))
        return false;

    // Starting at 10 means "no closing seen", so a log of a few lines without one is kept. A
    // closing entry resets the count: nine lines after it still pass, the tenth does not.
    int linesAfterClosing = 10;
    bool hasError = false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        // A plain search of the whole line, so the words inside an INFO message also keep the log.
        if (line.contains("ERROR") || line.contains("FATAL"))
            hasError = true;
        if (isClosingLine(withoutLineEnd(line)))
            linesAfterClosing = 0;
        else
            ++linesAfterClosing;
    }
    file.close();
    return linesAfterClosing < 10 && !hasError;
}

QString LogConfigurator::logFileName()
{
    // The clock is read once, so the date and time parts of the name cannot come from different
    // moments.
    return logFileName(QDateTime::currentDateTime());
}

QString LogConfigurator::logFileName(const QDateTime& localTime)
{
    return QStringLiteral("sign") + localTime.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char('-') +
           localTime.toString(QStringLiteral("HH-mm-ss")) + QStringLiteral(".log");
}

void LogConfigurator::writeVersionInfo(const QString& folder, const IAppInfoProvider& provider)
{
    const QString path = folder + QLatin1Char('/') + QLatin1String(VersionFileName);
    const QByteArray platform = QByteArray::fromStdString(provider.platform());
    const QByteArray system = QByteArray::fromStdString(provider.platformVersion());
    const QByteArray version = QByteArray::fromStdString(provider.appVersion());

    // This stays the whole history when the file is absent, empty or unreadable, or names another
    // platform or system.
    QByteArray history = version;
    QFile file(path);
    // The size of a missing file is 0, so a first run skips the reading.
    if (file.size() > 0 && file.open(QIODevice::ReadOnly)) {
        const QByteArray first = file.readLine();
        const QByteArray second = file.readLine();
        const QByteArray third = file.readLine();
        file.close();
        if (first.startsWith(platform) && second.startsWith(system)) {
            // Whatever ends the line (LF, CR LF or CR) is not part of the
            // history: cutting a fixed two characters would eat a digit of
            // an LF file's last version and rewrite the file on every run.
            const QByteArray previous = withoutLineEnd(third);
            if (previous.endsWith(version))
                return;
            // With "1.0" stored and "1.1" running, the line becomes "1.0 -> 1.1"; the next run of
            // "1.1" finds it at the end and returns above.
            history = previous + " -> " + version;
        }
    }
    Shell::PrivateFiles::replaceFile(path, platform + '\n' + system + '\n' + history + '\n');
}

QString LogConfigurator::currentLogFile()
{
    QMutexLocker lock(&logFileMutex());
    // The copy is made before the lock is released, so the caller's string is independent of later
    // changes.
    return logFilePath();
}
