#pragma once

#include "Editor/TLDocumentController.h"

#include <QObject>

/// The application controller as the editor's QML documents see it ("appController"), for tests
/// that load them without an AppController: the open document's controller and a count of
/// closeDocument() calls. Header only. GUI thread.
class EditorHost final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(TLDocumentController* docController READ docController CONSTANT)

public:
    explicit EditorHost(TLDocumentController* controller, QObject* parent = nullptr)
        : QObject(parent)
        , m_controller(controller)
    {}

    [[nodiscard]] TLDocumentController* docController() const { return m_controller; }
    [[nodiscard]] int closeCount() const { return m_closeCount; }

    Q_INVOKABLE void closeDocument() { ++m_closeCount; }

private:
    TLDocumentController* m_controller; // borrowed
    int m_closeCount = 0;
};
