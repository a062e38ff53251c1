#pragma once

#include <memory>

/// The user's work in progress that closing the application would lose:
/// running exports, prints and cloud uploads. Each holds a ticket from
/// begin() while it runs and drops it when it ended, however it ended; the
/// application controller counts the tickets held as critical tasks, so the
/// close asks first. Any thread.
namespace Shell::CriticalWork {

/// Held while the work runs; the work counts until the last copy is gone.
using Ticket = std::shared_ptr<const void>;

/// A new ticket for work of the kind `what` ("export", "print", "upload").
[[nodiscard]] Ticket begin(const char* what);
/// How many tickets are held now.
[[nodiscard]] int running();

} // namespace Shell::CriticalWork
