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

QMutex& logFileMutex()
{
    static QMutex mutex;
    return mutex;
}

QString& logFilePath()
{
    static QString path;
    return path;
}

void writeEntry(const char* loggerId, QtMsgType type, const std::string& text)
{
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
    text.reserve(component.size() + message.size() + 3);
    text.append("[").append(component).append("] ").append(message);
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

QByteArray withoutLineEnd(QByteArray line)
{
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

} // namespace

QString LogConfigurator::logFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/logs");
}

void LogConfigurator::configure()
{
    configure(logFolder(), TLSettings::instance());
}

void LogConfigurator::configure(const QString& folder, const IAppInfoProvider& provider)
{
    Shell::PrivateFiles::makeFolder(folder);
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
    configuration.setGlobally(el::ConfigurationType::Format, "%datetime %level [%logger] %msg");
    el::Loggers::reconfigureLogger("default", configuration);
    // Also moves the library's "performance" logger to this run's file.
    el::Loggers::setDefaultConfigurations(configuration, true);
    el::Loggers::getLogger("QT");
    el::Loggers::getLogger("QML");
    el::Loggers::getLogger("DEVELOP");
    el::Loggers::getLogger("KERNEL");
    el::Loggers::reconfigureLogger("DEVELOP", el::ConfigurationType::ToFile, "false");

    {
        QMutexLocker lock(&logFileMutex());
        logFilePath() = path;
    }
    qInstallMessageHandler(logMessageFromQt);
    CQ::Log::replaceSink(writeKernelEntry);

    writeVersionInfo(folder, provider);
}

void LogConfigurator::logMessageFromQt(QtMsgType type, const QMessageLogContext& context,
                                       const QString& message)
{
    try {
        static const QString tag = QString::fromLatin1(FileTag);
        const bool appCategory = qstrcmp(context.category, "default") == 0;

        const int tagAt = message.indexOf(tag);
        if (tagAt >= 0) {
            const std::string text = message.mid(tagAt + tag.size()).toUtf8().toStdString();
            writeEntry(appCategory ? "QT" : "QML", type, text);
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
            const QByteArray line = qFormatLogMessage(type, context, message).toLocal8Bit() + '\n';
            std::fputs(line.constData(), stderr);
        }
    } catch (...) {
        // A message that cannot be logged is dropped: nothing may leave Qt's
        // message handler.
    }
}

void LogConfigurator::cleanUpLogs(const QString& folder)
{
    const QDir dir(folder);
    const QStringList names =
        dir.entryList(QDir::NoDotAndDotDot | QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QString& name : names) {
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

    int linesAfterClosing = 10;
    bool hasError = false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        if (line.contains("ERROR") || line.contains("FATAL"))
            hasError = true;
        if (line.contains(ClosingLine))
            linesAfterClosing = 0;
        else
            ++linesAfterClosing;
    }
    file.close();
    return linesAfterClosing < 10 && !hasError;
}

QString LogConfigurator::logFileName()
{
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

    QByteArray history = version;
    QFile file(path);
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
            history = previous + " -> " + version;
        }
    }
    Shell::PrivateFiles::replaceFile(path, platform + '\n' + system + '\n' + history + '\n');
}

QString LogConfigurator::currentLogFile()
{
    QMutexLocker lock(&logFileMutex());
    return logFilePath();
}
