#pragma once

#include <QObject>

/// A type the editor's QML may name; it holds nothing. GUI thread.
class DocumentPreviewPages : public QObject
{
    Q_OBJECT

public:
    explicit DocumentPreviewPages(QObject* parent = nullptr)
        : QObject(parent)
    {}
};
