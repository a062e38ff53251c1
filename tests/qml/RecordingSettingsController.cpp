/*
 * Plays the settings controller by logging what the screen asks for. The lock options and the
 * helper switch share write(), which logs each call but stores and signals only a changed value;
 * the minutes follow the same steps for an int. The cloud switches and the remaining requests are
 * logged and change nothing, so a test supplies their outcome by setting properties or emitting
 * signals.
 */
#include "RecordingSettingsController.h"

namespace {

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

void RecordingSettingsController::reset()
{
    // Assigned directly, because the setters would log each of these as a request.
    m_lockOnSleep = false;
    m_lockOnScreenSaverActivated = false;
    m_lockWhenUserSwitch = false;
    m_lockAfterIdleChecked = false;
    // The same start value as the field's initializer in the header.
    m_minutesAfterIdleChecked = 1;
    m_userHelperEnabled = false;
    m_userInfo = nullptr;
    m_googleDriveEnabled = false;
    m_oneDriveEnabled = false;
    m_boxEnabled = false;
    m_calls.clear();
    emit callsChanged();
}

void RecordingSettingsController::setLockOnSleep(bool enabled)
{
    write("setLockOnSleep", m_lockOnSleep, enabled, &RecordingSettingsController::lockOnSleepChanged);
}

void RecordingSettingsController::setLockOnScreenSaverActivated(bool enabled)
{
    write("setLockOnScreenSaverActivated", m_lockOnScreenSaverActivated, enabled,
          &RecordingSettingsController::lockOnScreenSaverActivatedChanged);
}

void RecordingSettingsController::setLockWhenUserSwitch(bool enabled)
{
    write("setLockWhenUserSwitch", m_lockWhenUserSwitch, enabled,
          &RecordingSettingsController::lockWhenUserSwitchChanged);
}

void RecordingSettingsController::setLockAfterIdleChecked(bool enabled)
{
    write("setLockAfterIdleChecked", m_lockAfterIdleChecked, enabled,
          &RecordingSettingsController::lockAfterIdleCheckedChanged);
}

void RecordingSettingsController::setMinutesAfterIdleChecked(int minutes)
{
    // Follows write(), which takes only bools. With 1 held, a call with 1 adds an entry and stops;
    // a call with 5 adds an entry, stores 5 and signals 5.
    record(QStringLiteral("setMinutesAfterIdleChecked %1").arg(minutes));
    if (minutes == m_minutesAfterIdleChecked)
        return;
    m_minutesAfterIdleChecked = minutes;
    emit minutesAfterIdleCheckedChanged(minutes);
}

void RecordingSettingsController::setUserHelper(bool enabled)
{
    // The entry carries the setter's name, not that of the property userHelperEnabled.
    write("setUserHelper", m_userHelperEnabled, enabled,
          &RecordingSettingsController::userHelperEnabledChanged);
}

void RecordingSettingsController::setGoogleDriveEnabled(bool enabled)
{
    // The held flag is left alone, as if authorization were still pending; the test sets
    // googleDriveEnabled when the switch should show on.
    record(QStringLiteral("setGoogleDriveEnabled ") + flag(enabled));
}

void RecordingSettingsController::setOneDriveEnabled(bool enabled)
{
    record(QStringLiteral("setOneDriveEnabled ") + flag(enabled));
}

void RecordingSettingsController::setBoxEnabled(bool enabled)
{
    record(QStringLiteral("setBoxEnabled ") + flag(enabled));
}

void RecordingSettingsController::logout()
{
    record(QStringLiteral("logout"));
}

void RecordingSettingsController::clearCache()
{
    record(QStringLiteral("clearCache"));
}

void RecordingSettingsController::updateUserInfo(const QString& firstName, const QString& lastName,
                                                 const QString& company)
{
    // An empty company leaves a trailing space after the last name.
    record(QStringLiteral("updateUserInfo %1 %2 %3").arg(firstName, lastName, company));
}

// The window is never looked at, so a null pointer gives the same entry.
void RecordingSettingsController::activateWindow(QWindow* /*appWindow*/)
{
    record(QStringLiteral("activateWindow"));
}

void RecordingSettingsController::changePassword(const QString& oldPassword, const QString& newPassword)
{
    // Both texts go in at once, so an old password "a%2" with new "b" gives "changePassword a%2
    // b".
    record(QStringLiteral("changePassword %1 %2").arg(oldPassword, newPassword));
}

void RecordingSettingsController::record(const QString& call)
{
    m_calls.append(call);
    emit callsChanged();
}

void RecordingSettingsController::write(const char* name, bool& held, bool value,
                                        void (RecordingSettingsController::*changed)(bool))
{
    // Logged before the comparison, so a test also sees writes that repeat the held value.
    record(QString::fromLatin1(name) + QLatin1Char(' ') + flag(value));
    if (value == held)
        return;
    // Stored before the signal, so a handler that reads the property gets the new value.
    held = value;
    emit(this->*changed)(value);
}
