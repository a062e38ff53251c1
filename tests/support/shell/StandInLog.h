#pragma once

#include <QString>
#include <QStringList>

/// What the shell tests' fakes were asked to do, in order: each records one
/// line per call, and the test reads them back. Any thread (one mutex).
class StandInLog
{
public:
    static void record(const QString& entry);
    [[nodiscard]] static QStringList entries();
    static void clear();
};
