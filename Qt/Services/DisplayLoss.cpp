#include "Services/DisplayLoss.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QtGlobal>

namespace {

QtMessageHandler previousHandler = nullptr;
// The run's log, opened by watch(); -1 for none.
std::atomic<int> logDescriptor{-1};
// Seconds east of UTC of the local time when watch() ran.
std::atomic<long> utcOffset{0};
// The application runs on X11 (read by watch(): the handler may run on any thread).
std::atomic<bool> onX11{false};
// The log's closing entry, copied by watch(): read on any thread, never freed.
std::atomic<const char*> closingLine{""};
// Taken by the first thread that meets the broken connection.
std::atomic_flag ending = ATOMIC_FLAG_INIT;

// Qt's warning of a broken X11 connection, from its event dispatcher ("The X11 connection broke (error
// 1)...") or its Xlib I/O error handler ("The X11 connection broke: I/O error (code 1)").
bool isConnectionBroken(const QString& message)
{
    return message.startsWith(QLatin1String("The X11 connection broke"));
}

// Appends `count` decimal digits of `value` (zero-padded) at `out`; returns the end.
char* putDigits(char* out, long long value, int count)
{
    for (int i = count - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + count;
}

char* putText(char* out, const char* text)
{
    while (*text != '\0')
        *out++ = *text++;
    return out;
}

// The log's time stamp of now, local time ("2026-12-17 11:50:12,345", the logger's form), at `out`;
// returns the end. Computed by hand from the clock: no locale, time-zone file or lock.
char* putTimeStamp(char* out)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long long local = static_cast<long long>(now.tv_sec) + utcOffset.load();
    long long days = local / 86400;
    long long seconds = local % 86400;
    if (seconds < 0) {
        seconds += 86400;
        --days;
    }
    // Civil date of a day count since 1970-01-01 (proleptic Gregorian calendar).
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long shiftedMonth = (5 * dayOfYear + 2) / 153;
    const long long day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    const long long month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

    out = putDigits(out, year, 4);
    *out++ = '-';
    out = putDigits(out, month, 2);
    *out++ = '-';
    out = putDigits(out, day, 2);
    *out++ = ' ';
    out = putDigits(out, seconds / 3600, 2);
    *out++ = ':';
    out = putDigits(out, seconds / 60 % 60, 2);
    *out++ = ':';
    out = putDigits(out, seconds % 60, 2);
    *out++ = ',';
    return putDigits(out, now.tv_nsec / 1000000, 3);
}

void writeAll(int descriptor, const char* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(descriptor, bytes, size);
        if (written < 0)
            return;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

// The end on a lost display: the closing entries, then the process ends with Qt's status. A second
// thread here waits for that end.
[[noreturn]] void endNow()
{
    if (ending.test_and_set()) {
        for (;;)
            ::pause();
    }
    const int descriptor = logDescriptor.load();
    if (descriptor >= 0) {
        char entries[256];
        char* out = putTimeStamp(entries);
        out = putText(out, " WARNING [QT] The display is gone: the application closes\n");
        out = putTimeStamp(out);
        out = putText(out, " INFO [QT] ");
        out = putText(out, closingLine.load());
        *out++ = '\n';
        writeAll(descriptor, entries, static_cast<std::size_t>(out - entries));
    }
    static const char notice[] = "The display is gone: the application closes\n";
    writeAll(STDERR_FILENO, notice, sizeof notice - 1);
    ::_exit(1);
}

void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (previousHandler)
        previousHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qUtf8Printable(message));
    if (type == QtWarningMsg && onX11.load() && isConnectionBroken(message))
        endNow();
}

} // namespace

namespace Shell::DisplayLoss {

void watch(const QString& logFile, const char* closing)
{
    // Kept for the run: a message of a thread that already read the old one stays valid.
    closingLine.store(qstrdup(closing));
    onX11.store(QGuiApplication::platformName() == QLatin1String("xcb"));
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&now, &local) != nullptr)
        utcOffset.store(local.tm_gmtoff);
    const int descriptor =
        logFile.isEmpty() ? -1
                          : ::open(QFile::encodeName(logFile).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const int previous = logDescriptor.exchange(descriptor);
    if (previous >= 0)
        ::close(previous);
    static const bool installed = [] {
        previousHandler = qInstallMessageHandler(&handleMessage);
        return true;
    }();
    (void)installed;
}

} // namespace Shell::DisplayLoss
