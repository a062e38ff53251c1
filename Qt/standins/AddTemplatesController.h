#pragma once

#include "foundation/Shareton.h"

#include <QObject>

class DocumentItemModel;

/// Stand-in until the lists issue replaces it: the signatures the shell
/// uses; records each call in StandInLog. Its model stays empty. GUI thread.
class AddTemplatesController final : public QObject, public CQ::Shareton<AddTemplatesController>
{
    Q_OBJECT

public:
    /// The templates offered (empty; a child).
    [[nodiscard]] DocumentItemModel* itemModel() const { return m_model; }
    /// Records "templates stopped".
    void shutdown();

signals:
    void templateAddedSuccessfully();

private:
    friend class CQ::Shareton<AddTemplatesController>;
    AddTemplatesController();

    DocumentItemModel* m_model; // child
};
