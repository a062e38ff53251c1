#include "Shell/AppController.h"

#include "Shell/KernelSetup.h"
#include "Shell/ServerProfile.h"
#include "Shell/StartupTimeline.h"
#include "Shell/TLSettings.h"

#include <QList>
#include <QQuickWindow>
#include <QUrl>
#include <QtGlobal>

AppController* AppController::instance()
{
    static AppController* const controller = new AppController();
    return controller;
}

AppController::AppController()
    : QObject(nullptr)
{
    ServerProfile::setActive(ServerProfile::fromEnvironment());
    KernelSetup::configureKernel(TLSettings::instance());
    StartupTimeline::global().mark("kernel");
    // Until sign-in exists the first window is always the splash window.
    showSplashScreen();
}

void AppController::showSplashScreen()
{
    m_engine.load(QUrl(QStringLiteral("qrc:/Main/SplashScreen.qml")));
    StartupTimeline::global().mark("window");
    checkRootWindow();

    const QList<QObject*> roots = m_engine.rootObjects();
    if (!roots.isEmpty())
        StartupTimeline::global().watchFirstFrame(qobject_cast<QQuickWindow*>(roots.last()));
}

void AppController::checkRootWindow()
{
    if (m_engine.rootObjects().isEmpty())
        qWarning("[FILE]Error! Invalid main qml!");
}
