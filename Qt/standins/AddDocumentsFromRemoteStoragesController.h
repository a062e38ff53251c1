#pragma once

#include <QObject>

/// Stand-in until the cloud issue replaces it: the object QML knows as
/// "addDocumentsFromRemoteStoragesController"; made without a parent by the
/// application controller, which owns it. GUI thread.
class AddDocumentsFromRemoteStoragesController final : public QObject
{
    Q_OBJECT

public:
    AddDocumentsFromRemoteStoragesController();
};
