#pragma once

#include <QList>
#include <QStringList>
#include <QUrl>

class QQmlEngine;
class TLSettings;

/// What QML needs of the application's classes, in one place. GUI thread.
namespace QmlRegistrations {

/// The 30 types in their modules, the four meta-types ("DocumentActionsManager::Error",
/// "CQ::Document::ID", "ResultActionType" after type 7, "NotificationData"
/// after type 30) and "SyncState". Once per process; later calls do nothing.
void registerTypes();

/// Where file dialogs start (TLSettings::startFolder()). QML reads it as StartFolder.url (module
/// "StartFolder" 1.0), taken once per engine.
[[nodiscard]] QUrl startFolder();

/// Adds "myprovider" and "resources" (ResourceImageProvider) to `engine`,
/// which takes them over.
void installImageProvider(QQmlEngine& engine, const TLSettings& settings);

/// The 14 interface fonts from ":/Fonts/" in their order (font ids 0 to 13
/// in a fresh process), then the debug line "Roboto = <families of 1>,
/// opensans = <families of 11>". Once per process; returns the ids.
QList<int> registerFonts();

/// The resources of registerFonts(), in order.
const QStringList& fontResources();

} // namespace QmlRegistrations
