#pragma once

#include "Lists/DocumentItemModel.h"

#include <cstdint>
#include <set>

#include <QCoreApplication>
#include <QStringList>

namespace CQ::Test {

/// Until a list controller's worker and the answers it posted are done and nothing new
/// was asked (each wait up to 10 s); false when the worker stays busy. Any controller
/// with worker() (waitIdle) and queriesAsked() will do.
template <typename Controller>
[[nodiscard]] bool settle(Controller& controller)
{
    for (int round = 0; round < 100; ++round) {
        const std::uint64_t asked = controller.queriesAsked();
        if (!controller.worker().waitIdle(10000))
            return false;
        QCoreApplication::processEvents();
        if (controller.queriesAsked() == asked && controller.worker().waitIdle(0))
            return true;
    }
    return false;
}

/// The rows' names that belong to `among` (and the rows not read yet, empty), in row order;
/// asking reads the rows, so call it until the reads have landed (QTRY_COMPARE).
[[nodiscard]] inline QStringList rowNames(DocumentItemModel& model, const std::set<QString>& among)
{
    QStringList shown;
    for (int row = 0; row < model.count(); ++row) {
        const QString name = model.data(model.index(row, 0), DocumentItemModel::NameRole).toString();
        if (name.isEmpty() || among.count(name) != 0)
            shown << name;
    }
    return shown;
}

} // namespace CQ::Test
