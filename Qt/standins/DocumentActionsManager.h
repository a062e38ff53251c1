#pragma once

#include "standins/ResultActionType.h"

#include <QObject>
#include <QString>

class DocumentCreationListener;

/// Stand-in until the lists issue replaces it: keeps the signatures the shell
/// calls and records each call in StandInLog.
class DocumentActionsManager final : public QObject
{
    Q_OBJECT

public:
    enum Error
    {
        FileTooLarge = 0,
        FileMissing = 1,
        CreationFailed = 2
    };
    Q_ENUM(Error)

    /// `listener` is borrowed and outlives this object.
    explicit DocumentActionsManager(DocumentCreationListener* listener, QObject* parent = nullptr);

    /// Records "create <path> <0|1> <type>".
    void createDocumentFromPath(const QString& path, bool deleteFile, ResultActionType type);
    /// Records "checkPassword <path>".
    Q_INVOKABLE void checkPassword(const QString& path, const QString& password);

signals:
    void showPasswordDialog(QString path);
    void validPassword(QString path, QString password);
    void passwordWrong(QString path);

private:
    DocumentCreationListener* m_listener; // borrowed
};
