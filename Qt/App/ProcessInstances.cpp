// The process's application lock, lock screen and settings screen, as their
// getInstance() makes them: the lock checks the unlock password with the
// sign-in, the lock screen shows the signed-in account, and the settings
// screen changes the lock's options. They are made here, where the
// application may name every feature, so the lock needs no sign-in and the
// settings screen no lock.

#include "Login/AccountGateway.h"
#include "Login/SignInController.h"
#include "Security/LocalSecurityManager.h"
#include "Security/LockScreenController.h"
#include "Security/ModuleSystemEventSource.h"
#include "Services/TLSettings.h"
#include "Settings/SettingsController.h"
#include "documents/DocumentManager.h"

#include <memory>

LocalSecurityManager::LocalSecurityManager()
    : LocalSecurityManager(
          TLSettings::instance(), std::make_unique<ModuleSystemEventSource>(), [](const QString& password) {
              return SignInController::getInstance()->matchesSessionPassword(password.toStdString());
          })
{}

LockScreenController::LockScreenController()
    : LockScreenController(*LocalSecurityManager::getInstance(),
                           [] { return SignInController::getInstance()->gateway().userInfo(); })
{}

SettingsController::SettingsController()
    : SettingsController(*LocalSecurityManager::getInstance(), TLSettings::instance(),
                         SignInController::getInstance(),
                         [] { CQ::DocumentManager::getInstance()->clearCache(); })
{}
