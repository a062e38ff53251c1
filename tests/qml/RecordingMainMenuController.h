/*
 * Keeps the state the main menu's QML binds to, beside a log of the requests it makes. Property
 * writes go through the setters moc generates for MEMBER, which store and signal only a value that
 * differs; they leave no entry in the log. The request methods do the reverse: they add an entry
 * and change no property, so a test sets the state that should follow a request itself.
 */
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

/// Stands in for the main menu's controller in the QML tests: the same
/// properties (plain stores that signal a change) and invokables, which
/// record their calls in order ("syncButtonClicked",
/// "addDocumentsFromExplorerDidClick a.pdf|b.pdf", ...). isFileSizeOversized()
/// answers true for the paths listed in `oversized`.
class RecordingMainMenuController final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString appVersion MEMBER m_appVersion CONSTANT)
    Q_PROPERTY(QString currentLoggedInUserName MEMBER m_userName NOTIFY currentLoggedInUserNameChanged)
    Q_PROPERTY(QString currentLoggedInUserEmail MEMBER m_userEmail NOTIFY currentLoggedInUserEmailChanged)
    Q_PROPERTY(
        QString currentLoggedInUserAvatarPath MEMBER m_avatarPath NOTIFY currentLoggedInUserAvatarPathChanged)
    Q_PROPERTY(uint selectedScreenIndex MEMBER m_selectedScreenIndex NOTIFY selectedScreenIndexChanged)
    Q_PROPERTY(QString searchString MEMBER m_searchString NOTIFY searchStringChanged)
    Q_PROPERTY(int syncState MEMBER m_syncState NOTIFY syncStateChanged)
    Q_PROPERTY(QString syncMessage MEMBER m_syncMessage NOTIFY syncMessageChanged)
    Q_PROPERTY(QString syncFailure MEMBER m_syncFailure NOTIFY syncFailureChanged)
    Q_PROPERTY(QObject* docActionsManager MEMBER m_docActionsManager NOTIFY documentActionsManagerChanged)
    Q_PROPERTY(QStringList oversized MEMBER m_oversized)
    Q_PROPERTY(QStringList calls READ calls NOTIFY callsChanged)

public:
    using QObject::QObject;

    // Returns the log by value; a test's copy doesn't grow with later requests.
    [[nodiscard]] QStringList calls() const { return m_calls; }
    /// Forgets the calls and puts every property back to its first value.
    Q_INVOKABLE void reset();

    Q_INVOKABLE void sendFeedback();
    Q_INVOKABLE void lockButtonClicked();
    // Leaves syncState as it is; the test moves it on to show progress or failure.
    Q_INVOKABLE void syncButtonClicked();
    Q_INVOKABLE void logoutMenuItemClicked();
    Q_INVOKABLE void uploadDocumentsToOneDriveDidClick();
    Q_INVOKABLE void addDocumentsFromDropboxDidClick();
    Q_INVOKABLE void uploadDocumentsToGoogleDriveDidClick();
    Q_INVOKABLE void uploadDocumentsToBoxDidClick();
    Q_INVOKABLE void addDocumentsFromExplorerDidClick(const QList<QString>& documentsToAddList);
    Q_INVOKABLE void createDocumentFromPath(const QString& documentPath, bool deletePdfFile);
    // Reads `oversized`, which has no change signal, so a test fills that list before it triggers
    // the question.
    Q_INVOKABLE bool isFileSizeOversized(const QString& documentToAdd);

signals:
    // The property signals carry no value; handlers read the property again.
    void currentLoggedInUserNameChanged();
    void currentLoggedInUserEmailChanged();
    void currentLoggedInUserAvatarPathChanged();
    void selectedScreenIndexChanged();
    void searchStringChanged();
    void syncStateChanged();
    void syncMessageChanged();
    void syncFailureChanged();
    // The change signal of docActionsManager, in spite of the different name; moc finds it by the
    // name in the Q_PROPERTY line, so rename both together.
    void documentActionsManagerChanged();
    void callsChanged();
    /// Emitted by the tests.
    void documentCreationFailed(QString message);
    // Nothing in this class emits it; QML can call a signal like a method, which is how a test
    // raises it.
    void feedbackMailUnavailable(QString address);

private:
    void record(const QString& call);

    // Declared CONSTANT, so it has no change signal and bindings don't follow it.
    QString m_appVersion = QStringLiteral("1.2");
    QString m_userName;
    QString m_userEmail;
    QString m_avatarPath;
    // The starting values here and below are repeated in reset(); change both together.
    uint m_selectedScreenIndex = 0;
    QString m_searchString;
    int m_syncState = 0;
    QString m_syncMessage;
    QString m_syncFailure;
    // Borrowed: never deleted here, nor cleared when the object dies, so the object must outlive
    // its use or be unset first.
    QObject* m_docActionsManager = nullptr;
    QStringList m_oversized;
    // Oldest request first.
    QStringList m_calls;
};
