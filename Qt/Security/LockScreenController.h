#pragma once

#include "foundation/Shareton.h"
#include "session/UserInfo.h"

#include <functional>

#include <QObject>
#include <QString>
#include <QVariant>

class LocalSecurityManager;

/// The lock screen's controller ("lockScreenController"): the e-mail shown,
/// the unlock attempt forwarded to the lock, its outcome re-emitted, and the
/// change of account. GUI thread.
class LockScreenController final : public QObject, public CQ::Shareton<LockScreenController>
{
    Q_OBJECT
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)

public:
    using UserInfoSource = std::function<CQ::UserInfo()>;

    /// Over `manager` (borrowed, outlives it); `userInfo` gives the signed-in
    /// account's profile (no I/O). getInstance() uses the singletons (its
    /// default constructor is the application's, in App/ProcessInstances.cpp).
    LockScreenController(LocalSecurityManager& manager, UserInfoSource userInfo);

    [[nodiscard]] QString email() const { return m_email; }

signals:
    void logout();
    void unlockSuccess();
    void unlockFail(QVariant error_msg);
    void emailChanged(QString email);

public slots:
    /// Stores the application as locked and shows the account's e-mail.
    void onLocked();
    void onUnlockSuccess();
    void onUnlockFail(QString error_msg);
    void setEmail(QString email);

public:
    Q_INVOKABLE void unlock(QString password);
    Q_INVOKABLE void changeAccount();

private:
    friend class CQ::Shareton<LockScreenController>;
    /// The process's one (App/ProcessInstances.cpp).
    LockScreenController();

    LocalSecurityManager& m_manager;
    UserInfoSource m_userInfo;
    QString m_email;
};
