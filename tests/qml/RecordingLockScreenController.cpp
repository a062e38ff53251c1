/*
 * Logs unlock and account-change requests as text and answers none of them.
 */
#include "RecordingLockScreenController.h"

void RecordingLockScreenController::reset()
{
    m_calls.clear();
    emit callsChanged();
}

void RecordingLockScreenController::unlock(const QString& password)
{
    // The text is logged as typed; an empty one leaves "unlock " with its trailing space.
    record(QStringLiteral("unlock ") + password);
}

void RecordingLockScreenController::changeAccount()
{
    record(QStringLiteral("changeAccount"));
}

void RecordingLockScreenController::record(const QString& call)
{
    m_calls.append(call);
    emit callsChanged();
}
