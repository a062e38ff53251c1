#pragma once

#include <QString>
#include <QStringList>

/// What the stand-ins were asked to do, in order: each stand-in records one
/// line per call, and tests read them back. Any thread (one mutex).
class StandInLog
{
public:
    static void record(const QString& entry);
    [[nodiscard]] static QStringList entries();
    static void clear();
};
