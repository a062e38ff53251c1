#pragma once

#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

namespace CQ::Test {

/// The system browser for interface tests: while it lives, QDesktopServices
/// hands it every https URL (setUrlHandler("https", ...)), so no real browser
/// ever starts. In Complete mode it fetches the URL (trusting `caFile`), and
/// follows a 302 only to http://127.0.0.1 (the client's redirect listener);
/// ForgeState replaces the redirect's "state" first; Ignore only records;
/// Refuse makes QDesktopServices::openUrl() answer false. GUI thread.
///
///     FakeBrowser browser(QString::fromStdString(TestCA::shared().caBundlePath()));
///     client.grant();
///     QVERIFY(browser.waitForNavigations(1, 10000));
class FakeBrowser final : public QObject
{
    Q_OBJECT

public:
    enum class Mode
    {
        Complete,
        ForgeState,
        Ignore,
        Refuse,
    };

    /// One opened URL and how its round trip ended.
    struct Navigation
    {
        QUrl opened;
        /// The redirect followed (empty when none).
        QUrl redirect;
        /// The listener's HTTP status, 0 when it was not reached.
        int loopbackStatus = 0;
        /// Why the round trip stopped early; empty when it reached the listener.
        QString error;
    };

    explicit FakeBrowser(const QString& caFile, QObject* parent = nullptr);
    ~FakeBrowser() override;
    FakeBrowser(const FakeBrowser&) = delete;
    FakeBrowser& operator=(const FakeBrowser&) = delete;

    void setMode(Mode mode);
    [[nodiscard]] QList<Navigation> navigations() const { return m_navigations; }
    /// Waits (event loop running) until `count` round trips ended.
    [[nodiscard]] bool waitForNavigations(int count, int timeoutMs);

public slots:
    /// QDesktopServices' handler.
    void openUrl(const QUrl& url);

signals:
    void navigationEnded();

private:
    void follow(int index, const QUrl& redirect);
    void end(int index, int loopbackStatus, const QString& error);

    QString m_caFile;
    Mode m_mode = Mode::Complete;
    QNetworkAccessManager m_network;
    QList<Navigation> m_navigations;
    int m_ended = 0;
};

} // namespace CQ::Test
