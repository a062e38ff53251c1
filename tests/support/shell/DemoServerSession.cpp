#include "support/shell/DemoServerSession.h"

#include "Shell/ServerProfile.h"
#include "support/DemoModel.h"

#include <exception>

#include <QDir>

namespace CQ::Test {

DemoServerSession::DemoServerSession(const QString& folder)
    : m_folder(folder)
{
    const QString state = QDir(folder).filePath(QStringLiteral("state"));
    if (!QDir().mkpath(state)) {
        m_error = QStringLiteral("no folder for the server's state");
        return;
    }
    try {
        m_server.emplace(DemoServer::Options{state.toStdString()});
    } catch (const std::exception& e) {
        m_error = QString::fromUtf8(e.what());
        return;
    }
    m_server->writeProfile(profilePath().toStdString());
    ServerProfile::Loaded loaded = ServerProfile::load(profilePath());
    if (!loaded.profile) {
        m_error = loaded.reason;
        return;
    }
    qputenv(ServerProfile::EnvironmentVariable, profilePath().toLocal8Bit());
    ServerProfile::setActive(loaded.profile);
}

DemoServerSession::~DemoServerSession()
{
    ServerProfile::setActive(std::nullopt);
    qunsetenv(ServerProfile::EnvironmentVariable);
    m_server.reset();
}

DemoServer& DemoServerSession::server()
{
    return *m_server;
}

QString DemoServerSession::profilePath() const
{
    return QDir(m_folder).filePath(QStringLiteral("profile.json"));
}

QString DemoServerSession::demoLogin()
{
    return QString::fromUtf8(DemoModel::DemoLogin);
}

QString DemoServerSession::demoPassword()
{
    return QString::fromUtf8(DemoModel::DemoPassword);
}

} // namespace CQ::Test
