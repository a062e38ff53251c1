#pragma once

#include <QObject>

/// Stand-in until the lists issue replaces it: the type the editor's QML
/// names; nothing else, so nothing is recorded. GUI thread.
class DocumentPreviewPages : public QObject
{
    Q_OBJECT

public:
    explicit DocumentPreviewPages(QObject* parent = nullptr)
        : QObject(parent)
    {}
};
