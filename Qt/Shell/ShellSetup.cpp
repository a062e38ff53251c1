#include "Shell/ShellSetup.h"

#include <QCoreApplication>
#include <QtGlobal>

// Q_INIT_RESOURCE declares the registration function in the enclosing
// namespace, so it is called from here, outside every namespace.
static void initShellResources()
{
    Q_INIT_RESOURCE(qml);
    Q_INIT_RESOURCE(fonts);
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
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2"));
    QCoreApplication::setAttribute(Qt::AA_PluginApplication, true);
}

void initResources()
{
    static const bool done = (initShellResources(), true);
    (void)done;
}

} // namespace Shell
