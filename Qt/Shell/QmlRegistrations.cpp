#include "Shell/QmlRegistrations.h"

#include "Main/MainMenuController.h"
#include "Shell/NotificationData.h"
#include "Shell/SettingsKeys.h"
#include "Shell/TLImageProvider.h"
#include "Shell/TLSettings.h"
#include "Shell/Theme.h"
#include "standins/ContactModel.h"

#include <QMetaType>
#include <QQmlEngine>
#include <QUrl>
#include <QtQml>

namespace QmlRegistrations {

void registerTypes()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    qmlRegisterSingletonType<Theme>("Theme", 1, 0, "Theme", &Theme::qmlInstance);
    qRegisterMetaType<NotificationData>("NotificationData");
    qRegisterMetaType<MainMenuController::SyncState>("SyncState");
    qRegisterMetaType<ContactModel*>("ContactModel*");
    // QML reads the menu's enum (WithLeftMenuScreenController.Sync_Completed);
    // the one instance is the context property.
    qmlRegisterUncreatableType<MainMenuController>(
        "DocumentsController", 1, 0, "WithLeftMenuScreenController",
        QStringLiteral("The main menu's controller is the context property withLeftMenuScreenController"));
}

void installImageProvider(QQmlEngine& engine, const TLSettings& settings)
{
    // An empty or unusable base leaves the provider answering null images
    // without any request.
    const QUrl base(settings.stringValue(QString::fromLatin1(SettingsKeys::ImageServiceUrl)));
    engine.addImageProvider(QStringLiteral("myprovider"), new TLImageProvider(base));
}

} // namespace QmlRegistrations
