/*
 * Logs the main menu's requests as text in the order they come, without syncing, uploading or
 * creating anything. The requests all go through record(), which appends and then signals; the
 * file size question is answered from a list the test sets and leaves no entry. reset() brings
 * state and log back between tests.
 */
#include "RecordingMainMenuController.h"

void RecordingMainMenuController::reset()
{
    // All fields are set before the first signal, so a handler run by one signal already reads the
    // reset value of every other field.
    m_userName.clear();
    m_userEmail.clear();
    m_avatarPath.clear();
    m_selectedScreenIndex = 0;
    m_searchString.clear();
    m_syncState = 0;
    m_syncMessage.clear();
    m_syncFailure.clear();
    // Only the pointer is dropped; the object belongs to whoever set it.
    m_docActionsManager = nullptr;
    m_oversized.clear();
    m_calls.clear();
    // Sent even where the value was already the default, so bindings are evaluated again on each
    // reset.
    emit currentLoggedInUserNameChanged();
    emit currentLoggedInUserEmailChanged();
    emit currentLoggedInUserAvatarPathChanged();
    emit selectedScreenIndexChanged();
    emit searchStringChanged();
    emit syncStateChanged();
    emit syncMessageChanged();
    emit syncFailureChanged();
    emit documentActionsManagerChanged();
    emit callsChanged();
}

void RecordingMainMenuController::sendFeedback()
{
    record(QStringLiteral("sendFeedback"));
}

void RecordingMainMenuController::lockButtonClicked()
{
    record(QStringLiteral("lockButtonClicked"));
}

void RecordingMainMenuController::syncButtonClicked()
{
    record(QStringLiteral("syncButtonClicked"));
}

void RecordingMainMenuController::logoutMenuItemClicked()
{
    record(QStringLiteral("logoutMenuItemClicked"));
}

void RecordingMainMenuController::uploadDocumentsToOneDriveDidClick()
{
    record(QStringLiteral("uploadDocumentsToOneDriveDidClick"));
}

void RecordingMainMenuController::addDocumentsFromDropboxDidClick()
{
    record(QStringLiteral("addDocumentsFromDropboxDidClick"));
}

void RecordingMainMenuController::uploadDocumentsToGoogleDriveDidClick()
{
    record(QStringLiteral("uploadDocumentsToGoogleDriveDidClick"));
}

void RecordingMainMenuController::uploadDocumentsToBoxDidClick()
{
    record(QStringLiteral("uploadDocumentsToBoxDidClick"));
}

void RecordingMainMenuController::addDocumentsFromExplorerDidClick(const QList<QString>& documentsToAddList)
{
    // One entry for the whole list, however many paths it has; an empty list leaves the name and a
    // trailing space.
    record(QStringLiteral("addDocumentsFromExplorerDidClick ") + QStringList(documentsToAddList).join('|'));
}

void RecordingMainMenuController::createDocumentFromPath(const QString& documentPath, bool deletePdfFile)
{
    // Both places are filled in one pass, so a path such as "a%2.pdf" is logged unchanged.
    record(QStringLiteral("createDocumentFromPath %1 %2")
               .arg(documentPath, deletePdfFile ? QStringLiteral("true") : QStringLiteral("false")));
}

bool RecordingMainMenuController::isFileSizeOversized(const QString& documentToAdd)
{
    // Matches the whole path, case included; with an empty list the answer is false.
    return m_oversized.contains(documentToAdd);
}

void RecordingMainMenuController::record(const QString& call)
{
    m_calls.append(call);
    emit callsChanged();
}
