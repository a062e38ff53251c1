#pragma once

#include <memory>

#include <QObject>
#include <QString>

class DocumentModel;

/// Stand-in until the editor issue replaces it: the signatures the shell
/// uses; records each call in StandInLog. GUI thread.
class TLDocumentController : public QObject, public std::enable_shared_from_this<TLDocumentController>
{
    Q_OBJECT
    /// The open document's name (the editor window stand-in shows it).
    Q_PROPERTY(QString documentName READ documentName NOTIFY docModelChanged)

public:
    explicit TLDocumentController(QObject* parent = nullptr);

    /// Records "TLDocumentController setDocModel"; emits docModelChanged().
    void setDocModel(std::shared_ptr<DocumentModel> model);
    /// Records "save".
    void save();
    /// The model's name; empty without a model.
    [[nodiscard]] QString documentName() const;

signals:
    void docModelChanged();

private:
    std::shared_ptr<DocumentModel> m_model;
};
