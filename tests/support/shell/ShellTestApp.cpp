/*
 * Gives an interface test its environment by setting variables in a constructor, so it has to run
 * before QApplication or anything else reads them. Unless the process already runs isolated, one
 * temporary folder gets a subfolder per variable, and its owning member removes the tree again.
 */
#include "support/shell/ShellTestApp.h"

#include "../../shell/ShellTestMain.h"

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

namespace CQ::Test {

namespace {

void setUnlessSet(const char* name, const QByteArray& value)
{
    // A variable that is set but empty counts as unset and is overwritten.
    if (qEnvironmentVariableIsEmpty(name))
        qputenv(name, value);
}

} // namespace

ShellTestEnvironment::ShellTestEnvironment()
{
    if (!runsIsolated()) {
        // QTemporaryDir reads TMPDIR before it is replaced: the folder lands
        // in the system's temporary folder and holds everything below.
        m_folder = std::make_unique<QTemporaryDir>();
        // Without a usable folder the inherited variables stay, and only the two Qt defaults below
        // are applied.
        if (m_folder->isValid()) {
            const QDir root(m_folder->path());
            const struct
            {
                const char* variable;
                const char* folder;
            } folders[] = {{"HOME", "home"},
                           {"XDG_CONFIG_HOME", "config"},
                           {"XDG_DATA_HOME", "data"},
                           {"XDG_CACHE_HOME", "cache"},
                           {"XDG_STATE_HOME", "state"},
                           {"XDG_RUNTIME_DIR", "runtime"},
                           {"TMPDIR", "tmp"}};
            for (const auto& entry : folders) {
                const QString path = root.filePath(QString::fromLatin1(entry.folder));
                QDir().mkpath(path);
                qputenv(entry.variable, QFile::encodeName(path));
            }
            QFile::setPermissions(root.filePath(QStringLiteral("runtime")),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            qputenv("CQ_ISOLATED_HOME", QFile::encodeName(root.filePath(QStringLiteral("home"))));
        }
    }
    setUnlessSet("QT_QPA_PLATFORM", "offscreen");
    setUnlessSet("QT_QUICK_BACKEND", "software");
}

// Defaulted here because unique_ptr needs the complete QTemporaryDir to delete it, and the header
// only declares that type.
ShellTestEnvironment::~ShellTestEnvironment() = default;

} // namespace CQ::Test
