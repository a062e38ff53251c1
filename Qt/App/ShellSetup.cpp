#include "App/ShellSetup.h"

#include "Analytics/GAnalytics.h"
#include "Logger/LogConfigurator.h"
#include "Services/DisplayLoss.h"
#include "Services/StartupTimeline.h"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QtGlobal>

// Q_INIT_RESOURCE declares the registration function in the enclosing
// namespace, so it is called from here, outside every namespace.
static void initShellResources()
{
    Q_INIT_RESOURCE(qml);
    Q_INIT_RESOURCE(fonts);
    Q_INIT_RESOURCE(images);
#ifdef CQ_HAS_CERTIFICATE_RESOURCES
    Q_INIT_RESOURCE(certificates);
#endif
}

namespace Shell {

void setApplicationIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Tolvenard"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("tolvenard.com"));
    QCoreApplication::setApplicationName(QStringLiteral("Tolvenard Quill"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CQ_APPLICATION_VERSION));
    QCoreApplication::setAttribute(Qt::AA_PluginApplication, true);
}

void initResources()
{
    static const bool done = (initShellResources(), true);
    (void)done;
}

void prepareApplication()
{
    StartupTimeline::global().mark("application");
    initResources();
    qmlRegisterType<GAnalytics>("analytics", 0, 1, "Tracker");
    // Makes the settings store for the first time, after the names above.
    LogConfigurator::configure();
    StartupTimeline::global().mark("logging");
}

void watchDisplayLoss()
{
    DisplayLoss::watch(LogConfigurator::currentLogFile(), LogConfigurator::ClosingLine);
}

} // namespace Shell
