#pragma once

#include <QObject>
#include <QQmlApplicationEngine>

/// The one object that holds the interface together: it owns the QML engine,
/// configures the kernel and opens the top-level windows. Made once, on the
/// first call of instance() (after logging is set up), never destroyed.
/// GUI thread only.
///
/// For now its construction configures the kernel (KernelSetup) and shows
/// the splash window; the registrations, the controllers and the other
/// windows come with the sign-in and main-window work.
class AppController : public QObject
{
    Q_OBJECT

public:
    static AppController* instance();

    [[nodiscard]] QQmlApplicationEngine& engine() { return m_engine; }

public slots:
    /// Loads "qrc:/Main/SplashScreen.qml" into the engine.
    void showSplashScreen();

private:
    AppController();

    /// After a load: "Error! Invalid main qml!" (a "[FILE]" warning) when the
    /// engine has no root object.
    void checkRootWindow();

    QQmlApplicationEngine m_engine;
};
