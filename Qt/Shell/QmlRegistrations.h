#pragma once

class QQmlEngine;
class TLSettings;

/// What QML needs of the shell's classes, in one place: types, singletons and
/// meta-types (once per process), and the image provider (once per engine).
/// GUI thread.
namespace QmlRegistrations {

/// The singleton "Theme" 1.0; the meta-types "NotificationData", "SyncState"
/// and "ContactModel*"; the main menu's controller as the uncreatable
/// "WithLeftMenuScreenController" of "DocumentsController" 1.0. Idempotent.
void registerTypes();

/// Adds "myprovider" (TLImageProvider over the setting "IMAGE_SERVICE_URL_KEY",
/// the system's certificates) to `engine`, which takes it over.
void installImageProvider(QQmlEngine& engine, const TLSettings& settings);

} // namespace QmlRegistrations
