#pragma once

#include "Editor/TLAnnotationItem.h"

/// A check box field (kind 5). kernelData is "Checked", "Unchecked" or empty (the kernel's
/// states 1, 2 and 0).
///
/// requestEdit(): when the signed-in user may fill it, toggles ("Checked" becomes "Unchecked",
/// anything else "Checked") and stores; always false. storageDataInKernel(): state 1 for
/// exactly "Checked", else 2 ("kernel error: can't save check mark" when not Ok); the
/// controller is told. GUI thread only.
class TLAnnotationCheckbox : public TLAnnotationItem
{
    Q_OBJECT

public:
    explicit TLAnnotationCheckbox(QQuickItem* parent = nullptr);

    bool requestEdit() override;
    void storageDataInKernel() override;

protected:
    /// Base, then kernelData from the state.
    void updateFromKernel() override;
};
