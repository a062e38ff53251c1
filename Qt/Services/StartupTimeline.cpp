/*
 * Times the steps of a start and, when the environment asks, prints them with the loaded shared
 * libraries. start() must come before mark(), and watchFirstFrame() adds the last step itself when
 * the window shows its first frame. The objects line is written by mappedObjects() and read back
 * from captured output by reportedObjects().
 */
#include "Services/StartupTimeline.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>
#include <QQuickWindow>
#include <QtGlobal>

StartupTimeline& StartupTimeline::global()
{
    static StartupTimeline timeline;
    return timeline;
}

void StartupTimeline::start()
{
    m_clock.start();
    m_marks.clear();
}

// Ignored until start() has run. The first time of a step stands; later marks of the same name are
// dropped.
void StartupTimeline::mark(const char* step)
{
    if (!m_clock.isValid())
        return;
    for (const auto& marked : m_marks) {
        if (std::strcmp(marked.first, step) == 0)
            return;
    }
    m_marks.emplace_back(step, static_cast<double>(m_clock.nsecsElapsed()) / 1e6);
}

// Gives one line in milliseconds with one decimal: a "frame" mark at 412345678 ns reads
// "startup-ms frame=412.3".
QString StartupTimeline::summary() const
{
    QString text = QStringLiteral("startup-ms");
    for (const auto& marked : m_marks)
        text += QStringLiteral(" %1=%2").arg(QLatin1String(marked.first)).arg(marked.second, 0, 'f', 1);
    return text;
}

namespace {
constexpr const char* ObjectsTag = "startup-objects";
}

QByteArray StartupTimeline::mappedObjects()
{
    return (QStringList(QString::fromLatin1(ObjectsTag)) + sharedObjects(QStringLiteral("/proc/self/maps")))
        .join(QLatin1Char('\t'))
        .toUtf8();
}

QStringList StartupTimeline::sharedObjects(const QString& mapsPath)
{
    QFile maps(mapsPath);
    if (!maps.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QStringList objects;
    for (const QByteArray& entry : maps.readAll().split('\n')) {
        // The path starts at the first slash; anonymous mappings and names such as [heap] have
        // none.
        const int slash = entry.indexOf('/');
        if (slash < 0)
            continue;
        const QByteArray path = entry.mid(slash);
        const int so = path.lastIndexOf(".so");
        // Takes "libz.so" and "libz.so.1" but not "app.sock", where a "c" follows ".so".
        if (so >= 0 && (so + 3 == path.size() || path.at(so + 3) == '.'))
            objects.append(QString::fromUtf8(path));
    }
    // A library is usually mapped in several segments, each with its own entry.
    objects.removeDuplicates();
    return objects;
}

QStringList StartupTimeline::reportedObjects(const QByteArray& output)
{
    for (const QByteArray& line : output.split('\n')) {
        if (line.startsWith(ObjectsTag))
            return QString::fromUtf8(line).split(QLatin1Char('\t')).mid(1);
    }
    return {};
}

void StartupTimeline::watchFirstFrame(QQuickWindow* window)
{
    if (m_watching || window == nullptr)
        return;
    m_watching = true;

    // The window as context: a frame swapped on a render thread is delivered
    // to the GUI thread.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(window, &QQuickWindow::frameSwapped, window, [this, connection] {
        QObject::disconnect(*connection);
        mark("frame");
        const bool exit = qgetenv(ExitVariable) == "1";
        if (!exit && qgetenv(ReportVariable) != "1")
            return;
        const QByteArray line = summary().toUtf8() + '\n';
        std::fputs(line.constData(), stdout);
        // The benchmark times the first line: the objects are read after it has gone.
        std::fflush(stdout);
        const QByteArray objects = mappedObjects() + '\n';
        std::fputs(objects.constData(), stdout);
        std::fflush(stdout);
        // Queued, so the exit runs from the event loop after this handler has returned.
        if (exit)
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    });
}
