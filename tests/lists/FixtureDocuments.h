#pragma once

#include <QFileInfo>
#include <QString>
#include <QtGlobal>

namespace CQ::Test {

/// The path of the fixture document `name` (tests/data/documents): ctest
/// names the data folder; a binary run by hand finds it from this file's place.
[[nodiscard]] inline QString fixtureDocument(const char* name)
{
    QString folder = qEnvironmentVariable("CQ_TEST_DATA_DIR");
    if (folder.isEmpty())
        folder = QFileInfo(QStringLiteral(__FILE__)).absolutePath() + QStringLiteral("/../data");
    return folder + QStringLiteral("/documents/") + QString::fromUtf8(name);
}

} // namespace CQ::Test
