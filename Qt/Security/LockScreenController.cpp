/*
 * Passes unlock attempts from the lock screen to the manager, whose answer comes back through the
 * two signals connected in the constructor and is emitted again as this object's own.
 */
#include "Security/LockScreenController.h"

#include "Security/LocalSecurityManager.h"

#include <utility>

LockScreenController::LockScreenController(LocalSecurityManager& manager, UserInfoSource userInfo)
    : m_manager(manager)
    , m_userInfo(std::move(userInfo))
{
    connect(&m_manager, &LocalSecurityManager::unlockSuccess, this, &LockScreenController::onUnlockSuccess);
    connect(&m_manager, &LocalSecurityManager::unlockError, this, &LockScreenController::onUnlockFail);
}

void LockScreenController::onLocked()
{
    // Only stores the flag: unlike lockApplication(), this emits no lock(), so it can run in
    // answer to that signal without recursing.
    m_manager.setLocked(true);
    setEmail(m_userInfo ? QString::fromStdString(m_userInfo().userName) : QString());
}

void LockScreenController::onUnlockSuccess()
{
    emit unlockSuccess();
}

void LockScreenController::onUnlockFail(QString error_msg)
{
    emit unlockFail(QVariant(error_msg));
}

void LockScreenController::setEmail(QString email)
{
    // Without this stop, setting the same text again would notify bindings for nothing.
    if (email == m_email)
        return;
    m_email = std::move(email);
    emit emailChanged(m_email);
}

void LockScreenController::unlock(QString password)
{
    m_manager.unlock(std::move(password));
}

void LockScreenController::changeAccount()
{
    emit logout();
}
