#pragma once

#include "foundation/Result.h"
#include "records/Document.h"

#include <functional>
#include <memory>

class ConnectivityProbe;
class LocalSecurityManager;
class LockScreenController;
class LogoutManager;
class MainMenuController;
class SettingsController;
class SignInController;
class TLSettings;

/// What the application controller works with. fromProcess() gives the
/// process's own (the singletons, the kernel's session and document
/// manager); tests build one over fakes and temporary settings. Every
/// pointer is shared or borrowed for the controller's whole life.
struct AppServices
{
    /// The kernel's session operations the controller calls.
    struct SessionOps
    {
        std::function<bool()> hasCriticalTasks;
        std::function<int()> state;
        std::function<bool()> isLoggedIn;
        std::function<CQ::Result()> startSync;
        std::function<CQ::Result()> stopSync;
        std::function<CQ::Result()> resumeSync;
    };

    TLSettings* settings = nullptr;
    std::shared_ptr<SignInController> signIn;
    std::shared_ptr<LocalSecurityManager> security;
    std::shared_ptr<LockScreenController> lockScreen;
    std::shared_ptr<MainMenuController> mainMenu;
    std::shared_ptr<SettingsController> settingsController;
    std::shared_ptr<LogoutManager> logout;
    /// Null: the process's NetworkManager, made after the first frame.
    ConnectivityProbe* connectivity = nullptr;
    SessionOps session;
    /// The document manager's getDocument.
    std::function<CQ::Result(const CQ::Document::ID&, std::shared_ptr<CQ::Document>&)> getDocument;
    /// Ends the event loop (default: QCoreApplication::quit, queued).
    std::function<void()> quit;
    /// Configure the kernel (KernelSetup::configureKernel) once, before the
    /// first thing that needs it: a sign-in task (the automatic sign-in
    /// behind the splash window included) or, at the latest, the rest of the
    /// start after the first frame (false: the test did).
    bool configureKernel = true;
    /// Watch the connectivity (NetworkManager) after the first frame.
    bool watchConnectivity = true;
    /// The kernel's set-up the first window does not need, run once after
    /// its first frame, at the latest before a window that needs it (the
    /// process's: KernelSetup::installExportFonts). Empty: none.
    std::function<void()> deferredKernelSetup;
    /// Replaces the exit routine's kernel steps ("export", "documents",
    /// "previews", "kernel") with these when set (tests).
    std::function<void(const char* step)> kernelExitStep;

    /// The process's own services (singletons made here on first use).
    [[nodiscard]] static AppServices fromProcess();
};
