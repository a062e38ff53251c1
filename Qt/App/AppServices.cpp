/*
 * Fills an AppServices with the process's singletons and with lambdas over the kernel's static
 * calls, so that the controller reaches both through one replaceable struct.
 */
#include "App/AppServices.h"

#include "App/LogoutManager.h"
#include "Login/SignInController.h"
#include "Main/MainMenuController.h"
#include "Security/LocalSecurityManager.h"
#include "Security/LockScreenController.h"
#include "Services/KernelSetup.h"
#include "Services/ServerProfile.h"
#include "Services/TLSettings.h"
#include "Settings/SettingsController.h"
#include "documents/DocumentManager.h"
#include "session/Session.h"

AppServices AppServices::fromProcess()
{
    // The server the kernel is configured for, before anything reads it.
    ServerProfile::setActive(ServerProfile::fromEnvironment());

    AppServices services;
    // Borrowed by plain pointer, unlike the controllers below, whose shared pointers keep them
    // alive as long as the struct or a copy.
    services.settings = &TLSettings::instance();
    services.signIn = SignInController::getInstance();
    services.security = LocalSecurityManager::getInstance();
    services.lockScreen = LockScreenController::getInstance();
    services.mainMenu = MainMenuController::getInstance();
    services.settingsController = SettingsController::getInstance();
    services.logout = LogoutManager::getInstance();
    // Wrapped in lambdas, the session calls run when the controller asks, not here, where the
    // kernel may still be unconfigured.
    services.session.hasCriticalTasks = [] { return CQ::Session::hasCriticalTasks(); };
    services.session.state = [] { return CQ::Session::state(); };
    services.session.isLoggedIn = [] { return CQ::Session::isLoggedIn(); };
    services.session.startSync = [] { return CQ::Session::startSync(); };
    services.session.stopSync = [] { return CQ::Session::stopSync(); };
    services.session.resumeSync = [] { return CQ::Session::resumeSync(); };
    services.deferredKernelSetup = [] { KernelSetup::installExportFonts(TLSettings::instance()); };
    // The manager is looked up inside the lambda, on each call, so building the services does not
    // ask for it.
    services.getDocument = [](const CQ::Document::ID& id, std::shared_ptr<CQ::Document>& document) {
        return CQ::DocumentManager::getInstance()->getDocument(id, document);
    };
    // Members not set above keep their defaults: connectivity null, both kernel configuration and
    // connectivity watching on, quit and kernelExitStep empty.
    return services;
}
