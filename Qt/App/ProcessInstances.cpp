// The process's application lock and lock screen, as their getInstance()
// makes them: the lock checks the unlock password with the sign-in, and the
// lock screen shows the signed-in account. They are made here, where the
// application may name every feature, so the lock itself needs no sign-in.

#include "Login/AccountGateway.h"
#include "Login/SignInController.h"
#include "Security/LinuxSystemEventSource.h"
#include "Security/LocalSecurityManager.h"
#include "Security/LockScreenController.h"
#include "Services/TLSettings.h"

LocalSecurityManager::LocalSecurityManager()
    : LocalSecurityManager(
          TLSettings::instance(), LinuxSystemEventSource::fromEnvironment(), [](const QString& password) {
              return SignInController::getInstance()->matchesSessionPassword(password.toStdString());
          })
{}

LockScreenController::LockScreenController()
    : LockScreenController(*LocalSecurityManager::getInstance(),
                           [] { return SignInController::getInstance()->gateway().userInfo(); })
{}
