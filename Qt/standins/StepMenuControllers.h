#pragma once

#include <memory>

#include <QObject>

class DocumentModel;

// Stand-in until the editor's step menu issue replaces it: the signature the
// shell uses; records each call in StandInLog. GUI thread.

/// setDocModel records "<className> setDocModel" and emits docModelChanged().
class DocModelHolder : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    void setDocModel(std::shared_ptr<DocumentModel> model);
    [[nodiscard]] std::shared_ptr<DocumentModel> docModel() const { return m_model; }

signals:
    void docModelChanged();

private:
    std::shared_ptr<DocumentModel> m_model;
};

class AnnotationsPanelController : public DocModelHolder
{
    Q_OBJECT

public:
    explicit AnnotationsPanelController(QObject* parent = nullptr);
};
