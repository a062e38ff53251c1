#pragma once

#include "Services/KernelEventRelay.h"

#include <exception>
#include <memory>
#include <vector>

#include <QtGlobal>

/// A list screen starts following the kernel's events again: `relay` is made
/// on first use (for `target`, `kinds`, `handler`), detached from what it
/// followed, then `attach(*relay)` registers it. A throw there (the kernel not
/// up) is logged after `warning` and leaves the relay with what it reached.
/// GUI thread.
template <class Attach>
void listenAgain(std::unique_ptr<KernelEventRelay>& relay, QObject* target, const std::vector<int>& kinds,
                 KernelEventRelay::Handler handler, const char* warning, Attach attach)
{
    if (!relay)
        relay = std::make_unique<KernelEventRelay>(target, kinds, std::move(handler));
    relay->detach();
    try {
        attach(*relay);
    } catch (const std::exception& error) {
        qWarning("%s: %s", warning, error.what());
    }
}
