#pragma once

#include "Lists/DocumentsController.h"

#include <cstdint>

#include <QCoreApplication>

namespace CQ::Test {

/// Until the list's worker and the answers it posted are done and nothing new
/// was asked (each wait up to 10 s); false when the worker stays busy.
[[nodiscard]] inline bool settle(DocumentsController& controller)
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

} // namespace CQ::Test
