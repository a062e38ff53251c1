#include "App/LogoutManager.h"

#include "Cloud/BoxApiController.h"
#include "Cloud/GoogleDriveApiController.h"
#include "Cloud/OneDriveApiController.h"
#include "Lists/ContactsController.h"
#include "Lists/NotificationsController.h"
#include "Login/AccountGateway.h"
#include "Login/SignInController.h"
#include "Services/SettingsKeys.h"
#include "Services/TLSettings.h"
#include "Settings/SettingsController.h"
#include "documents/DocumentManager.h"

#include <exception>
#include <memory>
#include <utility>

#include <QMetaObject>
#include <QtDebug>

namespace {

// The gateway's answer when the task itself failed.
constexpr int TaskFailed = -1;

} // namespace

LogoutManager::LogoutManager(std::shared_ptr<SignInController> signIn, SettingsController& settings,
                             std::function<void()> dropContent)
    : m_signIn(std::move(signIn))
    , m_settings(settings)
    , m_dropContent(std::move(dropContent))
{}

LogoutManager::LogoutManager()
    : LogoutManager(SignInController::getInstance(), *SettingsController::getInstance(),
                    [] { CQ::DocumentManager::getInstance()->cleanContentFiles(); })
{}

LogoutManager::~LogoutManager()
{
    // A finish the task posted after this point is dropped with the object.
    waitForTasks();
}

void LogoutManager::logout(std::function<void(bool)> done)
{
    if (done)
        m_waiting.push_back(std::move(done));
    if (m_running)
        return;
    m_running = true;
    // Taken here, on the GUI thread that made it.
    const std::shared_ptr<ContactsController> contacts = ContactsController::getInstance();
    // The kernel's logout may wait up to a request deadline for the event
    // pump, so it runs off the GUI thread; the rest follows there.
    m_tasks.run("logout", [this, contacts] {
        int result = TaskFailed;
        try {
            result = m_signIn->gateway().logout();
        } catch (const std::exception& error) {
            qWarning("[FILE]The logout failed: %s", error.what());
        } catch (...) {
            qWarning("[FILE]The logout failed");
        }
        // A contact change still under way belongs to the account that
        // signed out: the kernel's logout ended its settling, and its task
        // ends before the next sign-in can begin, its outcome posted ahead
        // of the finish below.
        if (result == 0)
            contacts->waitForTasks();
        QMetaObject::invokeMethod(
            this, [this, result] { finish(result); }, Qt::QueuedConnection);
    });
}

void LogoutManager::waitForTasks()
{
    m_tasks.waitForAll();
}

void LogoutManager::finish(int result)
{
    const bool loggedOut = result == 0;
    if (loggedOut) {
        TLSettings& settings = m_signIn->settings();
        if (!settings.clearPassword())
            m_signIn->reportPasswordNotKept(false);
        m_signIn->forgetSessionPassword();
        settings.setValue(QString::fromUtf8(SettingsKeys::ApplicationLocked), false);
        m_signIn->setRememberMe(false);
        m_settings.resetSettings();
        if (m_dropContent)
            m_dropContent();
        ContactsController::getInstance()->clearContacts();
        GoogleDriveApiController::instance()->reset();
        OneDriveApiController::instance()->reset();
        BoxApiController::instance()->reset();
        NotificationsController::getInstance()->deleteAllNotifications();
    } else {
        qDebug("The logout was refused: %d", result);
    }
    m_running = false;
    std::vector<std::function<void(bool)>> waiting;
    waiting.swap(m_waiting);
    for (const auto& done : waiting)
        done(loggedOut);
    emit finished(loggedOut);
}
