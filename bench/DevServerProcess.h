#pragma once

// The development server (quill-devserver) as its own process for a
// benchmark that runs the application against it on loopback, so that the
// server's work does not share the measured process: started afresh
// (--reset) over a state folder of its own, its profile written into that
// folder; usable once its ready line came. The destructor stops it with
// SIGTERM and waits. The program is the build's (CQ_DEVSERVER, a compile
// definition).
//
//     QTemporaryDir folder;
//     CQ::Bench::DevServerProcess server(folder.path());
//     environment.insert("CQ_SERVER_PROFILE", server.profilePath());

#include <stdexcept>
#include <string>

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace CQ::Bench {

class DevServerProcess
{
public:
    /// Starts the server over `folder`/state and waits up to `deadlineMs`
    /// for its ready line; throws std::runtime_error when it does not come.
    explicit DevServerProcess(const QString& folder, int deadlineMs = 60000)
    {
        const QString state = folder + QStringLiteral("/state");
        m_profile = folder + QStringLiteral("/profile.json");
        if (!QDir().mkpath(state))
            throw std::runtime_error("cannot make " + state.toStdString());
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QString::fromLocal8Bit(CQ_DEVSERVER),
                        {QStringLiteral("--state"), state, QStringLiteral("--profile"), m_profile,
                         QStringLiteral("--reset")});
        QElapsedTimer clock;
        clock.start();
        QByteArray output;
        while (!output.contains('\n')) {
            const qint64 left = deadlineMs - clock.elapsed();
            if (left <= 0 || !m_process.waitForReadyRead(static_cast<int>(left))) {
                stop();
                throw std::runtime_error("the development server reported no ready line");
            }
            output += m_process.readAllStandardOutput();
        }
        // "quill-devserver ready pid=N login=L password=P profile=PATH".
        const QByteArray line = output.left(output.indexOf('\n'));
        if (!line.startsWith("quill-devserver ready ")) {
            stop();
            throw std::runtime_error("the development server said: " + line.toStdString());
        }
        for (const QByteArray& field : line.split(' ')) {
            if (field.startsWith("login="))
                m_login = QString::fromUtf8(field.mid(6));
            else if (field.startsWith("password="))
                m_password = QString::fromUtf8(field.mid(9));
        }
    }
    ~DevServerProcess() { stop(); }
    DevServerProcess(const DevServerProcess&) = delete;
    DevServerProcess& operator=(const DevServerProcess&) = delete;

    /// The profile to name in CQ_SERVER_PROFILE.
    [[nodiscard]] const QString& profilePath() const { return m_profile; }
    /// The demo account the server serves.
    [[nodiscard]] const QString& login() const { return m_login; }
    [[nodiscard]] const QString& password() const { return m_password; }

private:
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(30000)) {
            m_process.kill();
            m_process.waitForFinished(30000);
        }
    }

    QProcess m_process;
    QString m_profile;
    QString m_login;
    QString m_password;
};

} // namespace CQ::Bench
