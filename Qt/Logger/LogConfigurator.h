#pragma once

#include <string>
#include <string_view>

#include <QDateTime>
#include <QString>
#include <QtGlobal>

class IAppInfoProvider;
class QFile;
class QMessageLogContext;

/// Prepares the application's logging once at start-up, after the
/// application's names are set and before the controller exists: removes the
/// logs of earlier runs that closed cleanly without errors, gives this run a
/// new file, routes Qt's messages and keeps the version history "sign.log".
///
/// Routing (logMessageFromQt, on whatever thread logs): a message that
/// starts with "[FILE]" writes the text after the tag to the run's file through
/// the logger "QT" (category "default") or "QML" (any other category), at
/// INFO (debug, info), WARNING, ERROR (critical) or FATAL. Every other
/// message goes to the logger "DEVELOP", which writes nowhere; untagged
/// warnings, criticals and fatals are also written to standard error in
/// Qt's usual form, so that QML errors are seen. The kernel's log lines
/// (Info and above) go to the run's file through the logger "KERNEL" as
/// "[component] text" at their level. Every entry written is one line:
/// escapeEntry() turns line ends and other control characters of the text
/// (outside text among it: names, server reasons, profile values) into
/// visible escapes, so that no message can write a line of its own. Nobody
/// logs a password.
///
/// The log folder is the data location + "/logs", made with mode 0700; the
/// run's file is made with mode 0600 before easylogging++ opens it. The
/// overloads that take a folder run the same steps there (tests).
class LogConfigurator
{
public:
    static constexpr const char* FileTag = "[FILE]";
    static constexpr const char* ClosingLine = "Application closed correctly!";
    static constexpr const char* VersionFileName = "sign.log";

    /// The data location + "/logs".
    [[nodiscard]] static QString logFolder();
    /// configure(logFolder(), TLSettings::instance()).
    static void configure();
    /// Clean-up, easylogging++ configuration, loggers, Qt message handler and
    /// version history, in this order.
    static void configure(const QString& folder, const IAppInfoProvider& provider);
    /// Qt's message handler (see the class comment).
    static void logMessageFromQt(QtMsgType type, const QMessageLogContext& context, const QString& message);
    /// `text` (UTF-8) as one line: a backslash doubled; LF, CR and tab as
    /// "\n", "\r", "\t"; other C0 controls and DEL as "\xHH"; C1
    /// controls and U+2028, U+2029 as "\uHHHH"; everything else as it is.
    [[nodiscard]] static std::string escapeEntry(std::string_view text);
    /// Deletes every file of `folder` whose name contains ".log" and for which
    /// shouldDeleteLog() answers true.
    static void cleanUpLogs(const QString& folder);
    /// Reads an unopened file: true when no line holds "ERROR" or "FATAL" and
    /// a closing line (the entry the application writes at its end: time
    /// stamp, "INFO [QT] " and ClosingLine as the whole message) stands
    /// among the last ten lines; false when it cannot be read.
    [[nodiscard]] static bool shouldDeleteLog(QFile& file);
    /// logFileName(now): "sign" + yyyy-MM-dd + "-" + hh-mm-ss + ".log" in
    /// local time.
    [[nodiscard]] static QString logFileName();
    [[nodiscard]] static QString logFileName(const QDateTime& localTime);
    /// Updates `folder` + "/sign.log": platform, OS description and the
    /// history of client versions (" -> " between them); the same version
    /// leaves the file untouched, another OS starts the history again.
    static void writeVersionInfo(const QString& folder, const IAppInfoProvider& provider);
    /// The file this run writes to; empty before configure().
    [[nodiscard]] static QString currentLogFile();
};
