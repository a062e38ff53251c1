/*
 * Gives the settings screen properties to bind to, a log of its requests, and signals with which a
 * test answers them. Properties fall in two groups. Those with a WRITE setter log every write,
 * whether made by assignment or by calling the setter. The MEMBER ones (userInfo and the three
 * cloud flags) are written through moc's generated code, which signals a changed value but logs
 * nothing, so a test can prepare them without disturbing the log.
 */
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QWindow>

/// Stands in for the settings screen's controller in the QML tests: the same
/// properties, signals and invokables. Property writes and invokables record
/// their calls ("changePassword <old> <new>", "setLockOnSleep true", ...), in
/// order; the tests emit the signals themselves.
class RecordingSettingsController final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool lockOnSleep READ lockOnSleep WRITE setLockOnSleep NOTIFY lockOnSleepChanged)
    Q_PROPERTY(bool lockOnScreenSaverActivated READ lockOnScreenSaverActivated WRITE
                   setLockOnScreenSaverActivated NOTIFY lockOnScreenSaverActivatedChanged)
    Q_PROPERTY(bool lockWhenUserSwitch READ lockWhenUserSwitch WRITE setLockWhenUserSwitch NOTIFY
                   lockWhenUserSwitchChanged)
    Q_PROPERTY(bool lockAfterIdleChecked READ lockAfterIdleChecked WRITE setLockAfterIdleChecked NOTIFY
                   lockAfterIdleCheckedChanged)
    Q_PROPERTY(int minutesAfterIdleChecked READ minutesAfterIdleChecked WRITE setMinutesAfterIdleChecked
                   NOTIFY minutesAfterIdleCheckedChanged)
    Q_PROPERTY(
        bool userHelperEnabled READ userHelperEnabled WRITE setUserHelper NOTIFY userHelperEnabledChanged)
    /// The tests hand in any object with the contact's properties.
    Q_PROPERTY(QObject* userInfo MEMBER m_userInfo NOTIFY userInfoChanged)
    Q_PROPERTY(bool googleDriveEnabled MEMBER m_googleDriveEnabled NOTIFY googleDriveEnabledChanged)
    Q_PROPERTY(bool oneDriveEnabled MEMBER m_oneDriveEnabled NOTIFY oneDriveEnabledChanged)
    Q_PROPERTY(bool boxEnabled MEMBER m_boxEnabled NOTIFY boxEnabledChanged)
    Q_PROPERTY(QStringList calls READ calls NOTIFY callsChanged)

public:
    using QObject::QObject;

    // Compared as a whole list, it checks the order of requests as well as their text.
    [[nodiscard]] QStringList calls() const { return m_calls; }
    /// Forgets the calls and puts the options back to off, the minutes 1.
    Q_INVOKABLE void reset();

    // The getters only read the held value and add nothing to the log.
    [[nodiscard]] bool lockOnSleep() const { return m_lockOnSleep; }
    [[nodiscard]] bool lockOnScreenSaverActivated() const { return m_lockOnScreenSaverActivated; }
    [[nodiscard]] bool lockWhenUserSwitch() const { return m_lockWhenUserSwitch; }
    [[nodiscard]] bool lockAfterIdleChecked() const { return m_lockAfterIdleChecked; }
    [[nodiscard]] int minutesAfterIdleChecked() const { return m_minutesAfterIdleChecked; }
    [[nodiscard]] bool userHelperEnabled() const { return m_userHelperEnabled; }

signals:
    // Sent by write(), with the new value, and only when it differs from the held one; reset()
    // doesn't send it.
    void lockOnSleepChanged(bool lockOnSleep);
    void lockOnScreenSaverActivatedChanged(bool lockOnScreenSaverActivated);
    void lockWhenUserSwitchChanged(bool lockWhenUserSwitch);
    void lockAfterIdleCheckedChanged(bool lockAfterIdleChecked);
    // Sent by setMinutesAfterIdleChecked() itself, under the same rule as the bool options.
    void minutesAfterIdleCheckedChanged(int minutesAfterIdleChecked);
    void userHelperEnabledChanged(bool userHelperEnabled);
    // Sent when the property is assigned a different value, not by setGoogleDriveEnabled(); the
    // other two cloud flags work alike.
    void googleDriveEnabledChanged(bool googleDriveEnabled);
    void oneDriveEnabledChanged(bool oneDriveEnabled);
    void boxEnabledChanged(bool boxEnabled);
    void userInfoChanged();
    // From here down to cloudAuthorizationFailed() nothing in this class emits the signals; a test
    // raises them as the reply to a logged request, such as changePasswordSuccess() after a
    // "changePassword" entry.
    void updateInfoSuccess();
    void updateInfoError(QString error_message);
    void changePasswordSuccess();
    void wrongPasswordEntered();
    void changePasswordError(QString error_message);
    void cleanCacheSuccess();
    void logoutChosen();
    void googleDriveAuthorized();
    void oneDriveAuthorized();
    void boxAuthorized();
    void cloudAuthorizationFailed(QString text);
    // Sent after each new entry and by reset(), so bindings to `calls` stay current.
    void callsChanged();

public slots:
    // Also the property's WRITE function: assigning true to lockOnSleep and calling this with true
    // both log "setLockOnSleep true" once.
    void setLockOnSleep(bool enabled);
    void setLockOnScreenSaverActivated(bool enabled);
    void setLockWhenUserSwitch(bool enabled);
    void setLockAfterIdleChecked(bool enabled);
    // Takes any int: zero and negative minutes are stored as given, with no clamping.
    void setMinutesAfterIdleChecked(int minutes);
    void setUserHelper(bool enabled);
    // Not the WRITE function of googleDriveEnabled: calling it logs a request, while assigning the
    // property changes the flag.
    void setGoogleDriveEnabled(bool enabled);
    void setOneDriveEnabled(bool enabled);
    void setBoxEnabled(bool enabled);

public:
    // Only logs; logoutChosen() doesn't follow by itself.
    Q_INVOKABLE void logout();
    Q_INVOKABLE void clearCache();
    Q_INVOKABLE void updateUserInfo(const QString& firstName, const QString& lastName,
                                    const QString& company);
    Q_INVOKABLE void activateWindow(QWindow* appWindow);
    Q_INVOKABLE void changePassword(const QString& oldPassword, const QString& newPassword);

private:
    // The one place that adds to the log, so every entry is followed by callsChanged().
    void record(const QString& call);
    /// Records `name value`; stores and signals a different value.
    void write(const char* name, bool& held, bool value, void (RecordingSettingsController::*changed)(bool));

    // These initializers match the values reset() assigns; keep the two in step, or the first test
    // would start from a different state than later ones.
    bool m_lockOnSleep = false;
    bool m_lockOnScreenSaverActivated = false;
    bool m_lockWhenUserSwitch = false;
    bool m_lockAfterIdleChecked = false;
    int m_minutesAfterIdleChecked = 1;
    bool m_userHelperEnabled = false;
    // Borrowed from the test: reset() sets it to null without deleting the object.
    QObject* m_userInfo = nullptr;
    // Changed by property assignment and reset(), never by the set...Enabled() request.
    bool m_googleDriveEnabled = false;
    bool m_oneDriveEnabled = false;
    bool m_boxEnabled = false;
    // Grows until reset(); oldest entry first.
    QStringList m_calls;
};
