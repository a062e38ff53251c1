#pragma once

#include "records/Document.h"

#include <memory>

#include <QObject>
#include <QString>

/// Stand-in until the lists issue replaces it: the signatures the shell
/// uses (one document as the editor holds it); records nothing, as it only
/// holds values. No kernel call after construction. GUI thread.
class DocumentModel : public QObject, public std::enable_shared_from_this<DocumentModel>
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name CONSTANT)

public:
    explicit DocumentModel(QObject* parent = nullptr);
    /// `document` may be null (then the name is empty).
    explicit DocumentModel(std::shared_ptr<CQ::Document> document, QObject* parent = nullptr);

    /// The document's name, read once at construction.
    [[nodiscard]] QString name() const { return m_name; }

private:
    std::shared_ptr<CQ::Document> m_document;
    QString m_name;
};
